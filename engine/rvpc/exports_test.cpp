// The library's outer shape: exactly the eighteen PCON_ names are exported, and a session that never
// connects can be opened, refused and released, after which the library unloads.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <set>
#include <string>

#include "engine/rvpc/pcon.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_sysroot.h"

namespace {

constexpr std::array<const char*, 18> kExports = {
    "PCON_Init",         "PCON_AddProjector", "PCON_AddProjectorWV", "PCON_SetParam",         "PCON_Connect",
    "PCON_Pause",        "PCON_Play",         "PCON_Stop",           "PCON_PresentationMode", "PCON_Disconnect",
    "PCON_Release",      "PCON_GetWVStatus",  "PCON_GetErrorCode",   "PCON_IsUseAudio",       "PCON_IsEnableAudio",
    "PCON_GetDC",        "PCON_ChangeResolution", "PCON_RefreshScreen"};

std::set<std::string> DynamicSymbols(const char* path) {
  std::set<std::string> out;
  const std::string command = std::string("nm -D --defined-only ") + path;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char type, name[512];
  char line[1024];
  while (std::fgets(line, sizeof line, pipe)) {
    unsigned long long address;
    if (std::sscanf(line, "%llx %c %511s", &address, &type, name) == 3 && (type == 'T' || type == 'W' || type == 'D' ||
                                                                          type == 'B' || type == 'V' || type == 'i'))
      out.insert(name);
  }
  ::pclose(pipe);
  return out;
}

TEST(EngineLibraryTest, ExportsExactlyTheEighteenFunctions) {
  const std::set<std::string> symbols = DynamicSymbols(KVP_RVPC_PATH);
  EXPECT_EQ(symbols, std::set<std::string>(kExports.begin(), kExports.end()));
}

// In a sanitized build: whatever the library or the libraries it brought in still hold once it is
// unloaded is unreachable, so the leak check of the child catches it (pixman's load-time tables did).
extern "C" int __lsan_do_recoverable_leak_check() __attribute__((weak));

TEST(EngineLibraryTest, SessionWithoutCapabilitiesIsRefusedAndTheLibraryUnloads) {
  airhop::testing::TempSysRoot root;
  airhop::testing::ChildProcess child([] {
    void* lib = ::dlopen(KVP_RVPC_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!lib) return 10;
    auto init = reinterpret_cast<PCON_Init_Fn>(::dlsym(lib, "PCON_Init"));
    auto add = reinterpret_cast<PCON_AddProjector_Fn>(::dlsym(lib, "PCON_AddProjector"));
    auto status = reinterpret_cast<PCON_Void_Fn>(::dlsym(lib, "PCON_GetWVStatus"));
    auto stub = reinterpret_cast<PCON_Void_Fn>(::dlsym(lib, "PCON_GetDC"));
    auto release = reinterpret_cast<PCON_Void_Fn>(::dlsym(lib, "PCON_Release"));
    if (!(init && add && status && stub && release)) return 11;
    if (init(nullptr) != 1 || status() != PCON_STATUS_INIT || stub() != 1) return 12;
    if (add(1, 0x0200007F, 0x0100007F, 0, 0, nullptr, nullptr) != 0) return 13;
    if (status() != PCON_STATUS_ENDED) return 14;
    if (release() != 1) return 15;
    if (::dlclose(lib) != 0) return 16;
    // Gone from the process: nothing of it stays loaded.
    if (::dlopen(KVP_RVPC_PATH, RTLD_NOW | RTLD_NOLOAD) != nullptr) return 17;
    if (__lsan_do_recoverable_leak_check != nullptr && __lsan_do_recoverable_leak_check() != 0) return 18;
    return 0;
  });
  EXPECT_EQ(child.Wait(), 0);
}

}  // namespace
