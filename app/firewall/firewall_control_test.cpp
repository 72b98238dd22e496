/*
 * Tests CFirewallControl in a temporary system root with a registry, a file-backed firewall model,
 * a service in memory that records firewall calls, and a stub elevator that records helper runs.
 * Reset builds a fresh root with the built helper copied in. Prepare sets AIRHOP_WINVER, which the
 * helper also reads, places or withholds the libraries and stores a blocking or open model. Make
 * wires recording message and pump callbacks into a control. The tests cover every version,
 * fixture and answer; the XP service pack 2 service calls; a stopped firewall service; helpers
 * that do not run; the block flag; a restore deferred to the next run; retries; and an adapter XP
 * cannot save.
 */
#include "app/firewall/firewall_control.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <thread>

#include "app/settings/product_keys.h"
#include "outside/firewall/firewall_fixture.h"
#include "outside/firewall/firewall_model.h"
#include "platform/process/testing/stub_elevator.h"
#include "platform/registry/registry_key.h"
#include "platform/ui/ui_types.h"
#include "service/client/fake_ahsa.h"
#include "service/protocol/ahsa_protocol.h"
#include "tests/support/temp_sysroot.h"

namespace airhop {
namespace {

namespace fs = std::filesystem;
namespace proto = service::protocol;
using outside::FirewallModel;
using outside::FirewallState;
using platform::WinVersion;

constexpr char kAdapter[] = "eth-test";

// kLibraryMissing places neither library but still stores a blocking model.
enum class Fixture { kBlocking, kOpen, kLibraryMissing };

// winver is the environment's text for the helper, and version is the same profile for the
// control.
struct Profile {
  const char* winver;
  WinVersion version;
};
constexpr Profile kProfiles[] = {{"2000", WinVersion::k2000},
                                 {"XP", WinVersion::kXP},
                                 {"XPSP2", WinVersion::kXPSP2},
                                 {"Vista", WinVersion::kVista},
                                 {"7", WinVersion::k7}};

// The main program's firewall handling in an installation folder of the test's root, with the built
// helper run by a recording elevator, a service in memory and the firewall model.
class FirewallControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Reset();
    service_.Install();
    // Both firewall services start active; single tests turn one off.
    service_.SetServiceActive("MpsSvc", true);
    service_.SetServiceActive("SharedAccess", true);
  }
  // A fresh system root: registry, firewall model and installation folder.
  void Reset() {
    // The old root is destroyed before the new one is made, so two roots never exist at once.
    root_.reset();
    root_ = std::make_unique<testing::TempSysRoot>();
    folder_ = root_->path() / "opt/airhop";
    fs::create_directories(folder_);
    // The helper the elevator runs is the built program, copied into the installation folder.
    fs::copy_file(testing::BinDir() / "KVP_AHFWV", folder_ / "KVP_AHFWV");
    program_ = (folder_ / "KVP_AH").string();
  }
  // The version variable is cleared so it cannot reach the next test.
  void TearDown() override { ::unsetenv("AIRHOP_WINVER"); }

  // Sets the profile (the helper reads it too), the libraries and the model of a fixture.
  FirewallState Prepare(const Profile& profile, Fixture fixture) {
    ::setenv("AIRHOP_WINVER", profile.winver, 1);
    const bool libraries = fixture != Fixture::kLibraryMissing;
    EXPECT_TRUE(outside::fixture::PlaceLibraries(testing::BinDir(), folder_, libraries, libraries));
    FirewallState state;
    // 2000 and XP are modelled as adapter port entries, the later versions as program rules.
    if (profile.version == WinVersion::kXP || profile.version == WinVersion::k2000) {
      state = fixture == Fixture::kOpen ? outside::fixture::OpenPorts(kAdapter) : outside::fixture::BlockingPorts(kAdapter);
    } else {
      state = fixture == Fixture::kOpen ? outside::fixture::OpenProgram(program_) : outside::fixture::BlockingProgram();
    }
    EXPECT_TRUE(FirewallModel::Store(state));
    return state;
  }

