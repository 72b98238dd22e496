/*
 * Builds the service's server from its parts: Start opens the journal, creates the worker, replays
 * the journal, creates the work pool and then listens. Each admitted connection gets one CAHSA
 * session, and all sessions share the worker and the pool. Start must run before Run, and pool()
 * is usable only after Start.
 */
#include "service/daemon/ahsa_server.h"

#include <unistd.h>

#include <cstdio>

#include "platform/process/user_account.h"
#include "service/daemon/ahsa_session.h"
#include "service/daemon/console_user.h"
#include "service/protocol/ahsa_protocol.h"

namespace airhop::service {

namespace {

// Reached only through the journal hooks that Start sets from the parameters; it ends the process
// at once, with no unwinding.
[[noreturn]] void AbortAfterJournal() {
  std::fprintf(stderr, "KVP_AHSA: ending after the journal record, as the parameters ask\n");
  ::_exit(99);
}

}  // namespace

AhsaServer::AhsaServer(Parameters parameters, platform::ServiceManager& services, AudioRouter& router)
    : parameters_(std::move(parameters)),
      services_(services),
      router_(router),
      server_(platform::ipc::Server::Options{kConnections, kConnectionsPerUser, kReservedConnections}) {}

// The connections are closed and the pool is emptied here, before any member is destroyed, so no
// session or queued job can reach a worker that is going away.
AhsaServer::~AhsaServer() {
  server_.Close();
  pool_.reset();
}

std::error_code AhsaServer::Start(const std::filesystem::path& journal_folder) {
  const std::filesystem::path folder = journal_folder.empty() ? Journal::DefaultFolder() : journal_folder;
  if (const std::error_code error = journal_.Open(folder)) {
    // A journal others could write would steer what the service undoes: it serves nothing then. One
    // it cannot write (a full disk) leaves it serving, every change refused until it can.
    if (error == std::errc::permission_denied) return error;
    std::fprintf(stderr, "KVP_AHSA: the journal in %s: %s; changes are refused until it can be written\n",
                 folder.c_str(), error.message().c_str());
  }
  worker_ = std::make_unique<CAHSAWorker>(parameters_, journal_, services_, router_);
  worker_->Replay();
  pool_ = std::make_unique<WorkPool>(kSlowThreads, kSlowPerUser, kConnectionsPerUser);
  // A value of 1 ends the process just after a journal record begins, and 2 ends it just before
  // the record commits; any other value sets no hook.
  if (parameters_.abort_after_journal == 1) journal_.set_after_begin([] { AbortAfterJournal(); });
  if (parameters_.abort_after_journal == 2) journal_.set_before_commit([] { AbortAfterJournal(); });
  const std::optional<gid_t> group = platform::ipc::LookUpGroup("airhop");
  server_.set_privileged([this](const platform::ipc::PeerCredentials& peer) { return MayUseReserve(peer.uid); });
  server_.set_refusal_log([this](const platform::ipc::PeerCredentials& peer, std::string_view why) {
    worker_->refusals().Refused(peer.uid, peer.pid, 0, why);
  });
  // With the group, the socket is 0660 and belongs to that group; without it, the socket is 0666
  // and admission falls back to root and the parameters' uids.
  return server_.Listen(platform::ipc::SocketPath(protocol::kSocketName), group ? 0660 : 0666, group,
                        platform::ipc::AdmissionPolicy::RootAndGroup(group, parameters_.uids),
                        [this](const platform::ipc::PeerCredentials& peer) {
                          return std::make_unique<CAHSA>(*worker_, *pool_, peer, next_session_++);
                        });
}

bool AhsaServer::MayUseReserve(uid_t uid) {
  if (uid == 0) return true;
  const auto now = std::chrono::steady_clock::now();
  // A default time point means no lookup has happened yet. Checks at 0.3 s and 0.9 s share one
  // lookup, and a check at 1.3 s looks the user up again.
  if (console_looked_up_ == std::chrono::steady_clock::time_point{} || now - console_looked_up_ >= std::chrono::seconds(1)) {
    console_looked_up_ = now;
    platform::Account account;
    // Cleared before the lookup, so if the lookup fails, only root may use the reserve.
    console_uid_.reset();
    if (platform::LookUpAccount(ConsoleUser(parameters_.console_user), &account)) console_uid_ = account.uid;
  }
  return console_uid_ == uid;
}

}  // namespace airhop::service
