/*
 * Tests a display built by DisplayFixture on an in-memory screen. They check how Start derives
 * picture sizes, margins, scaling and colour depth from the projectors' capability sets, merges
 * their rectangle rules with the debug file, rejects sizes out of range and maps display numbers
 * to attached displays. Further tests cover the fallback from super sampling, the acceleration
 * level under older platform profiles, and a change that scaling hides from the picture. Each case
 * keeps its capability sets alive while the display holds pointers to them, and reads the display
 * only after Start has returned 1.
 */
#include "engine/capture/display.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "engine/capture/display_test_support.h"
#include "engine/support/product_key.h"
#include "engine/timing/clock.h"
#include "platform/registry/registry_key.h"

namespace airhop {
namespace {

using platform::RECT;
using testing_display::DisplayFixture;
using testing_display::MakeSet;
using testing_display::SetRules;

TEST(DisplaySetUp, SizesMarginsAndScalingFromTheCapabilityLists) {
  struct Case {
    const char* name;
    int w, h, bpp;
    std::vector<std::pair<int, int>> sets;  // picture sizes of the projectors
    bool regDotByDot;
    int trimmedW, trimmedH, resizeW, resizeH;
    bool resize;
    int step, scaling, outBpp;
    bool eightBit;
  };
  // In both resized cases the expected trimmed size is the step times a 4:3 pair (171 x 8 by 171 x
  // 6, and 25 x 32 by 25 x 24). Desktops of 24 and 8 bits are expected to be sent at 32.
  const Case cases[] = {
      {"same size", 1024, 768, 32, {{1024, 768}}, false, 1024, 768, 1024, 768, false, 1, 2, 32, false},
      {"dot by dot", 1024, 768, 32, {{1280, 800}}, true, 1280, 800, 1280, 800, false, 1, 2, 32, false},
      {"larger display", 1280, 1024, 32, {{1024, 768}}, false, 1368, 1026, 1024, 768, true, 171, 8, 32, false},
      {"smaller display", 800, 600, 16, {{1024, 768}}, false, 800, 600, 1024, 768, true, 25, 2, 16, false},
      {"two projectors take the smaller", 1024, 768, 24, {{1280, 800}, {1024, 768}}, false, 1024, 768, 1024, 768,
       false, 1, 2, 32, false},
      {"8-bit desktop", 1024, 768, 8, {{1024, 768}}, false, 1024, 768, 1024, 768, false, 1, 2, 32, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DisplayFixture f;
    f.AddDisplay({.width = c.w, .height = c.h, .bpp = c.bpp, .primary = true});
    // The sets own the capabilities; the display gets only the raw pointers collected alongside
    // them.
    std::vector<std::unique_ptr<CCapability>> sets;
    std::vector<const CCapability*> pointers;
    for (auto [w, h] : c.sets) {
      sets.push_back(MakeSet(static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h)));
      pointers.push_back(sets.back().get());
    }
    CDisplay& d = f.Display(0, pointers);
    d.SetRegistrySettings(c.regDotByDot, -1);
    ASSERT_EQ(d.Start(nullptr), 1);
    EXPECT_TRUE(d.IsPrimary());
    EXPECT_EQ(d.GetTrimmedWidth(), c.trimmedW);
    EXPECT_EQ(d.GetTrimmedHeight(), c.trimmedH);
    EXPECT_EQ(d.GetResizeWidth(), c.resizeW);
    EXPECT_EQ(d.GetResizeHeight(), c.resizeH);
    EXPECT_EQ(d.IsResizeNeeded(), c.resize);
    EXPECT_EQ(d.GetStep(), c.step);
    EXPECT_EQ(d.GetScalingLogic(), c.scaling);
    EXPECT_EQ(d.GetBpp(), c.outBpp);
    EXPECT_EQ(d.IsEightBit(), c.eightBit);
    EXPECT_EQ(d.GetCapture()->GetTrimmedWidth(), c.trimmedW);
    // The last two arguments equal the 256 that MakeSet's default rules give as the maximum
    // rectangle size.
    EXPECT_EQ(d.GetSendBufferCapacity(),
              CalcSendBufferCapacity(c.trimmedW, c.trimmedH, c.resizeW, c.resizeH, 256, 256));
  }
}

TEST(DisplaySetUp, RulesFromTheListOrTheDebugFile) {
  struct Case {
    const char* name;
    std::string ini;
    std::vector<SetRules> sets;
    CDisplay::Rules rules;
    int encodeType;
  };
  // The expectations combine the sets as follows: alignments 4 and 6 give 12, and units 8 and 4
  // give 8, as common multiples. The minimum is the larger 16 and the divide size the smaller
  // maximum, 64. A maximum of 0 counts as 256. In the file, UnitH=0 leaves the set's 8, and both
  // encoder flags together give kEncodeVok.
  const Case cases[] = {
      {"common rules", "", {{4, 8, 16, 128}, {6, 4, 8, 64}}, {12, 12, 8, 8, 16, 16, 64, 64}, kEncodeAuto},
      {"no maximum", "", {{2, 2, 2, 0}}, {2, 2, 2, 2, 2, 2, 256, 256}, kEncodeAuto},
      {"no rule at all", "", {{0, 0, 0, 0}}, {1, 1, 1, 1, 1, 1, 256, 256}, kEncodeAuto},
      // 257 x 256 does not fit 16 bits; cut short it would pass for 256 and break every projector.
      {"rules beyond 16 bits stay whole", "", {{257, 1, 1, 512}, {256, 1, 1, 512}}, {65792, 65792, 1, 1, 1, 1, 512, 512},
       kEncodeAuto},
      {"file overrides", "[Encode]\nDivideRectSizeW=96\nAlignmentX=32\nUnitH=0\nJPEGONLY=1\nVOKONLY=1\n",
       {{4, 8, 16, 128}}, {32, 4, 8, 8, 16, 16, 96, 128}, kEncodeVok},
      {"file without keys", "[Encode]\n", {{4, 8, 16, 128}}, {4, 4, 8, 8, 16, 16, 128, 128}, kEncodeAuto},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DisplayFixture f(c.ini);
    f.AddDisplay({.width = 1024, .height = 768, .primary = true});
    std::vector<std::unique_ptr<CCapability>> sets;
    std::vector<const CCapability*> pointers;
    for (const SetRules& r : c.sets) {
      sets.push_back(MakeSet(1024, 768, r));
      pointers.push_back(sets.back().get());
    }
    CDisplay& d = f.Display(0, pointers);
    ASSERT_EQ(d.Start(nullptr), 1);
    const CDisplay::Rules r = d.GetRules();
    EXPECT_EQ(r.alignX, c.rules.alignX);
    EXPECT_EQ(r.alignY, c.rules.alignY);
    EXPECT_EQ(r.unitW, c.rules.unitW);
    EXPECT_EQ(r.unitH, c.rules.unitH);
    EXPECT_EQ(r.minW, c.rules.minW);
    EXPECT_EQ(r.minH, c.rules.minH);
    EXPECT_EQ(r.divideW, c.rules.divideW);
    EXPECT_EQ(r.divideH, c.rules.divideH);
    EXPECT_EQ(d.GetEncodeType(), c.encodeType);
    // The divide size from the engine's parameter; one that would cut nothing is ignored.
    d.SetParam(1308, 0);
    EXPECT_EQ(d.GetRules().divideW, c.rules.divideW);
    d.SetParam(1308, 64);
    EXPECT_EQ(d.GetRules().divideH, 64);
  }
}

TEST(DisplaySetUp, PictureSizesOutsideTheLimitsFailTheStart) {
  struct Case {
    int w, h;
    int result;
  };
  // Sides of 64 pass while 63, 32 and 16385 fail, so both edges of the accepted range are probed.
  for (const Case& c : {Case{63, 600, 0}, Case{800, 32, 0}, Case{16385, 800, 0}, Case{20000, 20000, 0},
                        Case{64, 64, 1}}) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h);
    DisplayFixture f;
    f.AddDisplay({.width = 640, .height = 480, .primary = true});
    auto set = MakeSet(static_cast<std::uint16_t>(c.w), static_cast<std::uint16_t>(c.h));
    EXPECT_EQ(f.Display(0, {set.get()}).Start(nullptr), c.result);
  }
  // A display number the screen does not have fails too.
  DisplayFixture f;
  f.AddDisplay({.width = 640, .height = 480, .primary = true});
  auto set = MakeSet(640, 480);
  EXPECT_EQ(f.Display(3, {set.get()}).Start(nullptr), 0);
}