  CFirewallControl Make(WinVersion version) {
    FirewallEnvironment env;
    env.version = version;
    env.folder = folder_;
    env.program = program_;
    env.adapters = [] { return std::vector<std::string>{kAdapter}; };
    // Records each question and checks it is a yes/no question; the answer is whatever answer_
    // holds at that moment.
    env.show_message = [this](int id, std::uint32_t type) {
      shown_.push_back(id);
      EXPECT_EQ(type, ui::MB_YESNO | ui::MB_ICONQUESTION);
      return answer_;
    };
    // Yields until the helper has ended, counting how often a pump was needed.
    env.pump = [this](const std::function<bool()>& done) {
      ++pumps_;
      while (!done()) std::this_thread::yield();
    };
    env.elevator = &elevator_;
    return CFirewallControl(env);
  }

  std::vector<FakeAHSAService::Call> FirewallCalls() const {
    std::vector<FakeAHSAService::Call> out;
    for (const auto& call : service_.calls()) {
      // Keeps only the firewall methods, so other service calls do not change the counts.
      if (call.method >= proto::kFWOn && call.method <= proto::kFWExceptionsNotAllow) out.push_back(call);
    }
    return out;
  }
  std::vector<std::string> HelperFlags() const { return HelperFlagsFrom(0); }
  // The flags the helper was run with, from call `first` on.
  std::vector<std::string> HelperFlagsFrom(std::size_t first) const {
    std::vector<std::string> flags;
    const auto calls = elevator_.calls();
    for (std::size_t i = first; i < calls.size(); ++i) {
      const auto& call = calls[i];
      // Every recorded run must be the helper from this installation folder.
      EXPECT_EQ(call.program, folder_ / "KVP_AHFWV");
      flags.insert(flags.end(), call.arguments.begin(), call.arguments.end());
    }
    return flags;
  }
  static FirewallState Model() {
    FirewallState state;
    EXPECT_TRUE(FirewallModel::Load(&state));
    return state;
  }

  std::unique_ptr<testing::TempSysRoot> root_;
  FakeAHSAService service_;
  platform::testing::StubElevator elevator_;
  fs::path folder_;
  std::string program_;
  std::vector<int> shown_;
  int answer_ = ui::IDYES;
  int pumps_ = 0;
};

