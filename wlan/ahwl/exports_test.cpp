// The NDIS wireless LAN library's outer shape: exactly the twenty-one RVWL_ names are exported, and
// without the service every adapter call fails cleanly.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "tests/support/run_program.h"
#include "tests/support/temp_sysroot.h"
#include "wlan/abi/rvwl.h"

namespace {

// The names are compared as a set, so their order here does not matter and a name listed twice
// would count only once.
constexpr std::array<const char*, 21> kExports = {
    "RVWL_EnumESSID",          "RVWL_GetESSIDFromIndex",   "RVWL_GetInfrastructureModeFromIndex",
    "RVWL_SetESSID",           "RVWL_GetESSID",            "RVWL_FreeESSIDInfo",
    "RVWL_GetInfrastructureMode", "RVWL_SetInfrastructureMode", "RVWL_IsESSIDScanPossible",
    "RVWL_GetWEPStatus",       "RVWL_SetWEPStatus",        "RVWL_GetPrivacyFromIndex",
    "RVWL_GetBSSID",           "RVWL_SetBSSID",            "RVWL_GetBSSIDFromIndex",
    "RVWL_GetAuthenticationMode", "RVWL_SetAuthenticationMode", "RVWL_GetRSSIFromIndex",
    "RVWL_GetRSSI",            "RVWL_ScanBSSID",           "RVWL_GetBSSIDListEx",
};

TEST(RvwlLibrary, ExportsExactlyTheTwentyOneFunctions) {
  // Both sides are sets: an export missing from the library, or one beyond these twenty-one, fails
  // the test.
  EXPECT_EQ(airhop::testing::ExportedSymbols(KVP_AHWL_PATH), std::set<std::string>(kExports.begin(), kExports.end()));
}

TEST(RvwlLibrary, WithoutTheServiceEveryAdapterCallFails) {
  airhop::testing::TempSysRoot root;  // no service serves below this root
  ::setenv("AIRHOP_WLAN_WAIT_PERCENT", "0", 1);
  // RTLD_NOW resolves every symbol at load, so an unresolved reference fails here rather than at a
  // later call.
  void* library = ::dlopen(KVP_AHWL_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << ::dlerror();
  auto enumerate = reinterpret_cast<airhop::wlan::RVWL_EnumESSID_Fn>(::dlsym(library, "RVWL_EnumESSID"));
  auto possible = reinterpret_cast<airhop::wlan::RVWL_IsESSIDScanPossible_Fn>(::dlsym(library, "RVWL_IsESSIDScanPossible"));
  auto list = reinterpret_cast<airhop::wlan::RVWL_GetBSSIDListEx_Fn>(::dlsym(library, "RVWL_GetBSSIDListEx"));
  ASSERT_TRUE(enumerate && possible && list);
  // -2 is EnumESSID's code for a channel or adapter that does not open; IsESSIDScanPossible and
  // GetBSSIDListEx give -1 for the same failure at their first step.
  EXPECT_EQ(enumerate("wlan0"), -2);
  EXPECT_EQ(possible("wlan0"), -1);
  void* items[1] = {nullptr};
  int count = 0;
  EXPECT_EQ(list("wlan0", items, &count, 1, 100), -1);
  ::dlclose(library);
  ::unsetenv("AIRHOP_WLAN_WAIT_PERCENT");
}

}  // namespace
