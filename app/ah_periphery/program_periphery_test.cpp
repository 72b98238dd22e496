// The periphery in the session script: CAHApp on the scripted GUI thread against a recording
// manager, with the real firewall handling (the built helper, run by a recording elevator, on the
// firewall model), the layered picture on a scripted dialog toolkit and the photo-gallery setting.
#include "app/ah_periphery/program_periphery.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <optional>

#include "app/ah/ah_app.h"
#include "app/ah/testing/app_harness.h"
#include "app/accessory/usb_accessory.h"
#include "app/ah/testing/fixtures.h"
#include "app/dialogs/photo_gallery.h"
#include "app/dialogs/testing/scripted_dialog_toolkit.h"
#include "app/settings/product_keys.h"
#include "app/update/update_check.h"
#include "outside/firewall/firewall_fixture.h"
#include "outside/firewall/firewall_model.h"
#include "platform/process/testing/stub_elevator.h"
#include "platform/devices/device_watch.h"
#include "platform/registry/registry_key.h"
#include "platform/ui/ui_types.h"
#include "service/client/fake_ahsa.h"
#include "tests/support/temp_sysroot.h"

namespace airhop {
namespace {

namespace fs = std::filesystem;
using outside::FirewallModel;
using outside::FirewallState;
using testing::AppHarness;
using testing::RecordingManager;

std::string T(int id) {
  static const CLanguageTable table = [] {
    CLanguageTable t;
    t.LoadDefaultTable();
    return t;
  }();
  return table.Text(id);
}

std::optional<std::uint32_t> GalleryScore() {
  std::uint32_t v = 0;
  const CRegistryKey key(platform::RegRoot::kCurrentUser, VistaPhotoGalleryControl::kLiveGalleryKey);
  if (key.ReadDwordNoCreate(VistaPhotoGalleryControl::kValue, &v) == 0) return std::nullopt;
  return v;
}

FirewallState Model() {
  FirewallState state;
  EXPECT_TRUE(FirewallModel::Load(&state));
  return state;
}

class ProgramPeripheryTest : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("AIRHOP_WINVER", "7", 1); }
  void TearDown() override { ::unsetenv("AIRHOP_WINVER"); }

  // A harness whose program runs with a fresh periphery, bound as soon as the program exists. The
  // harness of an earlier run must be gone.
  AppHarness::Options Options(std::vector<int> answers, platform::WinVersion version = platform::WinVersion::k7) {
    dialogs_.reset();
    periphery_ = std::make_unique<ProgramPeriphery>(ProgramPeriphery::Options{.elevator = &elevator_});
    AppHarness::Options options;
    options.os = OsProfile{version};
    options.periphery = periphery_.get();
    options.answers = std::move(answers);
    options.created = [this](CAHApp& app) {
      dialogs_.emplace(app.gui());
      if (script_dialogs_) script_dialogs_(*dialogs_);
      periphery_->Bind(app, *dialogs_);
    };
    return options;
  }
  // The installation folder of the harness: the helper and the firewall libraries.
  static void Install(AppHarness& h) {
    fs::copy_file(testing::BinDir() / "KVP_AHFWV", h.programFolder() / "KVP_AHFWV");
    ASSERT_TRUE(outside::fixture::PlaceLibraries(testing::BinDir(), h.programFolder(), true, true));
  }
  std::vector<std::string> HelperFlags() const {
    std::vector<std::string> flags;
    for (const auto& call : elevator_.calls()) {
      flags.insert(flags.end(), call.arguments.begin(), call.arguments.end());
    }
    return flags;
  }
  bool Asked(AppHarness& h, int id) {
    for (const auto& shown : h.toolkit().shown()) {
      if (shown.box.text.find(T(id)) != std::string::npos) return true;
    }
    return false;
  }

  platform::testing::StubElevator elevator_;
  std::unique_ptr<ProgramPeriphery> periphery_;
  std::optional<testing::ScriptedDialogToolkit> dialogs_;
  std::function<void(testing::ScriptedDialogToolkit&)> script_dialogs_;  // queues its answers
};

