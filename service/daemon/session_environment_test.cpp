// What passes from the user's service manager to the programs the service starts in the session.
#include "service/daemon/session_environment.h"

#include <gtest/gtest.h>

namespace airhop::service {
namespace {

using Entries = std::vector<std::string>;

// Table tests for the two pure functions: ParseManagerEnvironment on realistic, quoted, hostile,
// malformed and truncated systemctl output, and SessionEnvironment's choice between the manager's
// display and the installed one.
TEST(ParseManagerEnvironment, TakesTheSessionsVariablesAndNothingElse) {
  struct Case {
    const char* what;
    std::string output;
    Entries expected;
  };
  // 5000 characters exceed the 4096 limit, so this line is dropped while its neighbours in that
  // case are kept.
  const std::string overlong = "XDG_CURRENT_DESKTOP=" + std::string(5000, 'G') + "\n";
  // Holds an embedded NUL, so its case builds the string with an explicit length instead of
  // stopping at the first NUL; the DISPLAY=a\0b line exercises the unquoted NUL rule.
  static constexpr char kGarbage[] = "no equals sign\n=:1\nDISPLAY\n\n\x01\xff=\x02\nDISPLAY=a\0b\n";
  // In the quoted case \x41 and octal \101 both decode to A; in the not-whole case an escaped
  // closing quote leaves no closing quote, and \x with no digit fails.
  const Case cases[] = {
      {"a GNOME Wayland session as systemctl prints it",
       "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus\nDISPLAY=:0\nHOME=/home/ann\nLANG=de_DE.UTF-8\n"
       "PATH=/usr/local/bin:/usr/bin\nWAYLAND_DISPLAY=wayland-0\nXAUTHORITY=/run/user/1000/.mutter-Xwaylandauth.R1X2Z2\n"
       "XDG_CURRENT_DESKTOP=GNOME\nXDG_SESSION_DESKTOP=gnome\nXDG_SESSION_TYPE=wayland\n",
       {"DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus", "DISPLAY=:0", "WAYLAND_DISPLAY=wayland-0",
        "XAUTHORITY=/run/user/1000/.mutter-Xwaylandauth.R1X2Z2", "XDG_CURRENT_DESKTOP=GNOME", "XDG_SESSION_DESKTOP=gnome",
        "XDG_SESSION_TYPE=wayland"}},
      {"values systemctl quoted", "XAUTHORITY=$'/home/ann/my auth'\nXDG_CURRENT_DESKTOP=$'a\\'b\\\\c\\td\\x41\\101\\n'\n",
       {"XAUTHORITY=/home/ann/my auth", "XDG_CURRENT_DESKTOP=a'b\\c\tdAA\n"}},
      {"names not on the list, or spelled otherwise",
       "LD_PRELOAD=/tmp/evil.so\nPATH=/opt/evil\ndisplay=:3\nDISPLAYX=:4\n DISPLAY=:5\nXDG_RUNTIME_DIR=/tmp\n", {}},
      {"quoted values that are not whole",
       "DISPLAY=$':1\nDISPLAY=$':1'x\nDISPLAY=$'\\q'\nDISPLAY=$'a\\000b'\nDISPLAY=$'\\'\nDISPLAY=$'\\x'\n", {}},
      {"garbage", std::string(kGarbage, sizeof kGarbage - 1), {}},
      {"an empty value", "DISPLAY=\nWAYLAND_DISPLAY=$''\n", {}},
      {"nothing", "", {}},
      {"an overlong line among whole ones", "DISPLAY=:1\n" + overlong + "XDG_SESSION_TYPE=x11\n",
       {"DISPLAY=:1", "XDG_SESSION_TYPE=x11"}},
      {"a line cut off before its end", "DISPLAY=:1\nWAYLAND_DISPLAY=wayl", {"DISPLAY=:1"}},
      {"a name given twice", "DISPLAY=:1\nDISPLAY=:2\n", {"DISPLAY=:2"}},
  };
  // Each case runs on its own, and the description names the failing one.
  for (const Case& c : cases) EXPECT_EQ(ParseManagerEnvironment(c.output), c.expected) << c.what;
}

// A DISPLAY or WAYLAND_DISPLAY from the manager suppresses the installed fallback; otherwise the
// installed display is inserted first.
TEST(SessionEnvironment, TheManagersDisplayTakesThePlaceOfTheInstalledOne) {
  struct Case {
    const char* what;
    Entries manager;
    std::string installed;
    Entries expected;
  };
  const Case cases[] = {
      {"the manager's X display", {"DISPLAY=:1", "XAUTHORITY=/a"}, ":0", {"DISPLAY=:1", "XAUTHORITY=/a"}},
      {"a Wayland socket alone", {"WAYLAND_DISPLAY=wayland-0"}, ":0", {"WAYLAND_DISPLAY=wayland-0"}},
      {"no display from the manager", {"XDG_SESSION_TYPE=x11"}, ":0", {"DISPLAY=:0", "XDG_SESSION_TYPE=x11"}},
      {"no manager", {}, ":0", {"DISPLAY=:0"}},
      {"no manager, nothing installed", {}, "", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(SessionEnvironment(c.manager, c.installed), c.expected) << c.what;
}

}  // namespace
}  // namespace airhop::service
