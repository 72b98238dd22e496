#include "platform/ipc/admission.h"

#include <grp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace airhop::platform::ipc {

bool PeerCredentials::InGroup(gid_t group) const {
  return gid == group || std::find(groups.begin(), groups.end(), group) != groups.end();
}

std::error_code ReadPeerCredentials(int fd, PeerCredentials* out) {
  *out = PeerCredentials{};
  ucred cred{};
  socklen_t length = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) return {errno, std::generic_category()};
  if (length != sizeof cred) return std::make_error_code(std::errc::protocol_error);
  out->pid = cred.pid;
  out->uid = cred.uid;
  out->gid = cred.gid;
#ifdef SO_PEERGROUPS
  std::vector<gid_t> groups(16);
  for (int attempt = 0; attempt < 4; ++attempt) {
    socklen_t bytes = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &bytes) == 0) {
      groups.resize(bytes / sizeof(gid_t));
      out->groups = std::move(groups);
      break;
    }
    if (errno != ERANGE) break;  // an older kernel: the primary group alone counts
    groups.resize(bytes / sizeof(gid_t) + 1);
  }
#endif
  return {};
}

std::optional<gid_t> LookUpGroup(std::string_view name) {
  const std::string text(name);
  group entry{};
  group* result = nullptr;
  std::vector<char> buffer(16384);
  for (;;) {
    const int e = ::getgrnam_r(text.c_str(), &entry, buffer.data(), buffer.size(), &result);
    if (e == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (e != 0 || result == nullptr) return std::nullopt;
    return result->gr_gid;
  }
}

AdmissionPolicy AdmissionPolicy::RootOnly() { return AdmissionPolicy{}; }

AdmissionPolicy AdmissionPolicy::SameUser() {
  AdmissionPolicy policy;
  policy.user_ = ::geteuid();
  return policy;
}

AdmissionPolicy AdmissionPolicy::RootAndGroup(std::optional<gid_t> group, std::vector<uid_t> fallback_uids) {
  AdmissionPolicy policy;
  policy.group_ = group;
  if (!group) policy.uids_ = std::move(fallback_uids);
  return policy;
}

bool AdmissionPolicy::Admits(const PeerCredentials& peer) const {
  if (peer.uid == 0) return true;
  if (user_ && peer.uid == *user_) return true;
  if (group_) return peer.InGroup(*group_);
  return std::find(uids_.begin(), uids_.end(), peer.uid) != uids_.end();
}

bool ServerMatches(const PeerCredentials& server, ServerIdentity expected) {
  switch (expected) {
    case ServerIdentity::kRoot:
      return server.uid == 0;
    case ServerIdentity::kSameUser:
      return server.uid == ::geteuid();
  }
  return false;
}

}  // namespace airhop::platform::ipc