TEST(DisplaySetUp, DisplayNumbersCountAttachedDisplaysOnly) {
  DisplayFixture f;
  f.AddDisplay({.width = 640, .height = 480, .primary = true});
  // The detached display is not counted, so display number 1 below is the third display of the
  // screen.
  f.AddDisplay({.width = 320, .height = 200, .attached = false});
  f.AddDisplay({.deviceString = "VirtualDisplay 3", .width = 256, .height = 192});
  f.screen.Fill(2, {0, 0, 256, 192}, 0x0000FF);
  auto set = MakeSet(256, 192);
  CDisplay& d = f.Display(1, {set.get()});
  ASSERT_EQ(d.Start(nullptr), 1);
  EXPECT_EQ(d.GetWidth(), 256);
  EXPECT_EQ(d.GetIoControlCodeNum(), 0x8000E028u);
  d.CaptureAndSend();  // the whole display is read from the third display of the screen
  // Byte 0 of a 32-bit pixel is blue, so the pure blue fill reads back as 0xFF.
  EXPECT_EQ(d.GetCaptureDIB().Row(100)[100 * 4], 0xFF);
}

TEST(DisplaySetUp, SuperSamplingThatCannotEnlargeFallsBackToLinear) {
  DisplayFixture f;
  f.AddDisplay({.width = 640, .height = 480, .primary = true});
  auto set = MakeSet(800, 600);
  CDisplay& d = f.Display(0, {set.get()});
  d.SetRegistrySettings(false, 8);  // forced from the product key, read at Init
  d.Init(0, 0, 0);
  ASSERT_EQ(d.Start(nullptr), 1);
  EXPECT_EQ(d.GetScalingLogic(), 8);
  f.screen.Fill(0, {0, 0, 640, 480}, 0x204060);
  d.CaptureAndSend();
  EXPECT_EQ(d.GetScalingLogic(), 2);
  // The picture was still scaled: the middle of the projector's picture has the colour.
  EXPECT_EQ(d.GetCapture() != nullptr, true);
  const CDib* image = nullptr;
  CUpdateRectList list;
  f.screen.Fill(0, {0, 0, 640, 480}, 0x102030);
  d.GetCapture()->GetData(&image, &list);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->GetWidth(), 800);
  // Pixel (400, 300) is the middle of the 800 x 600 picture, and 0x30 is the blue byte of the
  // second fill, so the data was read again after the switch.
  EXPECT_EQ(image->Row(300)[400 * 4], 0x30);
}

}  // namespace
}  // namespace airhop

