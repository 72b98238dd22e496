// CAHSAWorker: the privileged operations behind IAHSA, for every connection of the service.
//
// Threads: everything that reads or changes what the journal records (addresses, links, an
// adapter's configuration, the sound switch), and what a connection chose, runs on the server's
// loop thread, one request at a time, so it needs no lock. The slow operations (IsSlow: ARP probes,
// service starts, stops and queries, OpenAudio's question to the user's sound server) touch none of
// that; they run on the work pool's threads
// (ExecuteSlow), several at once, and read only the parameters and the thread-safe service manager.
//
// What a connection chose (its adapter, its NDIS adapter, its audio device and its hold on the sound
// switch, the links it took down) lives in that connection's SessionState; what outlives connections (added
// addresses with their tokens, adapters set to a fixed address, links down, audio rerouted) lives
// in the journal, written before each change and confirmed after it.
//
// Every method answers with an HRESULT and the method's result, as the interface does; a request
// the caller may not make is refused (its status, and a log line with uid, pid and method).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/ipc/admission.h"
#include "platform/services/service_manager.h"
#include "service/daemon/audio_router.h"
#include "service/daemon/journal.h"
#include "service/daemon/parameters.h"
#include "service/daemon/refusal_log.h"
#include "service/daemon/request.h"

namespace airhop::outside {
class DriverDevice;
}

namespace airhop::service {

struct Answer {
  std::int32_t hr = 0;  // S_OK
  std::int32_t result = 0;
  bool refused = false;                // the caller may not do this
  std::vector<std::uint8_t> array;     // an [in, out] array, back to the caller
  std::uint32_t context = 0, instance = 0;
  std::vector<std::uint8_t> mac;       // ArpProbe's answerer
};

inline Answer Ok(std::int32_t result) {
  Answer a;
  a.result = result;
  return a;
}
inline Answer Refused() {
  Answer a;
  a.refused = true;
  return a;
}
inline Answer WithHr(std::int32_t hr, std::int32_t result) {
  Answer a;
  a.hr = hr;
  a.result = result;
  return a;
}

struct SessionState {
  std::uint64_t id = 0;
  platform::ipc::PeerCredentials peer;
  // GetPnPIDFromGUID's choice, for SetIP and RefreshTcpip.
  std::optional<std::string> adapter;
  int adapter_index = 0;
  // The NDIS channel: open, and the adapter device bound for each OID request.
  bool ndis_open = false;
  std::u16string ndis_adapter;
  // The virtual audio device and the endpoint switch of this connection.
  std::unique_ptr<outside::DriverDevice> audio_device;
  std::optional<AudioRouting> audio_scan;  // taken once, at the first EnableAudio
  bool holds_audio = false;                // one of the connections the sound is switched for
  std::set<std::uint64_t> links_down;      // journal entries of the links it took down

  SessionState();
  ~SessionState();
};

class CAHSAWorker {
 public:
  // Addresses one user may have added at a time; past it AddIPAddressSV answers kErrorNotEnoughQuota.
  static constexpr std::size_t kAddressesPerUser = 16;
  static constexpr std::int32_t kErrorNotEnoughQuota = 1816;

  // `services` and `router` outlive the worker.
  CAHSAWorker(Parameters parameters, Journal& journal, platform::ServiceManager& services, AudioRouter& router);

  // Puts right what the journal says was left behind; then only the changes that still hold remain.
  void Replay();
  // A connection ends: its audio switch and the links it took down are undone.
  void EndSession(SessionState& session);

  Answer Execute(SessionState& session, const Request& request);

  // Methods that may wait long (a probe, a service start, a question to the user's own sound server
  // in a child run as that user) and touch no connection or journal state.
  bool IsSlow(std::uint32_t method) const;
  // One of them, from any thread.
  Answer ExecuteSlow(const platform::ipc::PeerCredentials& caller, const Request& request);

  // "refused uid U pid P method M: why", at most one line a user in each interval. From any thread.
  void LogRefusal(const platform::ipc::PeerCredentials& caller, std::uint32_t method, const char* why) {
    refusals_.Refused(caller.uid, caller.pid, method, why);
  }
  void LogRefusal(const SessionState& session, std::uint32_t method, const char* why) {
    LogRefusal(session.peer, method, why);
  }
  RefusalLog& refusals() { return refusals_; }

  const Parameters& parameters() const { return parameters_; }

 private:
  // Network (worker_network.cpp).
  Answer AddIPAddress(SessionState& s, const Request& r);
  Answer DeleteIPAddress(SessionState& s, const Request& r);
  Answer GetPnPIDFromGUID(SessionState& s, const Request& r);
  Answer SetIP(SessionState& s, const Request& r);
  Answer RefreshTcpip(SessionState& s);
  Answer ArpProbe(const platform::ipc::PeerCredentials& caller, const Request& r);
  // Devices and links (worker_devices.cpp).
  Answer DeviceChange(SessionState& s, const Request& r);
  bool TakeLinkDown(SessionState& s, int index, const std::string& name);
  bool BringLinkUp(int index);
  // Services and firewall (worker_control.cpp).
  Answer ServiceStartStop(const platform::ipc::PeerCredentials& caller, const Request& r);
  Answer ServiceIsActive(const Request& r);
  Answer Firewall(SessionState& s, const Request& r);
  // NDIS channel (worker_ndis.cpp).
  Answer NdisOpen(SessionState& s);
  Answer NdisOpenAdapter(SessionState& s, const Request& r);
  Answer NdisOid(SessionState& s, const Request& r);
  // Audio (worker_audio.cpp).
  Answer Audio(SessionState& s, const Request& r);
  // OpenAudio where the sound is the desktop user's own server's: there is no device to hold, only
  // the question whether the projector's sink is there. From any thread.
  Answer OpenUserAudio(const platform::ipc::PeerCredentials& caller, const Request& r);
  Answer EnableAudio(SessionState& s);
  // Lets go of the connection's hold on the switch; the last hold gives the sound back.
  void RestoreAudio(SessionState& s);
  // Root, or a program of the user whose sound is switched (the console user now).
  bool MaySwitchSound(const SessionState& s);

  // The adapter an admitted caller names: a valid name (1 to 15 bytes, no '/') of an existing link
  // that is not loopback; `may_change` also needs the parameters' allow-list.
  bool ResolveAdapter(const std::string& name, bool may_change, int* index) const;
  bool IsRoot(const SessionState& s) const { return s.peer.uid == 0; }

  Parameters parameters_;
  Journal& journal_;
  platform::ServiceManager& services_;
  AudioRouter& router_;
  RefusalLog refusals_;
  // The one switch of the desktop's sound to the projector, shared by every connection that asked
  // for it: the routing before the first switch is journaled and given back after the last.
  std::uint64_t audio_entry_ = 0;  // its journal entry, 0 when not switched
  std::size_t audio_holders_ = 0;  // connections that hold it
};

}  // namespace airhop::service
