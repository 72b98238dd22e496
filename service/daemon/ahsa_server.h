// The service's server: its socket run/airhop/sock/ahsa, admission, the journal and the worker on
// the loop's thread, and the work pool for slow requests. Usable in a test's own process as well as
// in KVP_AHSA.
//
// The socket is root:airhop 0660, or 0666 while the group "airhop" does not exist; admitted are root
// and the group's members, or, without the group, root and the parameters' uids. Refusals are
// logged with uid and pid, never with anything a client sent, at most one line a user an interval.
// Admitted users share the connections but a reserve, which is root's and the console user's.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include "platform/ipc/server.h"
#include "service/daemon/journal.h"
#include "service/daemon/work_pool.h"
#include "service/daemon/worker.h"

namespace airhop::service {

class AhsaServer {
 public:
  static constexpr std::size_t kConnections = 512;
  static constexpr std::size_t kConnectionsPerUser = 32;
  // Of kConnections, those only root and the console user get: each of them a whole user's share,
  // however many other admitted users hold the rest.
  static constexpr std::size_t kReservedConnections = 2 * kConnectionsPerUser;
  // The work pool: its threads, and how many slow requests of one user run at once. A user's
  // connections each have at most one request in hand, so no more than those wait.
  static constexpr std::size_t kSlowThreads = 8;
  static constexpr std::size_t kSlowPerUser = 2;

  // `services` and `router` outlive the server.
  AhsaServer(Parameters parameters, platform::ServiceManager& services, AudioRouter& router);
  ~AhsaServer();

  // Opens the journal (in `journal_folder`, the system root's when empty), replays it and listens.
  std::error_code Start(const std::filesystem::path& journal_folder = {});
  // Serves until Stop (from any thread, or a watch of the loop).
  void Run() { server_.Run(); }
  void Stop() { server_.Stop(); }
  platform::ipc::Server& loop() { return server_; }
  // The work pool, once started: for the service's other slow work (a key's arrival).
  WorkPool& pool() { return *pool_; }
  const Journal& journal() const { return journal_; }

 private:
  // Root, or the console user (looked up at most once a second: asked only while the unreserved
  // connections are taken, which a flood of connections keeps them).
  bool MayUseReserve(uid_t uid);

  Parameters parameters_;
  std::optional<uid_t> console_uid_;
  std::chrono::steady_clock::time_point console_looked_up_{};
  platform::ServiceManager& services_;
  AudioRouter& router_;
  Journal journal_;
  std::unique_ptr<CAHSAWorker> worker_;
  // Declared after the worker, so that it is gone (its running jobs done) before the worker goes.
  std::unique_ptr<WorkPool> pool_;
  platform::ipc::Server server_;
  std::uint64_t next_session_ = 1;
};

}  // namespace airhop::service
