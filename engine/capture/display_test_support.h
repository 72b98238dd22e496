// Shared pieces of the display tests: capability sets with chosen sizes and rules, and a display
// on an in-memory screen with its debug file in a fresh system root.
#pragma once

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/capability/capability.h"
#include "engine/capture/display.h"
#include "platform/screen/fake_screen.h"
#include "tests/support/temp_sysroot.h"

namespace airhop::testing_display {

struct SetRules {
  std::uint16_t align = 1, unit = 1, min = 1, max = 256;
};

// An older-platform set (its picture size is its panel) that decodes JPEG under the given rules.
inline std::unique_ptr<CCapability> MakeSet(std::uint16_t width, std::uint16_t height, SetRules rules = {}) {
  auto set = std::make_unique<CCapability>(1, 0, "1.00");
  set->panelResolution().setSize(width, height);
  set->supportRectEncoding().deleteAll();
  set->supportRectEncoding().add(7, 9, rules.align, rules.align, rules.unit, rules.unit, rules.min, rules.min,
                                 rules.max, rules.max, 0, 0);
  set->updateSize();
  return set;
}

class DisplayFixture {
 public:
  // ini: the debug file's text; empty for no file.
  explicit DisplayFixture(const std::string& ini = "") {
    const auto file = root_.path() / "RVCDebug.ini";
    if (!ini.empty()) std::ofstream(file) << ini;
    ini_ = std::make_unique<CDebugIni>(file);
  }
  int AddDisplay(platform::ScreenDisplay d) { return screen.AddDisplay(std::move(d)); }
  // A display for `number` showing `sets`; not started.
  CDisplay& Display(int number, const std::vector<const CCapability*>& sets) {
    display = std::make_unique<CDisplay>();
    display->SetScreenSource(&screen);
    display->SetDebugIni(ini_.get());
    display->Init(number, 0, 0);
    for (const CCapability* set : sets) display->AddProjector(nullptr, set);
    return *display;
  }

  platform::FakeScreen screen;
  std::unique_ptr<CDisplay> display;

 private:
  testing::TempSysRoot root_;
  std::unique_ptr<CDebugIni> ini_;
};

}  // namespace airhop::testing_display
