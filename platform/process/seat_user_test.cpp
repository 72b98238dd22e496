// The user at the screen from the login manager's seat record, and which of its users count as a
// person's account.
#include "platform/process/seat_user.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/core/sysroot.h"
#include "tests/support/temp_sysroot.h"

namespace airhop::platform {
namespace {

namespace fs = std::filesystem;

// As logind writes it, with the active session's lines in the middle.
std::string SeatRecord(const std::string& active_lines) {
  // The line around the active lines include a leading comment and UIDS=, whose value begins like
  // a uid. The key must match exactly at a line's start for the parsers to pass.
  return "# This is private data. Do not parse.\nIS_SEAT0=1\nCAN_MULTI_SESSION=1\nCAN_TTY=1\nCAN_GRAPHICAL=1\n" +
         active_lines + "SESSIONS=3 c1\nUIDS=1000 117\n";
}

// SysRoot::Root() is resolved at each call, so every test creates its TempSysRoot before touching
// the seat file.
fs::path SeatFile() { return SysRoot::Root() / "run/systemd/seats/seat0"; }

// The chmod after writing sets the exact mode whatever the umask left, so a 0666 case really is
// writable by group and others.
void WriteSeat(const std::string& text, mode_t mode = 0644) {
  fs::create_directories(SeatFile().parent_path());
  std::ofstream(SeatFile()) << text;
  ::chmod(SeatFile().c_str(), mode);
}

TEST(ReadActiveSeatUid, TakesOnlyOnePlainUidFromATrustedRecord) {
  airhop::testing::TempSysRoot root;
  struct Case {
    const char* what;
    std::optional<std::string> record;  // none: no record at all
    mode_t mode;
    std::optional<uid_t> uid;
  };
  // Root's session still reads as 0, because refusing root is ActiveSeatUser's job. 4294967295 is
  // (uid_t)-1 and 99999999999 has eleven digits: these are the two bounds ParseUid enforces.
  const Case cases[] = {
      {"an active session", SeatRecord("ACTIVE=3\nACTIVE_UID=1000\n"), 0644, 1000},
      {"root's session", SeatRecord("ACTIVE=c2\nACTIVE_UID=0\n"), 0644, 0},
      {"no record (no login manager)", std::nullopt, 0644, std::nullopt},
      {"no active session", SeatRecord(""), 0644, std::nullopt},
      {"an empty record", std::string(), 0644, std::nullopt},
      {"a name, not a uid", SeatRecord("ACTIVE_UID=alice\n"), 0644, std::nullopt},
      {"a uid with more after it", SeatRecord("ACTIVE_UID=1000 0\n"), 0644, std::nullopt},
      {"a signed uid", SeatRecord("ACTIVE_UID=-1\n"), 0644, std::nullopt},
      {"no uid's value", SeatRecord("ACTIVE_UID=4294967295\n"), 0644, std::nullopt},
      {"past any uid", SeatRecord("ACTIVE_UID=99999999999\n"), 0644, std::nullopt},
      {"an empty value", SeatRecord("ACTIVE_UID=\n"), 0644, std::nullopt},
      {"the key twice", SeatRecord("ACTIVE_UID=1000\nACTIVE_UID=1001\n"), 0644, std::nullopt},
      {"a record others may write", SeatRecord("ACTIVE_UID=1000\n"), 0666, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The previous case's file is removed first so a case without a record really has none.
    fs::remove(SeatFile());
    if (c.record) WriteSeat(*c.record, c.mode);
    EXPECT_EQ(ReadActiveSeatUid(SeatFile()), c.uid);
  }
}

TEST(ReadActiveSeatUid, ALinkInThePlaceOfTheRecordIsNotFollowed) {
  airhop::testing::TempSysRoot root;
  const fs::path elsewhere = root.path() / "elsewhere";
  std::ofstream(elsewhere) << SeatRecord("ACTIVE_UID=1000\n");
  fs::create_directories(SeatFile().parent_path());
  fs::create_symlink(elsewhere, SeatFile());
  // The link's target would give 1000 if it were read, so nothing can only come from the link
  // being refused.
  EXPECT_EQ(ReadActiveSeatUid(SeatFile()), std::nullopt);
}

TEST(ReadLoginRange, TakesTheDefinitionsOrTheDefaults) {
  airhop::testing::TempSysRoot root;
  const fs::path defs = root.path() / "login.defs";
  struct Case {
    const char* what;
    std::optional<std::string> text;
    uid_t first, last;
  };
  // "UID_MAX 0x10" fails because from_chars stops at 'x', leaving text after the digits. UID_MIN 0
  // and the backwards range each fall back to both defaults.
  const Case cases[] = {
      {"no file", std::nullopt, 1000, 60000},
      {"both set, among others", "# comment\nMAIL_DIR /var/mail\nUID_MIN\t\t\t 500\nUID_MAX\t\t\t 30000\nSYS_UID_MIN 100\n",
       500, 30000},
      {"only the first", "UID_MIN 2000\n", 2000, 60000},
      {"commented out", "#UID_MIN 2000\n", 1000, 60000},
      {"unreadable values", "UID_MIN lots\nUID_MAX 0x10\n", 1000, 60000},
      {"a range that admits root", "UID_MIN 0\n", 1000, 60000},
      {"an empty range", "UID_MIN 5000\nUID_MAX 4000\n", 1000, 60000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(defs);
    // With no file the stream reads nothing, and empty text gives the defaults.
    if (c.text) std::ofstream(defs) << *c.text;
    const LoginRange range = ReadLoginRange(defs);
    EXPECT_EQ(range.first, c.first);
    EXPECT_EQ(range.last, c.last);
  }
}

// Accounts every Debian system has: root (0), daemon (1) and nobody (65534); uid 4700 has none.
TEST(ActiveSeatUser, IsAPersonsAccountOrNothing) {
  airhop::testing::TempSysRoot root;
  const fs::path defs = root.path() / "etc/login.defs";
  fs::create_directories(defs.parent_path());
  struct Case {
    const char* what;
    std::optional<std::string> login_defs;
    std::string active;
    std::optional<uid_t> user;
  };
  // A range wide enough to hold nobody, so that each refusal below has one reason only.
  const std::string wide = "UID_MIN 1\nUID_MAX 65534\n";
  // With the defaults (1000..60000), uid 1 lies below the range and 65534 above it. With the wide
  // range, 65534 passes and 4700 fails only at the account lookup. "UID_MIN 1" leaves UID_MAX at
  // 60000, and root is refused by the uid 0 check alone.
  const Case cases[] = {
      {"an account inside the login range", wide, "ACTIVE_UID=65534\n", 65534},
      {"root at the screen", "UID_MIN 1\n", "ACTIVE_UID=0\n", std::nullopt},
      {"a system account (a greeter's)", std::nullopt, "ACTIVE_UID=1\n", std::nullopt},
      {"above the login range", std::nullopt, "ACTIVE_UID=65534\n", std::nullopt},
      {"a uid without an account", wide, "ACTIVE_UID=4700\n", std::nullopt},
      {"nobody active", wide, "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(defs);
    if (c.login_defs) std::ofstream(defs) << *c.login_defs;
    // An empty active string leaves out the ACTIVE= line too, which is how a seat with no session
    // looks. Otherwise an ACTIVE line precedes the uid line.
    WriteSeat(SeatRecord(c.active.empty() ? "" : "ACTIVE=2\n" + c.active));
    EXPECT_EQ(ActiveSeatUser(), c.user);
  }
  // With the record gone and a range that admits 65534, the missing record is the only reason left
  // for nothing.
  fs::remove(SeatFile());
  std::ofstream(defs) << wide;
  EXPECT_EQ(ActiveSeatUser(), std::nullopt) << "without a login manager's record";
}

}  // namespace
}  // namespace airhop::platform