// Every profile with every fixture and both answers: whether the question comes, what opens the
// firewall, and what the end of the program leaves.
TEST_F(FirewallControlTest, ProfilesFixturesAndAnswers) {
  for (const Profile& profile : kProfiles) {
    for (Fixture fixture : {Fixture::kBlocking, Fixture::kOpen, Fixture::kLibraryMissing}) {
      for (int answer : {ui::IDYES, ui::IDNO}) {
        SCOPED_TRACE(std::string(profile.winver) + " fixture " + std::to_string(static_cast<int>(fixture)) +
                     (answer == ui::IDYES ? " yes" : " no"));
        Reset();
        shown_.clear();
        answer_ = answer;
        // The service and the elevator outlive Reset, so counts are taken before this case and
        // compared as differences.
        const std::size_t calls_before = FirewallCalls().size();
        const std::size_t helper_before = elevator_.calls().size();
        const FirewallState before = Prepare(profile, fixture);
        CFirewallControl control = Make(profile.version);

        // The question comes only where the firewall is checked, blocks, and can be asked.
        const bool com = profile.version == WinVersion::kXPSP2 || profile.version == WinVersion::kVista;
        // XP service pack 2 and Vista read the model without the libraries, so a missing library
        // still leaves them blocking. The expectations treat XP and 7 without libraries as not
        // blocking.
        const bool blocks = fixture == Fixture::kBlocking || (com && fixture == Fixture::kLibraryMissing);
        const bool asked = profile.version != WinVersion::k2000 && blocks;
        // CheckFirewall reports success whatever the answer, since the program may go on with the
        // firewall closed.
        EXPECT_EQ(control.CheckFirewall(), 1);
        EXPECT_EQ(shown_, asked ? std::vector<int>{65} : std::vector<int>{});
        const bool opened = asked && answer == ui::IDYES;

        std::vector<std::string> helper = HelperFlagsFrom(helper_before);
        const std::size_t service_calls = FirewallCalls().size() - calls_before;
        switch (profile.version) {
          case WinVersion::kXP: {
            const FirewallState now = Model();
            for (int port : {3620, 3621}) {
              for (int protocol : {6, 17}) {
                outside::PortEntry* entry = const_cast<FirewallState&>(now).adapters[0].FindPort(port, protocol);
                // Each pair must be present and enabled exactly when it was opened or already
                // open.
                EXPECT_EQ(entry != nullptr && entry->enabled, opened || fixture == Fixture::kOpen) << port << "/" << protocol;
              }
            }
            break;
          }
          case WinVersion::kXPSP2:
            // Exceptions allowed and the program added and enabled, through the service.
            EXPECT_EQ(service_calls, opened ? 3u : 0u);
            EXPECT_TRUE(helper.empty());
            break;
          case WinVersion::kVista:
          case WinVersion::k7:
            // Vista and 7 run the helper once with "-set", and only after a yes.
            EXPECT_EQ(helper, opened ? std::vector<std::string>{"-set"} : std::vector<std::string>{});
            if (opened) EXPECT_TRUE(Model().RuleAllows(program_, outside::kProfilePrivate));
            break;
          default:
            EXPECT_TRUE(helper.empty());
            EXPECT_EQ(service_calls, 0u);
        }

        // The end: what was opened for the session is closed again; the exception and the port
        // entries last.
        control.Cleanup(0);
        // On XP the opened ports stay open, and the adapter records its saved firewall state.
        FirewallState expected = before;
        if (opened && profile.version == WinVersion::kXP) expected = outside::fixture::OpenPorts(kAdapter);
        if (opened && profile.version == WinVersion::kXP) {
          expected.adapters[0].has_saved = true;
          expected.adapters[0].saved_firewall_on = true;
        }
        if (opened && (profile.version == WinVersion::kVista || profile.version == WinVersion::k7)) {
          // 7 adds the rule for all profiles and Vista only for the private one. The rule stays
          // after the end.
          const unsigned profiles = profile.version == WinVersion::k7 ? outside::kAllProfiles : outside::kProfilePrivate;
          expected.rules.push_back({profiles, true, program_, "TARVO Airhop Connection Ver.1.26"});
          helper = HelperFlagsFrom(helper_before);
          ASSERT_FALSE(helper.empty());
          // The last run undoes what "-set" reported: block-all and the private block on 7, only
          // block-all on Vista.
          EXPECT_EQ(helper.back(), profile.version == WinVersion::k7 ? "-block_all" : "-block");
        }
        EXPECT_EQ(FirewallModel::Format(Model()), FirewallModel::Format(expected));
        if (profile.version == WinVersion::kXPSP2) {
          const auto calls = FirewallCalls();
          // The three opening calls plus one restore that forbids exceptions again (number 1).
          EXPECT_EQ(calls.size() - calls_before, opened ? 4u : 0u);
          if (opened) {
            EXPECT_EQ(calls.back().method, proto::kFWExceptionsNotAllow);
            EXPECT_EQ(calls.back().numbers, std::vector<std::int64_t>{1});
          }
        }
      }
    }
  }
}

// Windows XP Service Pack 2: exceptions not allowed and the program's exception listed but disabled.
TEST_F(FirewallControlTest, XpServicePack2EnablesTheListedExceptionAndForbidsExceptionsAgainAtTheEnd) {
  FirewallState state = outside::fixture::BlockingProgram();
  // The program's exception is already listed but disabled.
  state.rules.push_back({outside::kProfilePrivate, false, program_, "TARVO Airhop Connection Ver.1.26"});
  ASSERT_TRUE(FirewallModel::Store(state));
  CFirewallControl control = Make(WinVersion::kXPSP2);
  EXPECT_EQ(control.CheckFirewall(), 1);
  EXPECT_EQ(shown_, std::vector<int>{65});
  auto calls = FirewallCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].method, proto::kFWExceptionsNotAllow);
  // Number 0 allows exceptions again before the listed exception is enabled.
  EXPECT_EQ(calls[0].numbers, std::vector<std::int64_t>{0});
  EXPECT_EQ(calls[1].method, proto::kFWAppEnable);  // listed already: not added again
  EXPECT_EQ(calls[1].texts, std::vector<std::string>{program_});
  EXPECT_EQ(calls[1].numbers, std::vector<std::int64_t>{1});

  control.Cleanup(0);
  calls = FirewallCalls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[2].method, proto::kFWExceptionsNotAllow);
  EXPECT_EQ(calls[2].numbers, std::vector<std::int64_t>{1});
  // A second Cleanup must make no service call.
  control.Cleanup(0);  // undone once only
  EXPECT_EQ(FirewallCalls().size(), 3u);
}