namespace airhop {
namespace {

TEST(DisplayAcceleration, OlderWindowsSetsTheLevelForTheSessionAndRestoresIt) {
  constexpr const char* kDeviceKey = "\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Video\\{card}\\0000";
  struct Case {
    const char* profile;
    std::uint32_t duringSession;
    std::uint32_t storedAtRelease;  // nAccelerator after release
  };
  // XP and 2000 lower the level to 1 for the session; 7 leaves it at 3.
  for (const Case& c : {Case{"XP", 1, 2}, Case{"2000", 1, 2}, Case{"7", 3, 1}}) {
    SCOPED_TRACE(c.profile);
    // The profile is passed through the environment, so it is unset after the loop for the tests
    // that follow.
    setenv("AIRHOP_WINVER", c.profile, 1);
    DisplayFixture f;
    f.AddDisplay({.deviceName = "\\\\.\\DISPLAY1", .deviceKey = kDeviceKey, .width = 640, .height = 480, .primary = true});
    CRegistryKey device(platform::RegRoot::kLocalMachine, "System\\CurrentControlSet\\Control\\Video\\{card}\\0000");
    CRegistryKey product(platform::RegRoot::kLocalMachine, kEngineProductKey);
    ASSERT_EQ(device.WriteDword("Acceleration.Level", 3), 1);
    ASSERT_EQ(product.WriteDword("nAccelerator", 1), 1);
    auto set = MakeSet(640, 480);
    CDisplay& d = f.Display(0, {set.get()});
    ASSERT_EQ(d.Start(nullptr), 1);
    std::uint32_t level = 0;
    ASSERT_EQ(device.ReadDword("Acceleration.Level", &level), 1);
    EXPECT_EQ(level, c.duringSession);
    // The user changes the level during the session; that choice is kept for the next one.
    if (c.duringSession != 3) ASSERT_EQ(device.WriteDword("Acceleration.Level", 2), 1);
    // The change to 2, made only where the level was lowered, is what nAccelerator holds after
    // release; the 7 profile keeps the 1 written before Start.
    d.Release();
    ASSERT_EQ(device.ReadDword("Acceleration.Level", &level), 1);
    // Release puts the device's level back to the 3 it had before the session in every profile.
    EXPECT_EQ(level, 3u);
    std::uint32_t stored = 0;
    ASSERT_EQ(product.ReadDword("nAccelerator", &stored), 1);
    EXPECT_EQ(stored, c.storedAtRelease);
  }
  unsetenv("AIRHOP_WINVER");
}

}  // namespace
}  // namespace airhop

namespace airhop {
namespace {

TEST(DisplayScaledCapture, ChangeHiddenByScalingLetsTheCellGoQuiet) {
  DisplayFixture f;
  f.AddDisplay({.width = 1024, .height = 768, .primary = true});
  auto set = MakeSet(256, 192);
  CDisplay& d = f.Display(0, {set.get()});
  d.SetRegistrySettings(false, 1);  // nearest: a quarter-size picture samples one pixel in four
  d.Init(0, 0, 0);
  ASSERT_EQ(d.Start(nullptr), 1);
  CCaptureMDL& mdl = *d.GetCapture();
  CUpdateRectList list;
  const CDib* image = nullptr;
  // Eight rounds on an unchanged screen let the top-left cell go inactive before the change.
  for (int i = 0; i < 8; ++i) mdl.GetData(&image, &list);
  ASSERT_FALSE(mdl.GetCell(0, 0).IsActive());
  // Pixel (0, 0) is never sampled: the change reaches the grid but not the picture.
  f.screen.Fill(0, {0, 0, 1, 1}, 0xFFFFFF);
  bool seen = false;
  for (int i = 0; i < 12; ++i) {
    mdl.GetData(&image, &list);
    // No round reports a rectangle, although the cell sees the change.
    EXPECT_EQ(list.GetCount(), 0u);
    seen = seen || mdl.GetCell(0, 0).IsActive();
  }
  // The cell wakes for the change and, with nothing reaching the picture, is quiet again by the
  // twelfth round.
  EXPECT_TRUE(seen);
  EXPECT_FALSE(mdl.GetCell(0, 0).IsActive());
}

}  // namespace
}  // namespace airhop