// Yes to the firewall question: the helper opens the firewall for the session, the connection
// picture shows while the gallery's score is set, and the end blocks again what the helper opened,
// takes the score away and shows the end picture; the program's exception stays.
TEST_F(ProgramPeripheryTest, ASessionOpensTheFirewallShowsThePictureAndTheEndUndoesWhatItChanged) {
  RecordingManager manager;
  manager.SetAdapters({testing::Adapter("eth0", false)});
  manager.SetAnswers({testing::Projector("PJ1", "192.0.2.10", 1)});
  AppHarness h(manager, Options({ui::IDYES}));
  Install(h);
  const FirewallState before = outside::fixture::BlockingProgram();
  ASSERT_TRUE(FirewallModel::Store(before));

  h.Start();
  ASSERT_TRUE(h.WaitFor([&] { return h.app().m_nThreadState.load() == kThreadConnected && h.app().m_nStage.load() == 3; }));
  EXPECT_TRUE(Asked(h, 65));
  EXPECT_FALSE(Asked(h, 55));
  EXPECT_EQ(HelperFlags(), std::vector<std::string>{"-set"});
  EXPECT_FALSE(Model().private_profile.block_all_inbound);
  EXPECT_EQ(GalleryScore(), std::optional<std::uint32_t>(VistaPhotoGalleryControl::kScore));
  ASSERT_TRUE(h.OnGui([&] { return !dialogs_->layered().empty() && !dialogs_->layered().back()->steps.empty(); }));

  h.RemoveKey();
  ASSERT_TRUE(h.Finish());
  EXPECT_EQ(HelperFlags(), (std::vector<std::string>{"-set", "-block_all"}));
  FirewallState expected = before;
  expected.rules.push_back({outside::kAllProfiles, true, (h.programFolder() / "KVP_AH").string(),
                            "TARVO Airhop Connection Ver.1.26"});
  EXPECT_EQ(FirewallModel::Format(Model()), FirewallModel::Format(expected));
  EXPECT_EQ(GalleryScore(), std::nullopt);
}

// No to the question: nothing is opened, asked once for the whole run, and nothing undone.
TEST_F(ProgramPeripheryTest, NoToTheQuestionOpensNothing) {
  RecordingManager manager;
  manager.SetAdapters({testing::Adapter("eth0", false)});
  manager.SetAnswers({testing::Projector("PJ1", "192.0.2.10", 1)});
  AppHarness h(manager, Options({ui::IDNO}));
  Install(h);
  ASSERT_TRUE(FirewallModel::Store(outside::fixture::BlockingProgram()));
  h.Start();
  ASSERT_TRUE(h.WaitFor([&] { return h.app().m_nThreadState.load() == kThreadConnected; }));
  EXPECT_TRUE(Asked(h, 65));
  h.RemoveKey();
  ASSERT_TRUE(h.Finish());
  EXPECT_TRUE(elevator_.calls().empty());
  EXPECT_EQ(FirewallModel::Format(Model()), FirewallModel::Format(outside::fixture::BlockingProgram()));
}

// The remote-control accessory: while it is plugged in the projectors' key presses are refused; once
// it is gone, the next device change lets them through again.
TEST_F(ProgramPeripheryTest, TheAccessoryRefusesProjectorKeysUntilADeviceChangeFindsItGone) {
  RecordingManager manager;
  manager.SetAdapters({testing::Adapter("eth0", false)});
  manager.SetAnswers({testing::Projector("PJ1", "192.0.2.10", 1)});
  AppHarness h(manager, Options({}));
  const fs::path device = h.root() / "sys/devices/pci0000:00/usb1/1-2";
  fs::create_directories(device);
  fs::create_directories(h.root() / "sys/bus/usb/devices");
  char id[8];
  std::snprintf(id, sizeof id, "%04x\n", kAccessoryVendorId);
  std::ofstream(device / "idVendor") << id;
  std::snprintf(id, sizeof id, "%04x\n", kAccessoryProductId);
  std::ofstream(device / "idProduct") << id;
  fs::create_directory_symlink(device, h.root() / "sys/bus/usb/devices/1-2");

  h.Start();
  ASSERT_TRUE(h.WaitFor([&] { return manager.Called("SetAccessoryState"); }));
  EXPECT_EQ(manager.Count("SetAccessoryState(0)"), 1);  // refused

  // A device change while it is still plugged in: checked again, still refused.
  const NotifyTarget dialog = h.OnGui([&] { return h.app().dialog().target(); });
  platform::PostTo(&dialog, platform::kWmDeviceChange, platform::kDbtDevNodesChanged, 0);
  ASSERT_TRUE(h.WaitFor([&] { return manager.Count("SetAccessoryState") == 2; }));
  EXPECT_EQ(manager.Count("SetAccessoryState(0)"), 2);

  fs::remove_all(device);
  fs::remove(h.root() / "sys/bus/usb/devices/1-2");
  platform::PostTo(&dialog, platform::kWmDeviceChange, platform::kDbtDevNodesChanged, 0);
  ASSERT_TRUE(h.WaitFor([&] { return manager.Called("SetAccessoryState(1)"); }));
  h.RemoveKey();
  ASSERT_TRUE(h.Finish());
}