TEST_F(FirewallControlTest, AStoppedFirewallServiceLetsTheProgramThroughWithoutReadingTheFirewall) {
  service_.SetServiceActive("MpsSvc", false);
  ::setenv("AIRHOP_WINVER", "Vista", 1);
  ASSERT_TRUE(FirewallModel::Store(outside::fixture::BlockingProgram()));
  fs::remove(FirewallModel::File());
  // The model is replaced by a directory, so any read would fail; passing shows the stopped
  // service short-cuts the check.
  fs::create_directory(FirewallModel::File());  // unreadable: it is not even read
  CFirewallControl control = Make(WinVersion::kVista);
  EXPECT_EQ(control.CheckFirewall(), 1);
  EXPECT_TRUE(shown_.empty());
  FirewallFlags flags;
  CFirewallSetting setting(WinVersion::kVista, program_);
  // Modes 0, 1 and 2 all give 1 while MpsSvc is stopped.
  for (int mode : {0, 1, 2}) EXPECT_EQ(setting.SetFWSetting(mode, flags), 1);

  service_.SetServiceActive("MpsSvc", true);
  // With the service active, the unreadable model makes the check fail with a recorded error.
  EXPECT_EQ(setting.SetFWSetting(0, flags), 0);
  EXPECT_EQ(setting.error(), CFirewallSetting::kErrorNoFirewallManager);
}

// A helper that pkexec did not run (the user dismissed the password question, or was not allowed),
// or that ended by a signal, opened nothing: message 55, no flag, nothing to undo.
TEST_F(FirewallControlTest, AHelperThatDidNotRunReportsFailureAndSetsNoFlag) {
  // 126 and 127 are pkexec's refusals, and 8 is above kHighestHelperCode. None of them may set a
  // flag.
  for (int code : {126, 127, 8}) {
    SCOPED_TRACE(code);
    Prepare(kProfiles[4], Fixture::kBlocking);
    platform::testing::StubElevator refusing;
    refusing.FailWith(code, SPAWN_RECORDER);
    FirewallEnvironment env;
    env.version = WinVersion::k7;
    env.folder = folder_;
    env.program = program_;
    env.show_message = [](int, std::uint32_t) { return ui::IDYES; };
    env.elevator = &refusing;
    CFirewallControl control(env);
    EXPECT_EQ(control.CheckFirewall(), 0);
    EXPECT_FALSE(control.flags().blockAllCleared || control.flags().privateBlockCleared ||
                 control.flags().exceptionEnabled);
    control.Cleanup(0);
    // The only recorded run is "-set"; with no flags set, Cleanup runs no block.
    EXPECT_EQ(refusing.calls().size(), 1u);  // no "-block" afterwards
  }
  platform::testing::StubElevator missing;
  // A helper that cannot start makes RunHelper return no status, so the opening fails.
  missing.FailToStart();
  FirewallEnvironment env;
  env.version = WinVersion::kVista;
  env.folder = folder_;
  env.program = program_;
  env.show_message = [](int, std::uint32_t) { return ui::IDYES; };
  env.elevator = &missing;
  Prepare(kProfiles[3], Fixture::kBlocking);
  CFirewallControl control(env);
  EXPECT_EQ(control.CheckFirewall(), 0);
}

