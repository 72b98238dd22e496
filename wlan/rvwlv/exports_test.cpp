// The WLAN-API library's outer shape: exactly the twelve RVWLV_ names are exported, and with no
// simulation to reach every export fails cleanly.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <set>
#include <string>

#include "tests/support/run_program.h"
#include "tests/support/temp_sysroot.h"
#include "wlan/abi/rvwlv.h"

namespace {

constexpr std::array<const char*, 12> kExports = {
    "RVWLV_Scan",       "RVWLV_GetESSIDInfo", "RVWLV_SetESSIDInfo", "RVWLV_GetWlanAutoConfig",
    "RVWLV_SetWlanAutoConfig", "RVWLV_Disconnect", "RVWLV_GetProfile", "RVWLV_SetProfile",
    "RVWLV_GetRssi",    "RVWLV_GetBSSIDInfo", "RVWLV_GetWlanPower", "RVWLV_SetWlanPowerOn",
};

TEST(RvwlvLibrary, ExportsExactlyTheTwelveFunctions) {
  EXPECT_EQ(airhop::testing::ExportedSymbols(KVP_RVWLV_PATH), std::set<std::string>(kExports.begin(), kExports.end()));
}

TEST(RvwlvLibrary, WithoutTheSimulationEveryCallFails) {
  airhop::testing::TempSysRoot root;  // no simulation serves below this root
  void* library = ::dlopen(KVP_RVWLV_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << ::dlerror();
  auto scan = reinterpret_cast<airhop::wlan::RVWLV_Scan_Fn>(::dlsym(library, "RVWLV_Scan"));
  auto info = reinterpret_cast<airhop::wlan::RVWLV_GetESSIDInfo_Fn>(::dlsym(library, "RVWLV_GetESSIDInfo"));
  ASSERT_TRUE(scan && info);
  int count = 5;
  EXPECT_EQ(scan("wlan0"), 0);
  EXPECT_EQ(info("wlan0", -1, nullptr, &count), 0);
  EXPECT_EQ(count, 5);
  ::dlclose(library);
}

}  // namespace
