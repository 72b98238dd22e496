// The worker's fast start: take the wireless adapter over once per run, find the projector's own
// network by its rapid-start SSID, switch to it, give the adapter an address there and search.
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "app/ah/ah_app.h"
#include "app/ah/match_rules.h"
#include "app/ah/result_table.h"
#include "app/ah/search_connect_thread.h"
#include "common/log/log_channels.h"

namespace airhop {

namespace {

// Formats the six bytes as upper-case hex pairs joined by colons: 17 characters, which the 24-byte
// buffer holds with its terminator.
std::string Mac(const std::array<std::uint8_t, 6>& b) {
  char text[24];
  std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", b[0], b[1], b[2], b[3], b[4], b[5]);
  return text;
}

std::string Dotted(std::uint32_t networkOrder) {
  const auto* b = reinterpret_cast<const std::uint8_t*>(&networkOrder);
  char text[20];
  std::snprintf(text, sizeof text, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
  return text;
}

}  // namespace

// Frees the wireless adapter from the system's configuration services and other utilities, then
// saves the current wireless profile for the end of the run to restore. Each step's failure is
// only logged; the result is false only when the run is cancelled by the time the profile is
// saved.
bool SearchConnectWorker::TakeOverAdapter() {
  auto& log = logs::RvcPrjManag();
  ProjectorManagerOps& manager = app_.manager();
  // Once per run: a retry neither saves a half-switched profile as the user's nor stops the
  // utilities twice.
  if (app_.m_bNetworkChanged.exchange(true)) return true;
  log.Print("AH:Stop WZCSVC.");
  if (manager.StopWZC(1) == 0) log.Print("AH:Error Stop WZCSVC.");
  log.Print("AH:Stop WZCSVC. END");
  log.Print("AH:Start WLAN AutoConfig.");
  if (manager.StartWLANSVC() == 0) log.Print("AH:Error Start WLAN AutoConfig.");
  log.Print("AH:Start WLAN AutoConfig. END");
  log.Print("AH:Start AHNDISPROT.");
  if (manager.StartNdisprot() == 0) log.Print("AH:Error Start AHNDISPROT.");
  log.Print("AH:Start AHNDISPROT. END");
  log.Print("AH:Start ProcessControl.");
  bool stoppedAny = false;
  int waitMs = 0, cycle = 0;
  // Mode 0 has the utilities control stop the utilities it handles; stoppedAny tells whether any
  // was stopped.
  app_.periphery().ProcessControl(0, &stoppedAny, &waitMs, &cycle);
  // After a utility was stopped, the worker waits the configured time and stops the configuration
  // service once more, this time with argument 0.
  if (stoppedAny) {
    Pause(app_.timings().utilityStopWaitMs);
    if (manager.StopWZC(0) == 0) log.Print("AH:Error Stop WZCSVC");
  }
  log.Print("AH:Start ProcessControl. END");
  manager.SaveWirelessProfile();
  return !Cancelled();
}

// With a record for the projector's network, a free address in that network replaces any added
// before; without one, the outcome depends on the address and DHCP state recorded at the first
// adapter selection.
void SearchConnectWorker::SetUpAddress(int network) {
  auto& log = logs::RvcPrjManag();
  auto& search = logs::RvcSearchConnect();
  ProjectorManagerOps& manager = app_.manager();
  ProjectorView record;
  if (network >= 0 && manager.GetProjector(network, &record)) {
    // The scan took the network's address and mask from its rapid-start SSID.
    const std::uint32_t mask = record.subnetMask;
    std::uint32_t free = 0;
    if (manager.FindFreeIP(record.address & mask, mask, &free) != 0) {
      search.Print("add ip found");
      // Mode 4 with zero address and mask removes the address added earlier, as its failure log
      // says; mode 3 then adds the free one with the network's mask.
      if (manager.AddIPAddr(4, 0, 0, 0) == 0) search.Print("# delete ip failed. #");
      search.Print("AddIP [%s][%s]", Dotted(free).c_str(), Dotted(mask).c_str());
      if (manager.AddIPAddr(3, free, mask, 0) == 0) search.Print("## add ip failed. ##");
    } else {
      search.Print("## free ip is not found ##");
    }
    return;
  }
  const CAHApp::OriginalAddress& original = app_.m_original;
  if (app_.os().IsVistaOrLater() && original.dhcp && (original.wasZero || original.wasAutomatic)) {
    log.Print("[080527] AHSearchConnectThread : not add ip");
    manager.SetFixedIP(0, 0);
  } else {
    log.Print("[080527] AHSearchConnectThread : add ip or use fixed ip");
    manager.SetFixedIP(1, 1);
    manager.SetFixedIP(0, 1);
  }
}

// Each failure leaves through Fail with its result; kConnect means choice_ names the projector to
// connect to.
SearchConnectWorker::Outcome SearchConnectWorker::FastStart() {
  auto& log = logs::RvcPrjManag();
  auto& search = logs::RvcSearchConnect();
  ProjectorManagerOps& manager = app_.manager();
  CDlgConnectProgress& dialog = app_.dialog();

  app_.m_nSearchMode = 2;
  app_.m_nStage = 0;
  manager.SetStage();
  log.Print("AH:Search [FastStart].");
  // With no entries the name used in progress texts and the name-only search is empty.
  name_ = fast_.empty() ? std::string() : fast_.front().projector_name;
  manager.SetConnectionMode(kManagerModeFastStart);
  std::string usedBefore;
  app_.settings().GetAdapterName(&usedBefore);

  // The adapter: the only wireless one, the one used before, or the user's choice.
  const int adapters = manager.EnumNetworkAdapterInto();
  // wireless holds the manager index of each wireless adapter and views its data, in the same
  // order, so one pick indexes both.
  std::vector<int> wireless;
  std::vector<AdapterView> views;
  for (int i = 0; i < adapters; ++i) {
    AdapterView a;
    if (manager.GetAdapter(i, &a) && a.wireless) {
      wireless.push_back(i);
      views.push_back(a);
    }
  }
  if (wireless.empty()) return Fail(kResultNoWirelessAdapter);
  std::size_t pick = 0;
  if (wireless.size() > 1) {
    // With several wireless adapters the one saved last time wins. For example, wlan0, eth0 and
    // wlan1 with wlan1 saved give wireless {0,2} and pick 1, so SelectAdapter(2).
    auto used = std::find_if(views.begin(), views.end(), [&](const AdapterView& a) { return a.name == usedBefore; });
    if (used != views.end()) {
      pick = static_cast<std::size_t>(used - views.begin());
    } else {
      std::vector<std::string> descriptions;
      for (const AdapterView& a : views) descriptions.push_back(a.description);
      // The progress dialog is hidden while the user chooses; a negative or out-of-range answer
      // falls back to the first wireless adapter.
      dialog.PostShow(false);
      const int chosen = app_.periphery().ChooseAdapter(descriptions);
      dialog.PostShow(true);
      pick = chosen >= 0 && static_cast<std::size_t>(chosen) < views.size() ? static_cast<std::size_t>(chosen) : 0;
    }
  }
  const AdapterView& adapter = views[pick];
  manager.SelectAdapter(wireless[pick]);
  log.Print("AH:Select NIC %s %s", adapter.description.c_str(), adapter.name.c_str());

  CAHApp::OriginalAddress& original = app_.m_original;
  // Recorded only at the first selection, so a retry does not take the address the run itself
  // added; SetUpAddress reads these values.
  if (!original.recorded) {
    original.recorded = true;
    const auto* b = reinterpret_cast<const std::uint8_t*>(&adapter.address);
    log.Print("[080527] AHSearchConnectThread : Original IP [%d.%d.%d.%d]", b[0], b[1], b[2], b[3]);
    original.wasZero = adapter.address == 0;
    if (original.wasZero) log.Print("[080527] AHSearchConnectThread : Original IP = 0 [%08x]", adapter.address);
    // For a network-order address the first two bytes in memory are the first two octets, so this
    // tests for 169.254.x.x.
    original.wasAutomatic = b[0] == 169 && b[1] == 254;
    if (original.wasAutomatic) {
      log.Print("[080527] AHSearchConnectThread : Original IP = AutoIP [%08x]", adapter.address);
    }
    original.dhcp = adapter.dhcp;
    log.Print("[080527] AHSearchConnectThread : Original DHCP [%d] (1:on 0:off)", original.dhcp ? 1 : 0);
  }
  app_.settings().SetAdapterName(adapter.name);
  if (Cancelled()) return Fail(kResultCancelled);

  if (!TakeOverAdapter()) return Fail(kResultCancelled);

  // The radio's power is checked only when the adapter differs from the one last used.
  if (adapter.name != app_.m_strUseNicName) {
    log.Print("AH:Change Use NIC");
    app_.CheckWlanPower(dialog.id());
    app_.m_strUseNicName = adapter.name;
  }

  manager.ClearProjectorList();
  // Only the first scan uses the FIRST case, so a retry scans as NORMAL.
  manager.ScanEnumCase(app_.m_bFirstScanDone ? ScanCase::kNormal : ScanCase::kFirst);
  app_.m_bFirstScanDone = true;
  app_.m_nStage = 1;
  manager.SetStage();
  manager.SetError(0);

  // The projector's own network: the rapid-start SSID that carries the first entry's MAC.
  int network = -1;
  if (!fast_.empty()) {
    FastStartEntry& entry = fast_.front();
    search.Print("+ check rapid start ssid +");
    const int records = manager.GetProjectorCount();
    // The first record whose unique info equals the first entry's MAC is the projector's network.
    // Its SSID is written into the entry, so the fixed ESSIDs and the matching below use the
    // scanned SSID. Without a match, network stays -1 and SetESSID gets the entry's own SSID.
    for (int i = 0; i < records; ++i) {
      ProjectorView p;
      if (!manager.GetProjector(i, &p)) continue;
      search.Print("cmp ssid[%s] key[%s]", Mac(p.uniqueInfo).c_str(), Mac(entry.mac).c_str());
      if (p.uniqueInfo != entry.mac) continue;
      search.Print("find rapid start ssid[%s]", p.ssid.c_str());
      if (p.displayType == kUnsupportedNetworkType) {
        search.Print("Not Support ProjectorType");
        return Fail(kResultNeedsNewerVersion);
      }
      entry.ssid = p.ssid;
      manager.SelectProjector(i);
      network = i;
      break;
    }
    search.Print("- check rapid start ssid -");
    // From the first switch on, the end of the run restores the adapter's profile and address.
    app_.m_bNetworkTaken = true;
    if (manager.SetESSID(entry.ssid) == 0) {
      manager.SetSubStage(3);
      manager.RestoreWirelessProfile();  // a failed switch is undone at once
      return Fail(kResultSsidSwitchFailed);
    }
    // On a second pass the worker waits after the switch; Cancelled is consulted only when Pause
    // returns false.
    if (second_pass_ && !Pause(app_.timings().secondPassSwitchWaitMs) && Cancelled()) {
      return Fail(kResultCancelled);
    }
  }

  SetUpAddress(network);
  // Also set for a run without entries, where the switching block is skipped.
  app_.m_bNetworkTaken = true;
  dialog.PostBar(16);
  if (Cancelled()) return Fail(kResultCancelled);
  log.Print("AH:Search.");
  dialog.PostText(Text(29, name_));
  dialog.PostBar(33);
  if (Cancelled()) return Fail(kResultCancelled);

  for (const FastStartEntry& e : fast_) manager.AddFixedESSID(e.ssid);
  // With the network found the manager searches before connecting; otherwise the list is cleared
  // and the projector is searched by name on the fixed ESSIDs.
  if (network >= 0) {
    if (manager.SearchBeforeConnection() == 0) log.Print("SearchConnectPJs Error!!");
  } else {
    manager.ClearProjectorList();
    manager.AddSearchProjector(name_, "");
    manager.SearchFixedESSID();
  }
  log.Print("AH:Search. END");
  const int count = CountAnswered();
  manager.Stop();
  log.Print("AH:Find Count %d", count);
  if (count == 0) return Fail(kResultNotFound);

  // Choose: name and SSID; among several, the one that also carries the entry's MAC.
  const int records = manager.GetProjectorCount();
  const std::array<std::uint8_t, 6> noMac{};
  int matches = 0;
  for (const FastStartEntry& e : fast_) {
    // The records are walked downward, and every match with status 1 to 4 gets the display number
    // and keyword, so each same-named projector gets the keyword. The last assignment leaves
    // choice_ at the lowest-numbered match of the last entry that matched.
    for (int n = records - 1; n >= 0; --n) {
      ProjectorView p;
      if (!manager.GetProjector(n, &p)) continue;
      log.Print("AH:CheckDataFastStart( %s, %s, ---, %s, %s, --- )", e.projector_name.c_str(), e.ssid.c_str(),
                p.name.c_str(), p.ssid.c_str());
      if (!CheckDataFastStart(e.projector_name, e.ssid, noMac, p.name, p.ssid, p.uniqueInfo)) {
        log.Print("AH:    FALSE");
        continue;
      }
      log.Print("AH:    TRUE");
      if (p.status < 1 || p.status > 4) continue;
      manager.SetDisplayNumber(n, display_);
      manager.SetKeyword(n, app_.accessKeyword());
      choice_ = n;
      ++matches;
      connection_kind_ = 1;
    }
  }
  // On two or more matches the records are checked again with the entry's MAC, upward, so the
  // highest-numbered record that also matches it becomes choice_; if none does, the earlier choice
  // stays.
  if (matches >= 2) {
    for (const FastStartEntry& e : fast_) {
      for (int n = 0; n < records; ++n) {
        ProjectorView p;
        if (!manager.GetProjector(n, &p) || p.status < 1 || p.status > 4) continue;
        if (!CheckDataFastStart(e.projector_name, e.ssid, e.mac, p.name, p.ssid, p.uniqueInfo)) continue;
        manager.SetDisplayNumber(n, display_);
        manager.SetKeyword(n, app_.accessKeyword());
        choice_ = n;
      }
    }
  }
  // A chosen projector with status 3 ends the run as in use and one with status 4 as refusing
  // interruption, even when another match is free.
  if (choice_ >= 0) {
    ProjectorView p;
    manager.GetProjector(choice_, &p);
    if (p.status == 3) return Fail(kResultProjectorInUse);
    if (p.status == 4) return Fail(kResultNoInterruption);
  }
  log.Print("AH:Search [FastStart]. END");
  return choice_ >= 0 ? Outcome::kConnect : Outcome::kNotFound;
}

}  // namespace airhop
