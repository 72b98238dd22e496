// Saving the adapter's wireless settings, switching it to a projector's network, checking that it
// stays there, and giving the settings back.
#include <algorithm>
#include <cstring>
#include <string>

#include "app/network/manager_network.h"
#include "common/log/log_channels.h"

namespace airhop {
namespace {

// A 33-byte SSID buffer, ended here whatever the library wrote.
std::string ReadSsid(IWirelessLanXP& xp, bool* ok) {
  // Zeroed and one byte larger than the size the library is told about, so that forcing index 32
  // to zero below always leaves a terminated string of at most 32 characters, even when GetESSID
  // fills every byte.
  char buffer[33] = {};
  *ok = xp.GetESSID(buffer, sizeof buffer) != 0;
  buffer[32] = 0;
  return buffer;
}

}  // namespace

// Writes the wireless record at most once until m_bSwitchRecorded is reset. The flag takes
// WriteWireless's result, so a failed write is tried again on the next call. A WLAN-API record
// holds only the adapter and library. An NDIS record also carries the saved SSID, authentication,
// infrastructure and WEP values when m_bSaved is set.
void CManagerNetwork::RecordSwitch(const std::string& adapter) {
  if (m_bSwitchRecorded) return;
  WirelessRecord record;
  record.adapter = adapter;
  record.library = m_options.vista ? WirelessRecord::kWlanApi : WirelessRecord::kNdis;
  if (!m_options.vista && m_bSaved) {
    record.haveSettings = true;
    record.ssid = m_savedSsid;
    record.authentication = m_savedAuth;
    record.infrastructure = m_savedInfra;
    record.wepStatus = m_savedWep;
  }
  m_bSwitchRecorded = NetworkRecords::WriteWireless(record);
}

// Returns 1, or Fail(code) when there is no selection, the adapter is not wireless or the library
// call fails. m_wirelessLock is recursive, so the nested RecordSwitch and the locking callers
// below can share it.
int CManagerNetwork::SaveWirelessProfile() {
  std::lock_guard<std::recursive_mutex> hold(m_wirelessLock);
  Selected selected;
  if (!GetSelected(&selected)) return Fail(32);
  if (!IsSelectedAdapterWireless()) return Fail(6);
  if (m_options.vista) {
    if (!Vista().LoadDLL()) return Fail(66);
    // The profile is sized in bytes by kProfileBytes, and the same byte count is passed to
    // GetProfile.
    std::vector<char16_t> profile(kProfileBytes / sizeof(char16_t), u'\0');
    wlan::BOOL found = 0;
    if (!Vista().GetProfile(selected.name.c_str(), profile.data(), kProfileBytes, &found)) return Fail(69);
    // A profile that is not found is zeroed in full, so m_profile never keeps whatever the call
    // left in the buffer.
    if (!found) profile.assign(profile.size(), u'\0');
    // Forces the last character to zero even if GetProfile filled the whole buffer.
    profile.back() = u'\0';
    m_profile = std::move(profile);
  } else {
    // The NDIS path opens by MAC address and closes again before logging; nothing below depends on
    // the adapter staying open.
    if (!Xp().Open(selected.nic.mac)) return Fail(3);
    bool ok = false;
    m_savedSsid = ReadSsid(Xp(), &ok);
    Xp().GetAuthenticationMode(&m_savedAuth);
    Xp().GetInfrastructureMode(&m_savedInfra);
    Xp().GetWEPStatus(&m_savedWep);
    Xp().Close();
    logs::RvcPrjManag().Print("ESSID[%s]AUTH[%d]INFR[%d]WEP[%d]", m_savedSsid.c_str(), m_savedAuth, m_savedInfra,
                              m_savedWep);
  }
  // m_bSaved must be set before RecordSwitch, which copies the NDIS settings into the record only
  // when this flag is true.
  m_bSaved = true;
  m_bSwitchRecorded = false;  // the record takes the settings saved now
  RecordSwitch(selected.name);
  return 1;
}

// Returns 1 at once when nothing was saved or recorded. It builds the same record RecordSwitch
// writes from the current saved fields and hands it to UndoSwitch.
int CManagerNetwork::RestoreWirelessProfile() {
  std::lock_guard<std::recursive_mutex> hold(m_wirelessLock);
  if (!m_bSaved && !m_bSwitchRecorded) return 1;
  Selected selected;
  if (!GetSelected(&selected)) return Fail(32);
  if (!IsSelectedAdapterWireless()) return Fail(6);
  WirelessRecord record;
  record.adapter = selected.name;
  record.library = m_options.vista ? WirelessRecord::kWlanApi : WirelessRecord::kNdis;
  record.haveSettings = m_bSaved;
  record.ssid = m_savedSsid;
  record.authentication = m_savedAuth;
  record.infrastructure = m_savedInfra;
  record.wepStatus = m_savedWep;
  const int result = UndoSwitch(record);
  // A result of 0 keeps the saved fields, m_bSwitchRecorded and the stored record, so a later
  // restore or the next start's recovery can try again.
  if (result == 0) return 0;
  // Only after a successful undo is the state cleared and the record deleted, the record last.
  m_bSaved = false;
  m_savedSsid.clear();
  m_profile.clear();
  m_bSwitchRecorded = false;
  NetworkRecords::DeleteWireless();
  return 1;
}

// Applies a record from this run or from a killed one. The WLAN-API path only disconnects. The
// NDIS path finds the adapter by the recorded name and opens it by its MAC. When the adapter is
// missing, Open is never called and nothing needs closing.
int CManagerNetwork::UndoSwitch(const WirelessRecord& record) {
  std::lock_guard<std::recursive_mutex> hold(m_wirelessLock);
  auto& log = logs::RvcPrjManag();
  if (record.library == WirelessRecord::kWlanApi) {
    if (!Vista().LoadDLL()) return Fail(66);
    // WLAN AutoConfig then returns to the adapter's own profiles.
    if (!Vista().Disconnect(record.adapter.c_str())) return Fail(71);
    return 1;
  }
  AdapterRecord adapter;
  if (!FindAdapterByName(record.adapter, &adapter) || !Xp().Open(adapter.mac.data())) return Fail(3);
  int ok = 1;
  // Every setter runs even after one fails; ok collects the results. For example, if SetWEPStatus
  // returns 0, the SSID is still set and the method returns Fail(71). The order infrastructure,
  // authentication, WEP, then SSID is the one the recovery test expects.
  if (record.haveSettings) {
    int r = Xp().SetInfrastructureMode(record.infrastructure);
    log.Print("RestoreWirelessProfile InfrastructureMode[%d] ret[%d]", record.infrastructure, r);
    ok &= r != 0;
    r = Xp().SetAuthenticationMode(record.authentication);
    log.Print("RestoreWirelessProfile AuthenticationMode[%d] ret[%d]", record.authentication, r);
    ok &= r != 0;
    r = Xp().SetWEPStatus(record.wepStatus);
    log.Print("RestoreWirelessProfile WEPStatus[%d] ret[%d]", record.wepStatus, r);
    ok &= r != 0;
    r = Xp().SetESSID(record.ssid.c_str());
    log.Print("RestoreWirelessProfile ESSID[%s] ret[%d]", record.ssid.c_str(), r);
    ok &= r != 0;
  } else {
    // Nothing was saved: leave the projector's network as DisconnectWirelessLAN does.
    ok = Xp().SetInfrastructureMode(1) && Xp().SetAuthenticationMode(4) && Xp().SetWEPStatus(4) && Xp().SetESSID("");
  }
  Xp().Close();
  return ok ? 1 : Fail(71);
}

// Reports 1 or 0 directly, not through Fail, so a missing selection or a failed call only logs NG.
int CManagerNetwork::DisconnectWirelessLAN() {
  std::lock_guard<std::recursive_mutex> hold(m_wirelessLock);
  auto& log = logs::RvcPrjManag();
  Selected selected;
  bool ok = false;
  if (GetSelected(&selected)) {
    if (m_options.vista) {
      ok = Vista().LoadDLL() && Vista().Disconnect(selected.name.c_str());
    } else if (Xp().Open(selected.nic.mac)) {
      ok = Xp().SetInfrastructureMode(1) && Xp().SetAuthenticationMode(4) && Xp().SetWEPStatus(4) &&
           Xp().SetESSID("");
      Xp().Close();
    }
  }
  log.Print(ok ? "DisconnectWirelessLAN OK \n" : "DisconnectWirelessLAN NG \n");
  return ok ? 1 : 0;
}

// GetESSIDInfo's result decides everything on the WLAN-API path. When the call fails, connState is
// left untouched and the check counts as not switched yet, not as failed.
int CManagerNetwork::CheckSwitched(const char* ssid, int checkAddress, int* connState, bool* gone) {
  // One check: 1 switched, 0 not yet, -1 failed with the error given to the host.
  *gone = false;
  Selected selected;
  if (!GetSelected(&selected)) return 0;
  bool onNetwork = false;
  if (m_options.vista) {
    wlan::WLAN_AVAILABLE_NETWORK current{};
    int state = 0;
    if (Vista().GetESSIDInfo(selected.name.c_str(), -2, &current, &state)) {
      *connState = state;
      if (state == static_cast<int>(wlan::kWlanInterfaceStateConnected)) {
        // The library's SSID length is capped at 32 before comparing, so an oversized length
        // cannot read past ucSSID.
        const std::uint32_t length = std::min<std::uint32_t>(current.dot11Ssid.uSSIDLength, 32);
        onNetwork = std::string(reinterpret_cast<const char*>(current.dot11Ssid.ucSSID), length) == ssid;
        *gone = !onNetwork;
      } else if (state == static_cast<int>(wlan::kWlanInterfaceStateDisconnected)) {
        *gone = true;
      }
    }
  } else {
    bool ok = false;
    const std::string current = ReadSsid(Xp(), &ok);
    // The NDIS path reads through an adapter its caller already opened. Subtracting one from
    // Fail's result gives the -1 of a failed check.
    if (!ok) return Fail(21) - 1;
    int mode = -1;
    if (!Xp().GetInfrastructureMode(&mode)) return Fail(22) - 1;
    // Infrastructure mode 0 is required along with the SSID, as SetESSIDAttempts sets mode 0
    // before the SSID.
    onNetwork = current == ssid && mode == 0;
  }
  if (!onNetwork) return 0;
  // With checkAddress nonzero, a nonzero CheckNICState keeps the answer at not yet, even on the
  // right network.
  if (checkAddress != 0 && m_host.CheckNICState() != 0) return 0;
  return IsSelectedAdapterReady() ? 1 : 0;
}

// SetESSID calls this holding m_wirelessLock and, on the NDIS path, with the adapter open.
// Attempts count from 1 and end once attempt exceeds nRetryCount, so there are nRetryCount + 1
// attempts. With 2 retries, attempt 3 fails with Fail(4). Each attempt sends the request, then
// polls CheckSwitched up to essidChecks times, sleeping nESSIDCeeckWait before each poll.
int CManagerNetwork::SetESSIDAttempts(const char* ssid, int checkAddress, const Selected& selected) {
  auto& log = logs::RvcPrjManag();
  const std::uint32_t retries = m_tunables.nRetryCount;
  for (std::uint32_t attempt = 1;; ++attempt) {
    if (m_options.vista) {
      wlan::WLAN_AVAILABLE_NETWORK request{};
      // The SSID bytes are copied without a terminator, and the length field carries the size,
      // capped at 32.
      const std::size_t length = std::min<std::size_t>(std::strlen(ssid), 32);
      request.dot11Ssid.uSSIDLength = static_cast<wlan::ULONG>(length);
      std::memcpy(request.dot11Ssid.ucSSID, ssid, length);
      request.dot11BssType = wlan::kDot11BssTypeIndependent;
      // The WLAN-API request's result is not checked here; the polling below decides whether it
      // took.
      Vista().SetESSIDInfo(selected.name.c_str(), &request);
    } else {
      if (m_tunables.SetDummySSID != 0) Xp().SetESSID("");
      Xp().SetAuthenticationMode(6);
      Xp().SetWEPStatus(6);
      Xp().SetWEPStatus(4);
      Xp().SetWEPStatus(1);
      // Of the NDIS setters, only infrastructure mode and SSID failures end the call; the others'
      // results are not used.
      if (!Xp().SetInfrastructureMode(0)) return Fail(5);
      Xp().SetAuthenticationMode(0);
      Xp().SetWEPStatus(1);
      if (!Xp().SetESSID(ssid)) return Fail(4);
    }
    int connState = 0;
    bool retry = false;
    for (std::uint32_t check = 0; check < m_options.timings.essidChecks; ++check) {
      log.Print("ESSID change wait S %d\r\n", static_cast<int>(m_tunables.nESSIDCeeckWait));
      // A cancel returns 0 without Fail, so no error code is recorded for it.
      if (m_wait.Sleep(m_tunables.nESSIDCeeckWait)) return 0;  // cancelled: not switched
      bool gone = false;
      const int checked = CheckSwitched(ssid, checkAddress, &connState, &gone);
      // A failed check already reported its error through CheckSwitched's Fail, so this returns 0
      // without another.
      if (checked < 0) return 0;
      if (checked > 0) return 1;
      if (m_options.vista && gone) {
        // Another network, or none: this attempt is over.
        if (attempt > retries) return Fail(4);
        retry = true;
        break;
      }
    }
    if (retry) continue;
    // Still associating after every poll ends the call with Fail(4) instead of retrying.
    if (m_options.vista && connState == static_cast<int>(wlan::kWlanInterfaceStateAssociating)) {
      log.Print("SetESSID Exit : reason wlan_interface_state_associating");
      return Fail(4);
    }
    if (attempt > retries) return Fail(4);
    if (m_options.vista) log.Print("SetESSID Retry (%d) : other reason (ConnState=%d)", attempt, connState);
  }
}

// The SSID is cut at 32 characters, and a null SSID becomes empty. Only a result of 1 sets the
// expected SSID and ad hoc flag that CheckESSID compares against. Any other result clears them, so
// CheckESSID then reports 1.
int CManagerNetwork::SetESSID(const char* ssid, int checkAddress) {
  std::lock_guard<std::recursive_mutex> hold(m_wirelessLock);
  auto& log = logs::RvcPrjManag();
  const std::string wanted = ssid != nullptr ? std::string(ssid, strnlen(ssid, 32)) : std::string();
  log.Print("SetESSID>>>>[%s]\r\n", wanted.c_str());
  Selected selected;
  int result = 0;
  if (!GetSelected(&selected)) {
    result = Fail(32);
  } else if (m_options.vista) {
    if (!Vista().LoadDLL()) {
      result = Fail(66);
    } else {
      // The record is written before any change to the adapter, so a run killed mid-switch still
      // leaves something for the next start's recovery.
      RecordSwitch(selected.name);
      result = SetESSIDAttempts(wanted.c_str(), checkAddress, selected);
    }
  } else if (!Xp().Open(selected.nic.mac)) {
    result = Fail(3);
  } else {
    bool ok = false;
    // The current SSID and mode are read only to prove the adapter answers; both values are
    // discarded.
    ReadSsid(Xp(), &ok);
    int mode = 0;
    if (!ok) {
      result = Fail(21);
    } else if (!Xp().GetInfrastructureMode(&mode)) {
      result = Fail(22);
    } else {
      RecordSwitch(selected.name);
      result = SetESSIDAttempts(wanted.c_str(), checkAddress, selected);
    }
    // The adapter is closed after the attempts, whatever they returned.
    Xp().Close();
  }
  if (result == 1) {
    m_expectedSsid = wanted;
    m_expectedAdhoc = 1;
    log.Print("SetESSID Success [ %s ]", wanted.c_str());
  } else {
    m_expectedSsid.clear();
    m_expectedAdhoc = -1;
    log.Print("SetESSID Faild. [ %s ]", wanted.c_str());
  }
  return result;
}

// Returns 0 only when the adapter can be read and is on a different SSID, or a different ad
// hoc/infrastructure type, than the last successful SetESSID. No selection, a failed read or no
// connected network all return 1. For example, expected "PJ-NET" ad hoc, but the adapter reports
// "PJ-NET" with mode 1: adhoc is 0, so it returns 0.
int CManagerNetwork::CheckESSID() {
  std::lock_guard<std::recursive_mutex> hold(m_wirelessLock);
  auto& log = logs::RvcPrjManag();
  if (m_expectedAdhoc == -1) {
    log.Print("CheckESSID() Setting Info Empty\r\n");
    return 1;
  }
  Selected selected;
  if (!GetSelected(&selected)) return 1;
  std::string current;
  int adhoc = 0;
  if (m_options.vista) {
    int count = 0;
    wlan::WLAN_AVAILABLE_NETWORK entry{};
    // Index -1 only reports the number of networks into count. Each index below it is then read,
    // and the first one flagged connected is used.
    if (!Vista().LoadDLL() || !Vista().GetESSIDInfo(selected.name.c_str(), -1, &entry, &count)) {
      log.Print("CheckESSID() network list not readable\r\n");
      return 1;
    }
    bool found = false;
    for (int i = 0; i < count && !found; ++i) {
      int size = 0;
      // Reset on each pass so a failed read cannot leave the previous network's fields behind.
      entry = {};
      if (!Vista().GetESSIDInfo(selected.name.c_str(), i, &entry, &size)) continue;
      if ((entry.dwFlags & wlan::kWlanAvailableNetworkConnected) == 0) continue;
      found = true;
      current.assign(reinterpret_cast<const char*>(entry.dot11Ssid.ucSSID),
                     std::min<std::uint32_t>(entry.dot11Ssid.uSSIDLength, 32));
      adhoc = entry.dot11BssType == wlan::kDot11BssTypeIndependent ? 1 : 0;
    }
    if (!found) return 1;
  } else {
    if (!Xp().Open(selected.nic.mac)) {
      log.Print("CheckESSID() library not opened\r\n");
      return 1;
    }
    bool ok = false;
    current = ReadSsid(Xp(), &ok);
    int mode = -1;
    const bool modeOk = ok && Xp().GetInfrastructureMode(&mode);
    Xp().Close();
    if (!ok || !modeOk) {
      log.Print("CheckESSID() %s not readable\r\n", ok ? "infrastructure mode" : "SSID");
      return 1;
    }
    adhoc = mode == 0 ? 1 : 0;
  }
  if (current != m_expectedSsid || adhoc != m_expectedAdhoc) {
    log.Print("CheckESSID() Not Equal\r\n");
    return 0;
  }
  return 1;
}

// Works only on the WLAN-API path and with both pointers given; otherwise it returns 0 and writes
// nothing. The lock is taken only after those checks.
int CManagerNetwork::GetWlanPower(int* hardwareOn, int* softwareOn) {
  if (!m_options.vista || hardwareOn == nullptr || softwareOn == nullptr) return 0;
  std::lock_guard<std::recursive_mutex> hold(m_wirelessLock);
  Selected selected;
  if (!GetSelected(&selected) || !Vista().LoadDLL()) return 0;
  wlan::BOOL hw = 0, sw = 0;
  // Both outputs are written even when the call fails, starting from 0, and the library's result
  // is returned as is.
  const int result = Vista().GetWlanPower(selected.name.c_str(), &hw, &sw);
  *hardwareOn = hw;
  *softwareOn = sw;
  return result;
}

// Returns 0 on the NDIS path, without a selection, or when the library does not load.
int CManagerNetwork::SetWlanPowerOn() {
  if (!m_options.vista) return 0;
  std::lock_guard<std::recursive_mutex> hold(m_wirelessLock);
  Selected selected;
  if (!GetSelected(&selected) || !Vista().LoadDLL()) return 0;
  return Vista().SetWlanPowerOn(selected.name.c_str());
}

}  // namespace airhop
