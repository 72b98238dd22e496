// The searches: sending, the search loop, and the three searches the worker runs (by address before
// a connection, the manual-mode refresh, the fast-start search on the projector's network).
#include <cerrno>
#include <cstring>

#include "app/manager/manager_log.h"
#include "app/manager/projector_manager.h"

namespace airhop {

// With a null list, one search goes to address 0, the broadcast. Otherwise each valid address gets
// a UDP and/or a TCP search. The call returns 1 when at least one address was reached by either,
// and records error 2 when none was.
int CProjectorManager::SendSearch(const std::vector<std::uint32_t>* addresses, bool useUdp, bool useTcp) {
  if (!search_) {
    SetError(2);
    return 0;
  }
  if (addresses == nullptr) {
    if (search_->SendSearchCommand(0) == 1) return 1;
    SetError(2);
    return 0;
  }
  // sent counts addresses, not datagrams, so an address reached by both UDP and TCP counts once.
  // last_error keeps only the errno of the latest failed send.
  int sent = 0;
  int last_error = 0;
  const ManagerTimings& t = options_.timings;
  for (std::size_t i = 0; i < addresses->size(); ++i) {
    const std::uint32_t ip = (*addresses)[i];
    if (!IsValidAddress(ip)) {
      ManagerLog("\tTarget ip is invalid. skip unicast.");
      continue;
    }
    // Pauses fall on list indexes. With a batch of 8, 17 addresses pause before indexes 0, 8 and
    // 16. An invalid address at a batch start skips that pause.
    if (t.unicastBatch != 0 && i % t.unicastBatch == 0) Pause(t.unicastBatchPauseMs);
    bool ok = false;
    if (useUdp) {
      if (search_->SendSearchCommand(ip) == 1) {
        ok = true;
      } else {
        last_error = errno;
      }
    }
    if (useTcp) {
      if (search_->SendTCP(ip) == 1) {
        ok = true;
      } else {
        last_error = errno;
      }
    }
    if (ok) ++sent;
  }
  if (sent > 0) return 1;
  // An address that is still being set up on the adapter: later passes send again.
  if (last_error == EADDRNOTAVAIL) return 1;
  ManagerLog("!! cant send unicast !!");
  SetError(2);
  return 0;
}

// Each call returns 0 only when no transport is chosen or there is no search client, and otherwise
// 1 whatever was found. The loop ends on cancel, after searchMaxPasses passes, when the counts
// have settled, or on quick finish.
int CProjectorManager::SearchEx(bool broadcast, bool udpUnicast, bool tcpUnicast, bool completeOnly,
                                bool quickFinish) {
  if (!broadcast && !udpUnicast && !tcpUnicast) return 0;
  if (!search_) {
    SetError(1);
    return 0;
  }
  const ManagerTimings& t = options_.timings;
  // The same mask is used for the baseline and for every pass, so any difference in the four
  // counts is a change in the answers it covers.
  const std::uint32_t mask = completeOnly ? 9 : 11;
  // The baseline is taken before anything is sent, so answers arriving in the first pass already
  // count as a change.
  int last[4] = {};
  search_->GetClientCountEX(mask, &last[0], &last[1], &last[2], &last[3]);

  const bool udp = broadcast || udpUnicast;
  if (udp) search_->StartReceiveUDP();
  // TCP searches go out once, before the loop. Only the UDP sends repeat, and only on passes where
  // the receive socket is ready.
  if (tcpUnicast && !SendSearch(&unicast_, false, true)) ManagerLog("failed to send unicast.");

  // These are pass budgets for waiting on TCP threads and the UDP receive socket. While either
  // still waits, the settle count is reset each pass, so it never passes 1 before the sockets are
  // up.
  std::uint32_t tcp_wait = t.tcpStartPasses, udp_wait = t.udpStartPasses;
  std::uint32_t unicast_sent = 0, broadcast_sent = 0, stable = 0;
  bool held = false;  // every record answered, but another PC's notice may still come
  for (std::uint32_t pass = 0; pass < t.searchMaxPasses && !cancel_.IsSet(); ++pass) {
    bool waiting = false;
    if (tcpUnicast && tcp_wait > 0 && search_->GetWaitingTcpThreadCount() > 0) {
      ManagerLog("\twait start tcp thread count. [%d] time[%d].", search_->GetWaitingTcpThreadCount(),
                 static_cast<int>(tcp_wait));
      waiting = true;
      if (--tcp_wait == 0) ManagerLog("\t[!] timeout to create search <tcp> socket.");
    }
    if (udp) {
      if (search_->IsReceiveReady()) {
        // Unicast and broadcast each go out on up to udpSendsPerSearch ready passes. Passes spent
        // waiting for the socket send nothing.
        if (udpUnicast && unicast_sent < t.udpSendsPerSearch) {
          SendSearch(&unicast_, true, false);
          ++unicast_sent;
        }
        if (broadcast && broadcast_sent < t.udpSendsPerSearch) {
          SendSearch(nullptr, true, false);
          ++broadcast_sent;
        }
      } else if (udp_wait > 0) {
        waiting = true;
        if (--udp_wait == 0) ManagerLog("\t[!] timeout to create recieve <udp> socket.");
      }
    }
    if (waiting) stable = 0;
    // A true return from Pause ends the loop before the counts of that pass are read.
    if (Pause(t.searchPassMs)) break;
    int now[4] = {};
    search_->GetClientCountEX(mask, &now[0], &now[1], &now[2], &now[3]);
    // All four counts are compared bytewise, and the new counts become the baseline for the next
    // pass.
    const bool changed = std::memcmp(now, last, sizeof(now)) != 0;
    std::memcpy(last, now, sizeof(now));
    stable = changed ? 0 : stable + 1;
    // With nPJCheckCount N, the loop ends on the (N+1)th unchanged pass in a row. A single answer
    // in pass 1 therefore ends the search after pass N+2.
    if (stable > tunables_.nPJCheckCount) {
      ManagerLog("[search timeout] finish.");
      break;
    }
    // A held search looks again every pass: the notice it waits for changes no count.
    if (quickFinish && (changed || held)) {
      // Every record counts as answered when the number of records MakeProjectorList reports as
      // updated reaches the record count.
      const int records = GetProjectorCount();
      const int updated = MakeProjectorList(false, false, false, false, true, true, completeOnly ? 2 : 1);
      if (records > 0 && updated >= records) {
        // Another PC tells that a projector it shows on is not to be interrupted only in its own
        // answer to the broadcast, which can come after the projector's: finishing on the projector's
        // answer alone would show "used by another PC". Such a search runs on until the notice came
        // or the answers settled, as a search without quick finish does.
        const bool hold = broadcast && AwaitsNotToInterruptNotice();
        if (hold && !held) ManagerLog("[search complete] waiting for other PCs' answers.");
        // held is recomputed whenever this check runs. Because a held search checks on every pass,
        // a notice that arrives releases the hold in the next pass.
        held = hold;
        if (!held) {
          ManagerLog("[search complete] quick finish. pj_num[%d] upd[%d]", records, updated);
          break;
        }
      }
    }
  }
  // Reception and the TCP threads are stopped on every way out of the loop, including cancel and
  // the settle timeout.
  if (udp) search_->StopReceiveUDP();
  if (tcpUnicast) search_->DeleteSearchTCPThread();
  const int found = search_->GetClientCount();
  for (int i = 0; i < found; ++i) {
    OVCLIENTINFO e;
    // Entries whose info cannot be read are left out of the log.
    if (!search_->GetClientInfo(i, &e)) continue;
    SearchLog("\tfound [%s] [%d.%d.%d.%d] type[%d] status[%d] source[%d]", e.name, AH_IP4(e.projectorAddress),
              static_cast<int>(e.displayType), static_cast<int>(e.status), static_cast<int>(e.source));
  }
  return 1;
}

// A projector in use by another PC (status 2) that no PC has yet announced as not to be interrupted.
bool CProjectorManager::AwaitsNotToInterruptNotice() const {
  // Only entries whose source has bit 0 set are looked at. One such entry that is used by another
  // PC and has no notInterrupt flag is enough to hold the search.
  const int found = search_->GetClientCount();
  for (int i = 0; i < found; ++i) {
    OVCLIENTINFO e;
    if (!search_->GetClientInfo(i, &e)) continue;
    if ((e.source & 1) != 0 && e.status == kStatusUsedByOtherPc && e.notInterrupt == 0) return true;
  }
  return false;
}

// The records are read under list_lock_, and an empty list counts as complete.
bool CProjectorManager::ListComplete() const {
  std::lock_guard lock(list_lock_);
  for (const auto& p : projectors_) {
    if (!p->IsComplete()) return false;
  }
  return true;
}

// Records of display type 5 or more that are incomplete become the unicast targets and are marked
// not found. Adapters are then searched until the list is complete. Returns 1 when the list was
// completed or nothing needed a search.
int CProjectorManager::SearchBeforeConnection(int* same) {
  std::vector<std::uint32_t> before;
  std::string keyword;
  std::uint32_t tag = 0;
  bool tcp_only = true;
  unicast_.clear();
  {
    std::lock_guard lock(list_lock_);
    for (auto& p : projectors_) {
      SearchLog("\tNAME[%s] ESSI[%s] IPAD[%d.%d.%d.%d] TYPE[%d] RECV[%d]", p->name.c_str(), p->ssid,
                AH_IP4(p->address), static_cast<int>(p->displayType), static_cast<int>(p->received));
      before.push_back(p->address);
      if (p->displayType >= 5 && !p->IsComplete()) {
        unicast_.push_back(p->address);
        p->status = kStatusNotFound;
        // keyword and tag are taken from the last matching record in list order. Earlier matches
        // are overwritten.
        keyword.assign(p->ssid, strnlen(p->ssid, 32));
        tag = static_cast<std::uint32_t>(p->known);
        // One matching record that is not uniDirectional makes every pass use all transports. The
        // first pass is TCP-only only when every match is uniDirectional.
        if (!p->uniDirectional) tcp_only = false;
      }
    }
  }
  // Addresses are compared in order, so a list that was only reordered also reports a change.
  auto unchanged = [&] {
    std::vector<std::uint32_t> after;
    for (const CProjectorProp& p : CopyProjectors()) after.push_back(p.address);
    return after == before ? 1 : 0;
  };
  if (unicast_.empty()) {
    SearchLog("don't needs ip search.");
    if (same != nullptr) *same = unchanged();
    return 1;
  }
  bool complete = false;
  // The loop stops at the first adapter whose search completes the list. A selected adapter limits
  // it to that index.
  for (std::size_t a = 0; a < nics_.size() && !complete && !cancel_.IsSet(); ++a) {
    if (selected_adapter_ >= 0 && static_cast<int>(a) != selected_adapter_) continue;
    const NIC_INFO& nic = nics_[a];
    std::uint32_t ip = nic.dwAddress, mask = nic.dwMask, gateway = nic.dwGateway;
    // An address added by the manager replaces the adapter's own address for every adapter tried.
    if (address_added_) {
      ip = added_address_;
      mask = added_mask_;
      gateway = added_gateway_;
    }
    // The search client is created only when it is missing. A failed creation returns 0 without
    // writing *same.
    if (!search_ && !SetServerIP(ip, mask, gateway)) return 0;
    search_->ClearClientList();
    search_->SetKeyword(keyword.c_str(), 0, 0, tag);
    search_->SetSrvAddr(ip, mask, gateway);
    server_address_ = ip;
    server_mask_ = mask;
    server_gateway_ = gateway;
    for (std::uint32_t pass = 0; pass < tunables_.nSerachCount && !cancel_.IsSet(); ++pass) {
      if (pass == 0 && tcp_only) {
        SearchLog("+ SearchEx TCP +");
        SearchEx(false, false, true, true, true);
      } else {
        SearchLog("+ SearchEx ALL +");
        SearchEx(true, true, true, true, true);
      }
      MakeProjectorList(true, false, false, false, false, false, 2);
      if (ListComplete()) {
        complete = true;
        break;
      }
    }
  }
  if (same != nullptr) *same = unchanged();
  return complete ? 1 : 0;
}

// NIC errors 59 and 60 stop the call early. Otherwise every valid listed address is searched on
// each adapter that has an address, with up to two passes per adapter. The dialog is notified only
// when the list changed.
int CProjectorManager::ManualModeRefresh(int refresh) {
  const int state = CheckNICState();
  if (state == kNicNotFound) {
    SetError(59);
    return 0;
  }
  if (state == kNicNoAddress) {
    SetError(60);
    return 0;
  }
  unicast_.clear();
  const std::vector<CProjectorProp> before = CopyProjectors();
  for (const CProjectorProp& p : before) {
    if (IsValidAddress(p.address)) unicast_.push_back(p.address);
  }
  bool searched = false, done = false;
  for (std::size_t a = 0; a < nics_.size() && !done; ++a) {
    if (selected_adapter_ >= 0 && static_cast<int>(a) != selected_adapter_) continue;
    const NIC_INFO nic = nics_[a];
    if (nic.dwAddress == 0) {
      ManagerLog("skip search. ip = 0 ");
      continue;
    }
    SelectAdapterByMac(nic.mac);
    // A missing search client after selecting the adapter returns 0 before the final list update
    // and the notification.
    if (!search_) return 0;
    search_->SetKeyword("", 0, 0, 0);
    search_->SetSrvAddr(nic.dwAddress, nic.dwMask, nic.dwGateway);
    searched = true;
    for (int pass = 0; pass < 2; ++pass) {
      SearchEx(true, true, true, true, true);
      const int records = GetProjectorCount();
      // Cancellation is handed to the list update first and ends both loops right after it.
      const int updated = MakeProjectorList(true, false, cancel_.IsSet(), false, false, false, 2);
      if (cancel_.IsSet()) {
        done = true;
        break;
      }
      if (records > 0 && updated >= records) {
        ManagerLog("search complete. pj_num[%d] update[%d]", records, updated);
        // With refresh set, a complete answer ends only this adapter, and the next adapter is
        // still searched.
        if (!refresh) done = true;
        break;
      }
    }
  }
  if (search_) MakeProjectorList(false, true, false, false, false, false, 2);
  if (searched) ResetStatusByAdapter(1);
  // The list changed whenever the search added, removed or updated records: the dialog redraws.
  const std::vector<CProjectorProp> after = CopyProjectors();
  bool changed = after.size() != before.size();
  // Records are compared by index, so a list of equal size but different order counts as changed.
  for (std::size_t i = 0; !changed && i < after.size(); ++i) {
    changed = after[i].name != before[i].name || after[i].address != before[i].address ||
              after[i].status != before[i].status || after[i].received != before[i].received;
  }
  if (changed) Notify();
  return 1;
}

// Returns 0 only on setup failures or an empty fixed_ssids_. A cancel or a true Pause at any step
// returns 1 without the final list update.
int CProjectorManager::SearchFixedESSID() {
  if (selected_adapter_ < 0) {
    SetError(32);
    return 0;
  }
  if (CheckNICState() == kNicNotFound) {
    SetError(59);
    return 0;
  }
  // The cancel flag is cleared here, so an earlier Stop does not end this search.
  cancel_.Clear();
  const NIC_INFO nic = nics_[static_cast<std::size_t>(selected_adapter_)];
  SelectAdapterByMac(nic.mac);
  if (!address_wait_done_ && !nic.bMediaConnected) media_was_connected_ = false;
  if (fixed_ssids_.empty()) return 0;
  if (cancel_.IsSet()) return 1;
  const std::string ssid = fixed_ssids_.front();
  const ManagerTimings& t = options_.timings;
  bool waited = false;
  // There are up to nicChecks checks, nicCheckStepMs apart. The search still runs if the address
  // never appeared.
  for (std::uint32_t i = 0; i < t.nicChecks; ++i) {
    const int state = CheckNICStateSelected();
    if (state == kNicAddressFound) break;
    ManagerLog("[080520] SearchFixedESSID : Check NIC NG ,nRet[%d]", state);
    waited = true;
    if (Pause(t.nicCheckStepMs)) return 1;
  }
  // The settle pause follows only an actual wait, so an adapter that is ready at the first check
  // goes straight to the search.
  if (waited) {
    ManagerLog("[080520] SearchFixedESSID : Wait 3 sec");
    if (Pause(t.nicSettleMs)) return 1;
  }
  if (!EnsureSearchClient()) return 0;
  search_->SetKeyword(ssid.c_str(), 0, 0, 0);
  search_->SetSrvAddr(server_address_, server_mask_, server_gateway_);
  search_->SetRSSI(t.fixedSearchRssi);
  for (std::uint32_t pass = 0; pass < tunables_.nSerachCount; ++pass) {
    // The wait comes before every pass, the first one included.
    if (Pause(tunables_.nSerachWait)) return 1;
    SearchEx(true, false, false, true, true);
    if (cancel_.IsSet()) return 1;
    MakeProjectorList(true, false, false, false, false, false, 1);
    if (ListComplete()) {
      ManagerLog("search before connection success.");
      break;
    }
  }
  if (cancel_.IsSet()) return 1;
  MakeProjectorList(false, true, true, false, false, false, 1);
  return 1;
}

}  // namespace airhop
