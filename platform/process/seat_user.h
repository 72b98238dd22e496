// The user in front of the screen: the owner of the active session on the machine's first seat, as
// the login manager (systemd-logind) records it in <root>/run/systemd/seats/seat0.
//
// A PC with several accounts has one of them at the screen at a time (fast user switching changes
// it); whoever installed a program is not necessarily that person. The record is read, not asked
// over a bus: it is a small file of KEY=VALUE lines that logind replaces whole on every change, and
// "ACTIVE_UID=" names the active session's user (absent while no session is active).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>

namespace airhop::platform {

// The uids of people's accounts: UID_MIN and UID_MAX of login.defs (1000 and 60000 where it does not
// say). Below are the system's own accounts (display managers' greeters among them), above are
// service and placeholder ones (nobody, dynamic users, newer greeters).
struct LoginRange {
  uid_t first = 1000;
  uid_t last = 60000;
};

// The range login.defs at `path` gives; the defaults for what it does not say, or says unreadably,
// and for a range that would admit uid 0.
LoginRange ReadLoginRange(const std::filesystem::path& path);
// The same for login.defs' text.
LoginRange ParseLoginRange(std::string_view text);

// The "ACTIVE_UID=" of the seat record at `path`: nothing when there is no such record, no active
// session, a value that is not one plain decimal uid, or a record that anyone but root (or the
// caller) owns or may write: someone else could name any user in it.
std::optional<uid_t> ReadActiveSeatUid(const std::filesystem::path& path);
// The "ACTIVE_UID=" of a seat record's text, the record trusted: nothing when it names none, names
// one twice, or names something other than one plain decimal uid.
std::optional<uid_t> ParseActiveSeatUid(std::string_view text);

// The active session's user on seat0 when that is a person's account: not root, inside the login
// range of <root>/etc/login.defs, and known to the account database. Nothing otherwise (no login
// manager, nobody logged in, a greeter at the screen, a record that cannot be trusted).
std::optional<uid_t> ActiveSeatUser();

}  // namespace airhop::platform