TEST_F(FirewallControlTest, HelperExitBitsChooseTheBlockFlag) {
  struct Case {
    bool block_all, private_block;
    const char* flag;  // null: nothing runs
  } cases[] = {{true, true, "-block_all"}, {true, false, "-block"}, {false, true, "-block_private"}, {false, false, nullptr}};
  ::setenv("AIRHOP_WINVER", "7", 1);
  for (const Case& c : cases) {
    platform::testing::StubElevator elevator;
    // Exit code 0 is within the helper's range, so only the chosen block flag matters.
    elevator.FailWith(0, SPAWN_RECORDER);  // the helper's work is not the point here
    FirewallEnvironment env;
    env.version = WinVersion::k7;
    env.folder = folder_;
    env.program = program_;
    env.elevator = &elevator;
    CFirewallControl control(env);
    control.flags().blockAllCleared = c.block_all;
    control.flags().privateBlockCleared = c.private_block;
    control.Cleanup(0);
    if (c.flag == nullptr) {
      EXPECT_TRUE(elevator.calls().empty());
    } else {
      ASSERT_EQ(elevator.calls().size(), 1u);
      EXPECT_EQ(elevator.calls()[0].arguments, std::vector<std::string>{c.flag});
    }
  }
}

// Windows ends the desktop session while the firewall is open: the bits are kept for the next run,
// whose end undoes them and deletes the record.
TEST_F(FirewallControlTest, AnEndedDesktopSessionLeavesTheRestoreToTheNextRun) {
  const FirewallState before = Prepare(kProfiles[3], Fixture::kBlocking);
  const CRegistryKey product(platform::RegRoot::kLocalMachine, kProductKeyPath);
  {
    CFirewallControl first = Make(WinVersion::kVista);
    EXPECT_EQ(first.CheckFirewall(), 1);
    EXPECT_FALSE(Model().private_profile.block_all_inbound);
    // Vista's "-set" reported block-all alone, so the record holds 1 and the profile stays open.
    first.Cleanup(1);
    std::uint32_t saved = 0;
    ASSERT_EQ(product.ReadDword(regvalue::kFWBackupRecovery, &saved), 1);
    EXPECT_EQ(saved, 1u);
    EXPECT_FALSE(Model().private_profile.block_all_inbound);  // still open
  }
  EXPECT_EQ(HelperFlags(), std::vector<std::string>{"-set"});
  CFirewallControl next = Make(WinVersion::kVista);
  // A new control with no flags of its own finds the record, runs "-block" and deletes it.
  next.Cleanup(0);
  EXPECT_EQ(HelperFlags(), (std::vector<std::string>{"-set", "-block"}));
  EXPECT_EQ(product.ValueExists(regvalue::kFWBackupRecovery), 0);
  FirewallState expected = before;
  // The exception added by "-set" is the only lasting change.
  expected.rules.push_back({outside::kProfilePrivate, true, program_, "TARVO Airhop Connection Ver.1.26"});
  EXPECT_EQ(FirewallModel::Format(Model()), FirewallModel::Format(expected));
}

TEST_F(FirewallControlTest, ARetryAsksNothingAgain) {
  // XP, XP service pack 2 and 7 share the rule: after one answer, later calls never ask again,
  // even when answer_ becomes yes.
  for (const Profile& profile : {kProfiles[1], kProfiles[2], kProfiles[4]}) {
    SCOPED_TRACE(profile.winver);
    shown_.clear();
    Prepare(profile, Fixture::kBlocking);
    CFirewallControl control = Make(profile.version);
    answer_ = ui::IDNO;
    EXPECT_EQ(control.CheckFirewall(), 1);
    EXPECT_EQ(control.CheckFirewall(), 1);
    answer_ = ui::IDYES;
    EXPECT_EQ(control.CheckFirewall(), 1);
    EXPECT_EQ(shown_, std::vector<int>{65});
  }
}

TEST_F(FirewallControlTest, XpPortEntriesThatCannotBeReadFailTheOpening) {
  ::setenv("AIRHOP_WINVER", "XP", 1);
  ASSERT_TRUE(outside::fixture::PlaceLibraries(testing::BinDir(), folder_, true, true));
  FirewallState state = outside::fixture::BlockingPorts(kAdapter);
  ASSERT_TRUE(FirewallModel::Store(state));
  FirewallEnvironment env;
  env.version = WinVersion::kXP;
  env.folder = folder_;
  env.program = program_;
  // The manager lists an adapter the firewall does not know: its settings cannot be saved.
  env.adapters = [] { return std::vector<std::string>{kAdapter, "unknown"}; };
  env.show_message = [](int, std::uint32_t) { return ui::IDYES; };
  CFirewallControl control(env);
  EXPECT_EQ(control.CheckFirewall(), 0);
}

}  // namespace
}  // namespace airhop