// The desktop session ends while the firewall is open (Windows Vista): the program keeps what the
// helper opened in "FWBackupRecovery" and leaves the firewall open; the next run's end blocks it
// again and deletes the record.
TEST_F(ProgramPeripheryTest, AnEndedDesktopSessionLeavesTheFirewallsRestoreToTheNextRun) {
  ::setenv("AIRHOP_WINVER", "Vista", 1);
  FakeAHSAService service;
  service.Install();
  service.SetServiceActive("MpsSvc", true);
  auto oneProjector = [](RecordingManager& m) {
    m.SetAdapters({testing::Adapter("eth0", false)});
    m.SetAnswers({testing::Projector("PJ1", "192.0.2.10", 1)});
  };
  const CRegistryKey product(platform::RegRoot::kLocalMachine, kProductKeyPath);
  std::string model;  // the firewall as the first run leaves it, its program's folder marked
  std::uint32_t saved = 0;
  {
    RecordingManager manager;
    oneProjector(manager);
    AppHarness h(manager, Options({ui::IDYES}, platform::WinVersion::kVista));
    Install(h);
    ASSERT_TRUE(FirewallModel::Store(outside::fixture::BlockingProgram()));
    h.Start();
    ASSERT_TRUE(h.WaitFor([&] { return h.app().m_nThreadState.load() == kThreadConnected; }));
    ASSERT_EQ(HelperFlags(), std::vector<std::string>{"-set"});
    h.app().PostEndSession();
    ASSERT_TRUE(h.Finish());
    EXPECT_EQ(HelperFlags(), std::vector<std::string>{"-set"});
    EXPECT_FALSE(Model().private_profile.block_all_inbound);
    ASSERT_EQ(product.ReadDword(regvalue::kFWBackupRecovery, &saved), 1);
    EXPECT_EQ(saved, 1u);
    model = FirewallModel::Format(Model());
    const std::string folder = h.programFolder().string();
    for (auto at = model.find(folder); at != std::string::npos; at = model.find(folder)) model.replace(at, folder.size(), "@");
  }
  // The next run, on the same firewall and registry.
  RecordingManager manager;
  oneProjector(manager);
  AppHarness h(manager, Options({}, platform::WinVersion::kVista));
  Install(h);
  for (auto at = model.find('@'); at != std::string::npos; at = model.find('@')) {
    model.replace(at, 1, h.programFolder().string());
  }
  FirewallState open;
  ASSERT_TRUE(FirewallModel::Parse(model, &open));
  ASSERT_TRUE(FirewallModel::Store(open));
  ASSERT_EQ(product.WriteDword(regvalue::kFWBackupRecovery, saved), 1);
  h.Start();
  ASSERT_TRUE(h.WaitFor([&] { return h.app().m_nThreadState.load() == kThreadConnected; }));
  h.RemoveKey();
  ASSERT_TRUE(h.Finish());
  EXPECT_FALSE(Asked(h, 65));  // open already
  EXPECT_EQ(HelperFlags(), (std::vector<std::string>{"-set", "-block"}));
  EXPECT_TRUE(Model().private_profile.block_all_inbound);
  EXPECT_TRUE(Model().RuleAllows((h.programFolder() / "KVP_AH").string(), outside::kProfilePrivate));
  EXPECT_EQ(product.ValueExists(regvalue::kFWBackupRecovery), 0);
}

// The key carries a newer version: the offer shows at start-up and Continue ends the program, which
// lets go of its instance mutex for the key's launcher, started with "/update"; nothing is searched.
TEST_F(ProgramPeripheryTest, ANewerVersionOnTheKeyIsOfferedAndContinueHandsOverToTheKeysLauncher) {
  RecordingManager manager;
  manager.SetAdapters({testing::Adapter("eth0", false)});
  script_dialogs_ = [](testing::ScriptedDialogToolkit& dialogs) { dialogs.QueueOldVersion(ui::IDOK); };
  AppHarness h(manager, Options({}));
  const fs::path apps = h.keyFolder() / "System/Apps/FBB21584-A891-4030-A5C1-D979AEB6CBC5";
  fs::create_directories(apps);
  fs::copy_file(RECORDING_LAUNCHER, apps / kKeyLauncher);
  std::ofstream(apps / "Data.cab") << "cab";
  const char version[4] = {126, 0, 0, 0};
  std::ofstream(apps / "AHVer", std::ios::binary).write(version, 4);
  const char sub[4] = {0, 0, 0, 0};
  std::ofstream(apps / "AHSubVer", std::ios::binary).write(sub, 4);
  ASSERT_EQ(CRegistryKey(platform::RegRoot::kLocalMachine, kProductParentKeyPath).WriteDword("Version", 100), 1);

  h.Start();
  ASSERT_TRUE(h.Finish());
  ASSERT_EQ(dialogs_->old_version().size(), 1u);
  EXPECT_FALSE(manager.Called("ManualModeRefresh"));
  auto record = [&] {
    std::ifstream in(apps / "launcher.record");
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  ASSERT_TRUE(h.WaitFor([&] { return record().find("mutex") != std::string::npos; }));
  EXPECT_EQ(record(), "arg /update\nmutex taken\n");
}

}  // namespace
}  // namespace airhop
