// Who is at the other end of a local socket, and whether a server lets them in.
//
// The kernel records a peer's process, user and groups when it connects (SO_PEERCRED, and the
// supplementary groups with SO_PEERGROUPS), so neither side can claim to be someone else. A server
// admits by that record; a client checks the same way who runs the server it reached, since the
// socket folder is writable by every user and anyone could have put a socket there.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

namespace airhop::platform::ipc {

struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = static_cast<uid_t>(-1);
  gid_t gid = static_cast<gid_t>(-1);
  std::vector<gid_t> groups;  // supplementary groups

  bool InGroup(gid_t group) const;
};

// The connected peer of `fd`. The groups are read when the kernel offers them (Linux 4.13 and
// later); otherwise they are empty and only the primary group counts.
std::error_code ReadPeerCredentials(int fd, PeerCredentials* out);

// The group id of a group name, when the group exists.
std::optional<gid_t> LookUpGroup(std::string_view name);

class AdmissionPolicy {
 public:
  // Root only (the supervisor's socket).
  static AdmissionPolicy RootOnly();
  // Root and the server's own user (an endpoint between one user's processes).
  static AdmissionPolicy SameUser();
  // Root and the members of `group` (primary or supplementary); without such a group, root and
  // `fallback_uids`. The uids are not admitted once the group exists: membership is then the one
  // way in, managed where the installer manages it.
  static AdmissionPolicy RootAndGroup(std::optional<gid_t> group, std::vector<uid_t> fallback_uids);

  bool Admits(const PeerCredentials& peer) const;
  const std::optional<gid_t>& group() const { return group_; }

 private:
  std::optional<uid_t> user_;
  std::optional<gid_t> group_;
  std::vector<uid_t> uids_;
};

// What a client expects of the process that serves a socket.
enum class ServerIdentity {
  kRoot,      // a root daemon
  kSameUser,  // a process of the caller's own (effective) user
};

bool ServerMatches(const PeerCredentials& server, ServerIdentity expected);

}  // namespace airhop::platform::ipc
