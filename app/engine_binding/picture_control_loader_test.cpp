#include "app/engine_binding/picture_control_loader.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/process/program_folder.h"
#include "platform/process/spawn.h"
#include "platform/ui/scripted_gui_thread.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_sysroot.h"

namespace airhop {
namespace {

namespace fs = std::filesystem;

bool MappedInThisProcess(const std::string& needle) {
  std::ifstream maps("/proc/self/maps");
  std::stringstream all;
  all << maps.rdbuf();
  return all.str().find(needle) != std::string::npos;
}

// Puts `library` into `folder` as KVP_RVPC.so by rename, as an update replaces a file: a library that
// was mapped from the old file is never overwritten in place.
void PlaceAsEngine(const fs::path& library, const fs::path& folder) {
  fs::copy_file(library, folder / "next.so", fs::copy_options::overwrite_existing);
  fs::rename(folder / "next.so", folder / CPictureControlLoader::kLibraryName);
}

void ExpectEveryWrapperAnswersZero(CPictureControlLoader& loader) {
  const unsigned char key[8] = {};
  EXPECT_EQ(loader.PCON_AddProjector(1, 2, 3, 0, 0, key, nullptr), 0);
  EXPECT_EQ(loader.PCON_Init(nullptr), 0);
  EXPECT_EQ(loader.PCON_Connect(), 0);
  EXPECT_EQ(loader.PCON_SetParam(1001, 5), 0);
  EXPECT_EQ(loader.PCON_Pause(0), 0);
  EXPECT_EQ(loader.PCON_Stop(0), 0);
  EXPECT_EQ(loader.PCON_Play(0), 0);
  EXPECT_EQ(loader.PCON_PresentationMode(0), 0);
  EXPECT_EQ(loader.PCON_GetWVStatus(), 0);
  EXPECT_EQ(loader.PCON_IsUseAudio(), 0);
  EXPECT_EQ(loader.PCON_IsEnableAudio(), 0);
  loader.PCON_Disconnect(1);
  loader.PCON_Release();
}

// A library that lacks one function is refused with nothing bound; once the complete library is put
// in its place, the next Load tries again and binds every function.
TEST(PictureControlLoader, IncompleteLibraryIsRefusedAndTheNextLoadTriesAgain) {
  airhop::testing::TempSysRoot dir;
  PlaceAsEngine(FAKE_RVPC_PARTIAL, dir.path());
  CPictureControlLoader loader;
  EXPECT_EQ(loader.Load(dir.path()), 0);
  EXPECT_FALSE(loader.IsLoaded());
  ExpectEveryWrapperAnswersZero(loader);
  EXPECT_FALSE(MappedInThisProcess((dir.path() / CPictureControlLoader::kLibraryName).string()));

  PlaceAsEngine(FAKE_RVPC_COMPLETE, dir.path());
  ASSERT_EQ(loader.Load(dir.path()), 1);
  EXPECT_EQ(loader.Load(dir.path()), 1);  // already loaded
  const unsigned char key[8] = {};
  EXPECT_EQ(loader.PCON_AddProjector(1, 2, 3, 4, 2, key, nullptr), 1 + 4 + 2 + 100);
  EXPECT_EQ(loader.PCON_SetParam(1001, 5), 1006);
  EXPECT_EQ(loader.PCON_Connect(), 11);
  EXPECT_EQ(loader.PCON_Pause(1), 21);
  EXPECT_EQ(loader.PCON_Play(1), 31);
  EXPECT_EQ(loader.PCON_Stop(1), 41);
  EXPECT_EQ(loader.PCON_PresentationMode(1), 51);
  EXPECT_EQ(loader.PCON_GetWVStatus(), 2);
  EXPECT_EQ(loader.PCON_IsUseAudio(), 61);
  EXPECT_EQ(loader.PCON_IsEnableAudio(), 62);
  loader.Unload();
  EXPECT_FALSE(loader.IsLoaded());
  ExpectEveryWrapperAnswersZero(loader);
}

TEST(PictureControlLoader, MissingLibraryOrRelativeFolderLoadsNothing) {
  airhop::testing::TempSysRoot dir;
  CPictureControlLoader loader;
  EXPECT_EQ(loader.Load(dir.path()), 0);
  EXPECT_EQ(loader.Load(fs::path("relative")), 0);
  EXPECT_EQ(loader.Load(fs::path()), 0);
}

// The real engine: loaded from its absolute folder, started with a GUI thread's window, released and
// unloaded; afterwards every wrapper answers 0 and nothing of the library is left in the process.
TEST(PictureControlLoader, RealEngineLoadsInitsReleasesAndIsGone) {
  airhop::testing::TempSysRoot root;
  const fs::path bin = airhop::testing::BinDir();
  ASSERT_TRUE(fs::exists(bin / CPictureControlLoader::kLibraryName)) << bin;
  airhop::testing::ChildProcess child([&] {
    ui::ScriptedGuiThread gui;
    ui::Window window = gui.CreateWindow([](std::uint32_t, std::uintptr_t, std::intptr_t) { return std::intptr_t{0}; });
    CPictureControlLoader loader;
    if (loader.Load(bin) != 1) return 10;
    if (!MappedInThisProcess(CPictureControlLoader::kLibraryName)) return 11;
    if (loader.PCON_Init(&window.target()) != 1) return 12;
    if (loader.PCON_GetWVStatus() != PCON_STATUS_INIT) return 13;
    loader.PCON_Release();
    loader.Unload();
    const unsigned char key[8] = {};
    if (loader.PCON_GetWVStatus() != 0 || loader.PCON_Init(&window.target()) != 0 || loader.PCON_Connect() != 0 ||
        loader.PCON_SetParam(1001, 1) != 0 || loader.PCON_Pause(0) != 0 || loader.PCON_Play(0) != 0 ||
        loader.PCON_Stop(0) != 0 || loader.PCON_PresentationMode(0) != 0 || loader.PCON_IsUseAudio() != 0 ||
        loader.PCON_IsEnableAudio() != 0 || loader.PCON_AddProjector(1, 1, 1, 0, 0, key, nullptr) != 0)
      return 14;
    if (MappedInThisProcess(CPictureControlLoader::kLibraryName)) return 15;
    return 0;
  });
  EXPECT_EQ(child.Wait(), 0);
}

// Run as a separate program (below) with an engine library in its current directory and on
// LD_LIBRARY_PATH, neither of which it may load.
TEST(PictureControlLoaderChild, NeverLoadsFromCurrentDirectoryOrLibraryPath) {
  const char* planted = ::getenv("AIRHOP_PLANTED_ENGINE_DIR");
  if (planted == nullptr) GTEST_SKIP() << "runs only inside NeverLoadsFromTheCurrentDirectoryOrTheLibraryPath";
  ASSERT_FALSE(fs::exists(platform::ProgramFolder() / CPictureControlLoader::kLibraryName));
  CPictureControlLoader loader;
  EXPECT_EQ(loader.Load(), 0);
  EXPECT_EQ(loader.Load(fs::path(".")), 0);
  EXPECT_EQ(loader.Load(fs::path("planted")), 0);
  EXPECT_FALSE(MappedInThisProcess(planted));
  EXPECT_EQ(loader.PCON_IsEnableAudio(), 0);
  if (!::testing::Test::HasFailure()) std::ofstream(fs::path(planted) / "child-passed") << "ok";
}

TEST(PictureControlLoader, NeverLoadsFromTheCurrentDirectoryOrTheLibraryPath) {
  airhop::testing::TempSysRoot dir;
  fs::create_directory(dir.path() / "planted");
  PlaceAsEngine(FAKE_RVPC_COMPLETE, dir.path());
  PlaceAsEngine(FAKE_RVPC_COMPLETE, dir.path() / "planted");
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    if (std::string(*e).rfind("LD_LIBRARY_PATH=", 0) != 0) env.emplace_back(*e);
  }
  env.push_back("LD_LIBRARY_PATH=" + dir.path().string());
  env.push_back("AIRHOP_PLANTED_ENGINE_DIR=" + dir.path().string());
  auto child = platform::SpawnedProcess::Spawn(
      {.program = fs::canonical("/proc/self/exe"),
       .arguments = {"--gtest_filter=PictureControlLoaderChild.NeverLoadsFromCurrentDirectoryOrLibraryPath"},
       .environment = env,
       .working_directory = dir.path()});
  ASSERT_TRUE(child);
  const auto status = child->Wait();
  EXPECT_EQ(status.kind, platform::ExitStatus::Kind::kExited);
  EXPECT_EQ(status.code, 0);
  EXPECT_TRUE(fs::exists(dir.path() / "child-passed"));  // the child's case ran, and passed
}

}  // namespace
}  // namespace airhop
