// The bindings of the two wireless LAN libraries, against stand-in libraries.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "app/network/testing/network_fakes.h"
#include "app/network/wireless_lan_vista.h"
#include "app/network/wireless_lan_xp.h"

namespace airhop {
namespace {

namespace fs = std::filesystem;

// A folder of its own, holding a copy of a stand-in under the real library's name.
struct LibraryFolder {
  // mkdtemp fills in the X characters in place, and path copies the result before the pattern
  // array goes away.
  LibraryFolder() {
    char pattern[] = "/tmp/airhop-wlanbind-XXXXXX";
    path = ::mkdtemp(pattern);
  }
  // The error_code form keeps the destructor from throwing when removal fails.
  ~LibraryFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  void Put(const char* standIn, const char* name) const {
    fs::remove(path / name);  // a new file, as an update would bring
    // copy_file with default options fails on an existing file, which is why the old one is
    // removed first.
    fs::copy_file(standIn, path / name);
  }
  bool Loaded(const char* name) const {
    // RTLD_NOLOAD only finds a library that is already loaded; the handle it returns adds a
    // reference, so it is closed again at once.
    void* handle = ::dlopen((path / name).c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) ::dlclose(handle);
    return handle != nullptr;
  }
  fs::path path;
};

// The partial library lacks an export, so loading fails and the library is unloaded. Once the
// complete one replaces it, the same binding loads it, and a second LoadDLL keeps that single
// load.
TEST(CWirelessLanVista, AMissingExportUnloadsTheLibraryAndALaterLoadTriesAgain) {
  LibraryFolder folder;
  folder.Put(FAKE_rvwlv_partial, wlan::kRvwlvLibraryName);
  CWirelessLanVista binding(folder.path);
  EXPECT_EQ(binding.LoadDLL(), 0);
  EXPECT_FALSE(binding.IsLoaded());
  EXPECT_FALSE(folder.Loaded(wlan::kRvwlvLibraryName));
  EXPECT_EQ(binding.Scan("wlan7"), 0) << "nothing bound";

  folder.Put(FAKE_rvwlv_complete, wlan::kRvwlvLibraryName);
  ASSERT_EQ(binding.LoadDLL(), 1);
  EXPECT_EQ(binding.LoadDLL(), 1);  // loaded once
  EXPECT_EQ(binding.Scan("wlan7"), 7) << "the adapter id reaches the library";
}

// With the working directory holding the library, both the default binding and the one given "."
// must fail; the directory is restored before the final check.
TEST(CWirelessLanVista, OnlyAnAbsoluteFolderIsSearchedNeverTheCurrentDirectory) {
  LibraryFolder planted;
  planted.Put(FAKE_rvwlv_complete, wlan::kRvwlvLibraryName);
  const fs::path before = fs::current_path();
  fs::current_path(planted.path);
  CWirelessLanVista ownFolder;  // the test program's folder holds no such library
  CWirelessLanVista relative(".");
  EXPECT_EQ(ownFolder.LoadDLL(), 0);
  EXPECT_EQ(relative.LoadDLL(), 0);
  fs::current_path(before);
  EXPECT_FALSE(planted.Loaded(wlan::kRvwlvLibraryName));
}

TEST(CWirelessLanXP, OpensOnAKnownAdapterLoadsOnceAndUnloadsAtTheLastClose) {
  testing::FakeAdapters adapters;
  adapters.Add(3);
  LibraryFolder folder;
  folder.Put(FAKE_rvwl_complete, wlan::kRvwlLibraryName);
  CWirelessLanXP binding(folder.path, adapters.Source(), &adapters);

  const std::uint8_t removed[6] = {2, 0, 0, 0, 0, 9};
  // A MAC that no fake adapter has opens nothing and loads no library.
  EXPECT_EQ(binding.Open(removed), 0);
  EXPECT_FALSE(folder.Loaded(wlan::kRvwlLibraryName)) << "a removed adapter loads nothing";

  const std::uint8_t mac[6] = {2, 0, 0, 0, 0, 3};
  ASSERT_EQ(binding.Open(mac), 1);
  ASSERT_EQ(binding.Open(mac), 1);
  char ssid[33] = {};
  ASSERT_EQ(binding.GetESSID(ssid, sizeof ssid), 1);
  EXPECT_STREQ(ssid, "wlan3") << "every adapter call names the opened adapter";

  // Watch the library's own counter across the close (holding it keeps it mapped).
  void* watch = ::dlopen((folder.path / wlan::kRvwlLibraryName).c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(watch, nullptr);
  // fake_free_calls is the fake library's own count of its free calls.
  const int* frees = static_cast<const int*>(::dlsym(watch, "fake_free_calls"));
  ASSERT_NE(frees, nullptr);
  binding.Close();
  EXPECT_EQ(*frees, 1) << "the lists are freed when the binding closes";
  EXPECT_FALSE(binding.IsLoaded());
  EXPECT_EQ(binding.GetESSID(ssid, sizeof ssid), 0);
  ::dlclose(watch);
  // Once the watch handle is released the library is gone, so Close dropped the binding's own
  // handle.
  EXPECT_FALSE(folder.Loaded(wlan::kRvwlLibraryName));
}

TEST(CWirelessLanXP, AMissingExportFailsTheOpenAndALaterOpenTriesAgain) {
  testing::FakeAdapters adapters;
  adapters.Add(3);
  LibraryFolder folder;
  folder.Put(FAKE_rvwl_partial, wlan::kRvwlLibraryName);
  CWirelessLanXP binding(folder.path, adapters.Source(), &adapters);
  const std::uint8_t mac[6] = {2, 0, 0, 0, 0, 3};
  EXPECT_EQ(binding.Open(mac), 0);
  EXPECT_FALSE(folder.Loaded(wlan::kRvwlLibraryName));
  // A failed call leaves the output untouched, so mode keeps 7.
  int mode = 7;
  EXPECT_EQ(binding.GetInfrastructureMode(&mode), 0);
  EXPECT_EQ(mode, 7);

  folder.Put(FAKE_rvwl_complete, wlan::kRvwlLibraryName);
  ASSERT_EQ(binding.Open(mac), 1);
  EXPECT_EQ(binding.GetInfrastructureMode(&mode), 1);
  EXPECT_EQ(mode, 0);
  binding.Close();
}

TEST(CWirelessLanXP, NoLibraryInItsFolderMeansTheOpenFails) {
  testing::FakeAdapters adapters;
  adapters.Add(3);
  LibraryFolder empty;
  CWirelessLanXP binding(empty.path, adapters.Source(), &adapters);
  const std::uint8_t mac[6] = {2, 0, 0, 0, 0, 3};
  EXPECT_EQ(binding.Open(mac), 0);
  // A relative folder is refused too.
  CWirelessLanXP relative("relative/folder", adapters.Source(), &adapters);
  EXPECT_EQ(relative.Open(mac), 0);
}

}  // namespace
}  // namespace airhop
