// Scanning, enumerating and parsing the networks the adapter sees.
#include <algorithm>
#include <cstring>
#include <vector>

#include "app/faststart/rapid_start.h"
#include "app/network/manager_network.h"
#include "common/log/log_channels.h"
#include "wlan/abi/ndis_abi.h"

namespace airhop {

// Asks the newer library to scan on the selected adapter, found by name. It fails with error 32
// when no adapter is selected and 66 when the library will not load; a failed scan returns 0
// without setting an error.
int CManagerNetwork::ScanSSIDv() {
  std::lock_guard<std::recursive_mutex> hold(m_wirelessLock);
  Selected selected;
  if (!GetSelected(&selected)) return Fail(32);
  if (!Vista().LoadDLL()) return Fail(66);
  return Vista().Scan(selected.name.c_str()) ? 1 : 0;
}

// Opening the library fails with 0 and without an error number, unlike the enumeration, which sets
// 3.
int CManagerNetwork::ScanSSID() {
  std::lock_guard<std::recursive_mutex> hold(m_wirelessLock);
  Selected selected;
  if (!GetSelected(&selected)) return Fail(32);
  // The library scans on its own when it lists; opening it on the adapter is the whole request.
  if (!Xp().Open(selected.nic.mac)) {
    logs::RvcPrjManag().Print("CProjectorManager::GetRSSI() LoadWirelessLANLib Error!! \r\n");
    return 0;
  }
  Xp().Close();
  return 1;
}

// The first query, with index -1, gives the number of entries; each entry is then queried by its
// index, and one that fails is skipped. The signal is quality/2 - 100: quality 80 gives -60,
// quality 0 gives -100, quality 100 gives -50. This library's entries carry no BSSID or channel,
// so zeros are passed.
int CManagerNetwork::EnumSSIDv() {
  std::lock_guard<std::recursive_mutex> hold(m_wirelessLock);
  Selected selected;
  if (!GetSelected(&selected)) return Fail(32);
  if (!IsSelectedAdapterWireless()) return Fail(6);
  if (!Vista().LoadDLL()) return Fail(66);
  wlan::WLAN_AVAILABLE_NETWORK entry{};
  int count = 0;
  if (!Vista().GetESSIDInfo(selected.name.c_str(), -1, &entry, &count)) return 0;
  // The list lock is held across the per-entry queries, so a copy taken on another thread never
  // sees half of a scan.
  std::lock_guard<std::mutex> list(m_listLock);
  static const std::uint8_t kNoBssid[6] = {};
  for (int i = 0; i < count; ++i) {
    int size = 0;
    entry = {};
    if (!Vista().GetESSIDInfo(selected.name.c_str(), i, &entry, &size)) continue;
    const std::uint32_t length = entry.dot11Ssid.uSSIDLength;
    if (length == 0) continue;
    const int signal = static_cast<int>(entry.wlanSignalQuality / 2) - 100;
    m_scanned.AddSSIDList(entry.dot11Ssid.ucSSID, length, signal, entry.dot11BssType != wlan::kDot11BssTypeIndependent,
                          entry.bSecurityEnabled != 0, kNoBssid, 0);
  }
  // Both enumerations end with these two calls, in this order, still under the list lock.
  m_scanned.NextScan();
  m_scanned.CheckConflictSSID();
  return 1;
}

// Opening the library on the adapter's MAC fails with error 3; listing failures give error 76.
int CManagerNetwork::EnumSSID() {
  std::lock_guard<std::recursive_mutex> hold(m_wirelessLock);
  auto& log = logs::RvcPrjManag();
  Selected selected;
  if (!GetSelected(&selected)) return Fail(32);
  if (!IsSelectedAdapterWireless()) return Fail(6);
  if (!Xp().Open(selected.nic.mac)) return Fail(3);
  unsigned buffers = kBssidBuffers;
  std::vector<std::vector<std::uint8_t>> storage;
  std::vector<void*> items;
  int count = 0, result = 0;
  // The buffer count starts at 128, and while the library answers -3 and 128 more still fit under
  // 512 it is retried with more: 128, 256, 384, 512. A -3 at 512 ends the loop and fails with 76.
  for (;;) {
    // Every retry allocates all buffers anew, each 1500 zeroed bytes, and rebuilds the pointer
    // array to match.
    storage.assign(buffers, std::vector<std::uint8_t>(kBssidBufferBytes, 0));
    items.clear();
    for (auto& b : storage) items.push_back(b.data());
    count = 0;
    result = Xp().GetBSSIDListEx(items.data(), &count, buffers, kBssidBufferBytes);
    if (result != -3 || buffers + kBssidBuffers > kBssidMaxBuffers) break;
    buffers += kBssidBuffers;
    log.Print("[EnumSSID] bss list size if not enough. append %d / total %d.", kBssidBuffers, buffers);
  }
  if (result < 0) {
    Xp().Close();
    return Fail(76);
  }
  // The count the library reports is capped at the buffer count, so the loop below never indexes
  // past the storage.
  const int listed = std::min<int>(result, static_cast<int>(buffers));
  {
    std::lock_guard<std::mutex> list(m_listLock);
    for (int i = 0; i < listed; ++i) {
      wlan::NDIS_WLAN_BSSID_EX_HEADER item;
      // The header is copied out of the byte buffer rather than read in place, so the buffer's
      // alignment does not matter.
      std::memcpy(&item, storage[static_cast<std::size_t>(i)].data(), sizeof item);
      std::uint32_t length = item.Ssid.SsidLength;
      // An 802.11 SSID holds at most 32 bytes, so a longer length from the driver is cut to 32 and
      // logged.
      if (length > 32) {
        log.Print("[EnumSSID] ssid length %u is cut to 32.", length);
        length = 32;
      }
      if (length == 0) continue;
      m_scanned.AddSSIDList(item.Ssid.Ssid, length, item.Rssi, item.InfrastructureMode != wlan::kNdis802_11Ibss,
                            item.Privacy != 0, item.MacAddress, item.Configuration.DSConfig);
    }
    m_scanned.NextScan();
    m_scanned.CheckConflictSSID();
  }
  Xp().Close();
  return 1;
}

// Works on a copy taken under the list lock, so the parser and the host's calls run without
// holding it. It returns how many records the host reported as added; on a parser error it returns
// 0 and writes no marks back.
int CManagerNetwork::ParseSSID() {
  std::lock_guard<std::recursive_mutex> hold(m_wirelessLock);
  auto& log = logs::RvcPrjManag();
  std::vector<ScannedNetwork> networks;
  {
    std::lock_guard<std::mutex> list(m_listLock);
    networks = m_scanned.entries();
  }
  // A network the conflict check outranked (a better one has its SSID) or whose SSID held control
  // characters is never handed to the parser: a copy of a projector's SSID on an infrastructure or
  // secured network must not take the projector's place.
  std::vector<std::size_t> parsed;
  for (std::size_t i = 0; i < networks.size(); ++i) {
    if ((networks[i].flags & kScanFlagOutranked) == 0 && !networks[i].controlCharacters) parsed.push_back(i);
  }
  // Inputs and outputs run parallel to `parsed`: output k belongs to networks[parsed[k]].
  std::vector<RapidStartInput> inputs(parsed.size());
  std::vector<RapidStartOutput> outputs(parsed.size());
  for (std::size_t k = 0; k < parsed.size(); ++k) {
    const ScannedNetwork& n = networks[parsed[k]];
    RapidStartInput& in = inputs[k];
    in = {};
    std::memcpy(in.ssid, n.ssid, n.ssidLength);
    in.ssid_length = static_cast<std::int32_t>(n.ssidLength);
    in.scan_counter = n.lastSeen;
    in.signal_dbm = n.signal;
  }
  // The parser is called only when at least one network is eligible.
  if (!parsed.empty()) {
    const int error = rs_pub_parse_rapid_start_ssid_list_v10(inputs.data(), static_cast<int>(inputs.size()), outputs.data());
    if (error != 0) {
      log.Print("##### parse error (%d) #####", error);
      return 0;
    }
  }
  int added = 0;
  for (std::size_t k = 0; k < parsed.size(); ++k) {
    ScannedNetwork& n = networks[parsed[k]];
    const RapidStartOutput& o = outputs[k];
    const unsigned ibss = o.result_flags & kRapidStartAdhocConflict;
    const unsigned unique = o.result_flags & kRapidStartSameProjector;
    // A network counts as a projector only when the reason is well-formed and the valid flag is
    // set; its invalid state and flags are then cleared.
    if (o.reason == kRapidStartWellFormed && (o.result_flags & kRapidStartValid) != 0) {
      log.Print("#ValidRapidStartSSID# IbssConf=%X UInfoConf=%X Reson=%d", ibss, unique, o.reason);
      RapidStartSighting sighting;
      // The pointer refers to the local copy, so it stays valid only for the length of the host
      // call.
      sighting.network = &n;
      // The name length is clamped to 0..16: a negative length gives an empty name, and 20 gives
      // the first 16 bytes.
      sighting.name.assign(o.name, static_cast<std::size_t>(std::clamp(o.name_length, 0, 16)));
      sighting.address = o.address;
      sighting.mask = o.mask;
      std::memcpy(sighting.uniqueInfo, o.unique_info, 6);
      sighting.standby = o.state == 1;
      if (m_host.AddRapidStartPJtoPJList(sighting)) ++added;
      n.rapidStart = kRapidStartParsed | kRapidStartValidMark;
      n.invalid = false;
      n.flags = 0;
      continue;
    }
    log.Print("Not RapidStartSSID IbssConf=%X UInfoConf=%X Reson=%d", ibss, unique, o.reason);
    // A rejected network loses its valid mark. The conflict flags apply only when the
    // same-projector flag is set: a standby state adds the standby-conflict flag, and an ad hoc
    // conflict adds the outranked flag.
    n.rapidStart &= ~kRapidStartValidMark;
    if (n.infrastructure || n.security) {
      log.Print("Set invalid because infra or security.");
      n.invalid = true;
      n.flags |= kScanFlagInfraOrSecured;
    }
    if (unique != 0) {
      if (o.state == 1) {
        log.Print("Set invalid because conflict + network standby RapidStartSSID.");
        n.invalid = true;
        n.flags |= kScanFlagStandbyConflict;
      }
      if (ibss != 0) {
        log.Print("Set invalid because IBSS conflict.");
        n.invalid = true;
        n.flags |= kScanFlagOutranked;
      }
    }
  }
  // This pass also covers networks that never reached the parser, and ones just marked outranked:
  // they lose the valid mark and gain the infra-or-secured flag where it applies.
  for (std::size_t i = 0; i < networks.size(); ++i) {
    ScannedNetwork& n = networks[i];
    if ((n.flags & kScanFlagOutranked) == 0 && !n.controlCharacters) continue;
    n.rapidStart &= ~kRapidStartValidMark;
    if (n.infrastructure || n.security) n.flags |= kScanFlagInfraOrSecured;
  }
  std::lock_guard<std::mutex> list(m_listLock);
  // The list is the worker's; only the marks written here go back.
  auto& entries = m_scanned.entries();
  // Marks go back by position, bounded by both sizes, so a list that changed length since the copy
  // is never overrun.
  for (std::size_t i = 0; i < networks.size() && i < entries.size(); ++i) {
    entries[i].rapidStart = networks[i].rapidStart;
    entries[i].invalid = networks[i].invalid;
    entries[i].flags = networks[i].flags;
  }
  return added;
}

// Returns a snapshot taken under the list lock, for readers on other threads.
std::vector<ScannedNetwork> CManagerNetwork::CopyScannedNetworks() const {
  std::lock_guard<std::mutex> list(m_listLock);
  return m_scanned.entries();
}

// With no enumeration requested the result is 1; otherwise it is the OR of every enumeration's
// result. A pre-scan within 6001 ms of the last one is skipped, and the time is recorded even when
// the scan fails. A pass enumerates when pass % enumPeriod is 0. Any sleep that returns true, and
// any cancel seen after a pass, ends the call with the result so far.
int CManagerNetwork::ScanEnumSSID(int flags, int passes, int enumPeriod, int parsePeriod, int options) {
  auto& log = logs::RvcPrjManag();
  m_host.ClearCancel();
  int result = (flags & kScanEnumerate) == 0 ? 1 : 0;
  if ((flags & kScanPreScan) != 0) {
    const std::uint64_t now = m_wait.NowMs();
    if (m_bScanned && now - m_lastScanMs < m_options.timings.scanIntervalMs) {
      log.Print("[1] Skip Scan interval[%d]", static_cast<int>(now - m_lastScanMs));
    } else {
      m_options.vista ? ScanSSIDv() : ScanSSID();
      m_bScanned = true;
      m_lastScanMs = now;
    }
  }
  if ((flags & kScanEnumerate) == 0) return result;
  if ((options & kScanOptionSleepFirst) != 0 && m_wait.Sleep(m_options.timings.scanPassMs)) return result;
  for (int pass = 1; pass <= passes; ++pass) {
    if (pass > 1 && m_wait.Sleep(m_options.timings.scanPassMs)) return result;
    if (enumPeriod > 0 && pass % enumPeriod == 0) result |= m_options.vista ? EnumSSIDv() : EnumSSID();
    if (parsePeriod > 0 && pass % parsePeriod == 0 && (options & kScanOptionParse) != 0) {
      if (ParseSSID() > 0) m_host.NotifyListChanged();
    }
    if (m_host.IsCancelled()) return result;
  }
  return result;
}

// The first case does one pass that enumerates and parses, with no pre-scan and no sleep. The
// normal case pre-scans, sleeps, then runs nine passes, enumerating and parsing on passes 2, 4, 6
// and 8. Any other case returns 0 without an error.
int CManagerNetwork::ScanEnumCase(int scanCase) {
  auto& log = logs::RvcPrjManag();
  switch (scanCase) {
    case kScanEnumCaseAhFirst:
      log.Print("ScanEnumCase SCANENUM_CASE_AH_FIRST");
      return ScanEnumSSID(kScanEnumerate, 1, 1, 1, kScanOptionParse);
    case kScanEnumCaseAhNormal:
      log.Print("ScanEnumCase SCANENUM_CASE_AH_NORMAL");
      return ScanEnumSSID(kScanPreScan | kScanEnumerate, 9, 2, 2, kScanOptionSleepFirst | kScanOptionParse);
    default:
      return 0;
  }
}

}  // namespace airhop
