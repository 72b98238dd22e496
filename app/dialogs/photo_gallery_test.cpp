/*
 * Runs each mode against preset user values. It checks the scores during projection and after
 * Restore, and that calls are refused before Init and after Stop.
 */
#include "app/dialogs/photo_gallery.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/registry/registry_key.h"
#include "tests/support/temp_sysroot.h"

namespace airhop {
namespace {

using G = VistaPhotoGalleryControl;

// Returns nullopt when the value cannot be read, so cases can expect absence as well as a number.
std::optional<std::uint32_t> Score(const char* key) {
  std::uint32_t v = 0;
  if (CRegistryKey(platform::RegRoot::kCurrentUser, key).ReadDwordNoCreate(G::kValue, &v) == 0) return std::nullopt;
  return v;
}

TEST(VistaPhotoGalleryControl, ModesUsersValuesAndWhatIsTakenAway) {
  struct Case {
    int mode;
    std::optional<std::uint32_t> before_gallery, before_live;
    std::optional<std::uint32_t> during_gallery, during_live;
  } cases[] = {
      {0, {}, {}, {}, {}},        // Windows XP: nothing touched
      {600, {}, {}, 137, 137},    // Windows Vista: both keys
      {610, {}, {}, {}, 137},     // Windows 7: only the newer gallery's key
      {600, 4, 137, 4, 137},      // the user's own values, 137 included, stay
  };
  // In the last case the user's 4 and the user's own 137 were not written by Apply, so Restore
  // leaves both.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // Each case has its own temporary root, with XDG_CONFIG_HOME pointed into it and unset
    // afterwards.
    testing::TempSysRoot root;
    ::setenv("XDG_CONFIG_HOME", (root.path() / "config").c_str(), 1);
    if (c.before_gallery) CRegistryKey(platform::RegRoot::kCurrentUser, G::kGalleryKey).WriteDword(G::kValue, *c.before_gallery);
    if (c.before_live) CRegistryKey(platform::RegRoot::kCurrentUser, G::kLiveGalleryKey).WriteDword(G::kValue, *c.before_live);
    G control;
    EXPECT_EQ(control.Apply(), -2);  // not active yet
    EXPECT_EQ(control.Init(c.mode), 0);
    EXPECT_EQ(control.Apply(), 0);
    EXPECT_EQ(Score(G::kGalleryKey), c.during_gallery);
    EXPECT_EQ(Score(G::kLiveGalleryKey), c.during_live);
    EXPECT_EQ(control.Restore(), 0);
    // After Restore each key reads as it did before Apply.
    EXPECT_EQ(Score(G::kGalleryKey), c.before_gallery);
    EXPECT_EQ(Score(G::kLiveGalleryKey), c.before_live);
    control.Stop();
    EXPECT_EQ(control.Restore(), -2);
    ::unsetenv("XDG_CONFIG_HOME");
  }
}

}  // namespace
}  // namespace airhop
