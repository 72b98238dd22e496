#include "setup/engine/firewall_remover.h"

#include <gtest/gtest.h>

#include "outside/firewall/firewall_fixture.h"
#include "outside/firewall/firewall_model.h"
#include "platform/core/sysroot.h"
#include "tests/support/temp_sysroot.h"

namespace airhop::setup {
namespace {

namespace fs = std::filesystem;
using outside::FirewallModel;
using outside::FirewallState;

// root_ is declared before folder_, so SetUp builds the installation folder under the temporary
// root.
class FirewallRemoverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = platform::SysRoot::InstallDir();
    fs::create_directories(folder_);
  }
  std::string Program() const { return (folder_ / "KVP_AH").string(); }
  FirewallState State() {
    FirewallState state;
    EXPECT_TRUE(FirewallModel::Load(&state));
    return state;
  }
  ::airhop::testing::TempSysRoot root_;
  fs::path folder_;
};

TEST_F(FirewallRemoverTest, BeforeServicePack2ThePortEntriesOfEveryAdapterGo) {
  // The third flag places KVP_AHFW.so and the fourth TR_AHFW7.so, as the other tests' arguments
  // show; here only the port library is present.
  ASSERT_TRUE(outside::fixture::PlaceLibraries(::airhop::testing::BinDir(), folder_, true, false));
  FirewallState state = outside::fixture::OpenPorts("eth0");
  FirewallState other = outside::fixture::OpenPorts("eth1");
  state.adapters.push_back(other.adapters[0]);
  // Another program's entry on the same adapter stays.
  state.adapters[0].ports.push_back({outside::kProtocolTcp, 8080, 8080, true, "web"});
  ASSERT_TRUE(FirewallModel::Store(state));
  CFirewallRemover remover([] { return std::vector<std::string>{"eth0", "eth1"}; });
  // 501 with service pack 1 is below both thresholds, so Remove takes the port-entry path for both
  // listed adapters.
  EXPECT_EQ(remover.Remove(folder_, "KVP_AH", 501, 1), 1);
  const FirewallState after = State();
  ASSERT_EQ(after.adapters.size(), 2u);
  // Of eth0's four suite entries plus the web one, only port 8080 may remain.
  ASSERT_EQ(after.adapters[0].ports.size(), 1u);
  EXPECT_EQ(after.adapters[0].ports[0].external_port, 8080);
  EXPECT_TRUE(after.adapters[1].ports.empty());
}

TEST_F(FirewallRemoverTest, WithoutTheLibraryThePortEntriesStayAndThePathFails) {
  ASSERT_TRUE(outside::fixture::PlaceLibraries(::airhop::testing::BinDir(), folder_, false, false));
  ASSERT_TRUE(FirewallModel::Store(outside::fixture::OpenPorts("eth0")));
  CFirewallRemover remover([] { return std::vector<std::string>{"eth0"}; });
  EXPECT_EQ(remover.Remove(folder_, "KVP_AH", 501, 0), 0);
  // The failed load leaves all four entries that OpenPorts stored.
  EXPECT_EQ(State().adapters[0].ports.size(), 4u);
}

struct RuleCase {
  const char* name;
  int version;
  int service_pack;
  bool tr_library;
  // An empty adapter list keeps the port-entry path out of the rule cases.
  bool rule_left;  // the TR_AHFW7 program rule on every profile
};

class RuleCases : public FirewallRemoverTest, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(RuleCases, RemoveTheProgramsRulesTheVersionReaches) {
  const RuleCase& c = GetParam();
  // Only TR_AHFW7.so is placed, or nothing, so the port path is never available here.
  ASSERT_TRUE(outside::fixture::PlaceLibraries(::airhop::testing::BinDir(), folder_, false, c.tr_library));
  FirewallState state = outside::fixture::OpenProgram(Program());
  // A rule of another program on all profiles must survive every case.
  state.rules.push_back({outside::kAllProfiles, true, "/usr/bin/other", "other"});
  ASSERT_TRUE(FirewallModel::Store(state));
  CFirewallRemover remover([] { return std::vector<std::string>{}; });
  EXPECT_EQ(remover.Remove(folder_, "KVP_AH", c.version, c.service_pack), 1);
  const FirewallState after = State();
  // The authorised-application entry (the current profile) goes on every path that reaches it.
  EXPECT_FALSE(after.RuleAllows(Program(), outside::kProfilePrivate));
  // The domain profile's rule goes only when TR_AHFW7's DeleteFirewall actually ran, which only
  // the 601 case with the library does.
  EXPECT_EQ(after.RuleAllows(Program(), outside::kProfileDomain), c.rule_left);
  EXPECT_TRUE(after.RuleAllows("/usr/bin/other", outside::kProfileDomain));
}

// XP SP2 and Vista never call TR_AHFW7, and 7 without the library cannot, so in those three cases
// the domain rule stays; the name field becomes the test's suffix.
INSTANTIATE_TEST_SUITE_P(Profiles, RuleCases,
                         ::testing::Values(RuleCase{"XPSP2", 501, 2, true, true},
                                           RuleCase{"Vista", 600, 0, true, true},
                                           RuleCase{"Seven", 601, 0, true, false},
                                           RuleCase{"SevenWithoutTheLibrary", 601, 0, false, true}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace airhop::setup
