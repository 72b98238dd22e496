// ConnectPrepare: the targets, the network switch, one hub per PC address with its listener and
// free-address finder, and the session key.
#include <climits>
#include <new>

#include "app/manager/manager_log.h"
#include "app/manager/projector_manager.h"

namespace airhop {

// Records `error` unless it is 0 (then the number already set stays), logs it and tears everything
// down through Disconnect(0). The number is saved before Disconnect and written back afterwards,
// so the caller reads this failure's number whatever Disconnect leaves. It always returns 0, so
// callers can return it directly.
int CProjectorManager::PrepareFail(int error) {
  if (error != 0) SetError(error);
  ManagerLog("Connect Error code(%d).", static_cast<int>(error_));
  const int kept = error_;
  Disconnect(0);
  error_ = kept;
  return 0;
}

// A hub owns the targets whose pcAddress equals its own, in targets_ order; ConnectSub uses this
// list to build its requests.
std::vector<CProjectorProp*> CProjectorManager::TargetsOf(const Hub& hub) const {
  std::vector<CProjectorProp*> out;
  for (CProjectorProp* p : targets_) {
    if (p->pcAddress == hub.pcAddress) out.push_back(p);
  }
  return out;
}

// The first argument is ignored. It returns 1 on success and also when a pause during the network
// switch reports true; every failure returns 0 through PrepareFail with the error set.
int CProjectorManager::ConnectPrepare(int /*unused*/, int switchNetwork) {
  ManagerLog("==== ConnectPrepare Start (WLAN+TCP/IP) ====");
  // UINT_MAX, so the first target's type lowers it through std::min below.
  smallest_type_ = UINT_MAX;
  if (CheckNICState() == kNicNotFound) return PrepareFail(59);
  cancel_.Clear();

  // The targets: the selected records, up to the first one that cannot be connected yet.
  uni_directional_ = 1;
  // uni_directional_ starts at 1, and any target without uniDirectional clears it, so the
  // connection is uni-directional only when every target is.
  targets_.clear();
  {
    std::lock_guard lock(list_lock_);
    bool ended = false;
    for (const auto& p : projectors_) {
      if (!p->selected) continue;
      // Only types 5 and up must be complete. Once one is incomplete, every later selected record
      // is skipped, complete or not, so C after an incomplete B gets no engine index.
      if (!ended && p->displayType >= 5 && !p->IsComplete()) {
        ManagerLog("## command is not enough. ##");
        ended = true;
      }
      if (ended) {
        ManagerLog("\tnot a target: [%s] [%d.%d.%d.%d]", p->name.c_str(), AH_IP4(p->address));
        continue;
      }
      targets_.push_back(p.get());
      if (!p->uniDirectional) uni_directional_ = 0;
    }
  }
  // Error 9 covers both cases: nothing selected, or the first selected record is an incomplete
  // type 5+.
  if (targets_.empty()) {
    ManagerLog("connect failed.");
    return PrepareFail(9);
  }

  // The ESSID switch needs the request, fast start and a wireless selected adapter, and it takes
  // the first target's ssid. The NIC is then polled up to prepareNicChecks times until it has an
  // address.
  if (switchNetwork && mode_ == kModeFastStart && selected_adapter_ >= 0 && IsSelectedAdapterWireless()) {
    if (options_.wireless->SetESSID(targets_.front()->ssid, 1) == 1) {
      for (std::uint32_t i = 0; i < options_.timings.prepareNicChecks && CheckNICState() != kNicAddressFound; ++i) {
        if (Pause(options_.timings.prepareNicCheckMs)) return 1;
      }
    } else {
      sub_stage_ = 3;
      return PrepareFail(65);
    }
  }

  // Hubs of an earlier prepare go before the targets are grouped anew.
  DeleteHubs(0);
  type_mask_ = 0;
  {
    std::lock_guard lock(hub_lock_);
    for (CProjectorProp* p : targets_) {
      smallest_type_ = std::min(smallest_type_, p->displayType);
      // One bit per type modulo 32: types 4 and 9 give 0x210, and a type 36 would share bit 4 with
      // type 4.
      type_mask_ |= 1u << (p->displayType % 32);
      Hub* hub = nullptr;
      // One hub per distinct PC address; the first target of that address supplies the hub's mask
      // and gateway.
      for (auto& h : hubs_) {
        if (h->pcAddress == p->pcAddress) hub = h.get();
      }
      if (hub == nullptr) {
        auto created = std::unique_ptr<Hub>(new (std::nothrow) Hub);
        if (!created) return PrepareFail(31);
        created->pcAddress = p->pcAddress;
        created->pcMask = p->pcMask;
        created->pcGateway = p->pcGateway;
        hub = created.get();
        hubs_.push_back(std::move(created));
      }
      // In fast start, a projector outside the hub's subnet forces bi-directional mode and makes
      // the hub hand out new addresses. The finder is created and initialised once per hub.
      if (mode_ == kModeFastStart && (p->address & hub->pcMask) != (hub->pcAddress & hub->pcMask)) {
        ManagerLog("not equal net pj[%d.%d.%d.%d] pc[%d.%d.%d.%d] subnet[%d.%d.%d.%d]", AH_IP4(p->address),
                   AH_IP4(hub->pcAddress), AH_IP4(hub->pcMask));
        if (uni_directional_) ManagerLog("# can't connect with Uni-Directional TCP. #");
        uni_directional_ = 0;
        hub->changeAddresses = true;
        if (!hub->finder) {
          hub->finder = options_.makeFinder ? options_.makeFinder() : std::make_unique<COVPing>();
          if (hub->finder) hub->finder->Init(hub->pcAddress, hub->pcMask, hub->pcGateway);
        }
      }
    }
  }

  // A fresh key is drawn on each prepare, so every connection hands the engine a new key.
  if (!session_key_.Draw()) return PrepareFail(31);

  const ManagerTimings& t = options_.timings;
  for (auto& hub : hubs_) {
    {
      std::lock_guard lock(hub_lock_);
      hub->server.reset(new (std::nothrow) COVServer(&window_, hub->pcAddress, options_.port, options_.keys,
                                                     options_.sessionTimings));
    }
    if (!hub->server) return PrepareFail(11);
    hub->server->ClearThreadList();
    hub->expected = 0;
    // expected counts this hub's targets; WaitForAnswers ends once the tallied sessions reach it.
    for (std::size_t i = 0; i < TargetsOf(*hub).size(); ++i) {
      hub->server->AddTargetCount();
      ++hub->expected;
    }
    hub->expectedCopy = hub->expected;
    hub->server->ReqConnectTemplate().Clear();
    hub->server->ReqConnectTemplate().SetHeader(hub->pcAddress, options_.port);
    // A listener is needed only when bi-directional. It is polled up to listenerPolls times, then
    // one settle pause follows.
    if (!uni_directional_) {
      if (!hub->server->CreateListenerThread()) ManagerLog("failed to create listener.");
      for (std::uint32_t i = 0; i < t.listenerPolls && !hub->server->IsListening(); ++i) Pause(t.listenerPollMs);
      Pause(t.listenerSettleMs);
    }
    if (hub->changeAddresses) {
      // Counts the finder's addresses from index 0 up to finderMinFree and stops at the first 0.
      // The loop below waits while the finder runs, for at most finderSteps pauses.
      auto free_count = [&] {
        std::uint32_t n = 0;
        while (n < t.finderMinFree && hub->finder && hub->finder->GetIPAddress(static_cast<int>(n)) != 0) ++n;
        return n;
      };
      for (std::uint32_t step = 0; free_count() < t.finderMinFree && hub->finder && hub->finder->IsRunning(); ++step) {
        if (step >= t.finderSteps) break;
        Pause(t.finderStepMs);
      }
      // Fewer free addresses than the projectors may need: no connection on this subnet.
      if (free_count() < t.finderMinFree) return PrepareFail(23);
    }
  }
  ManagerLog(" - Connect Prepare Success. -");
  return 1;
}

}  // namespace airhop
