// The firewall libraries as their callers use them: loaded by path with dlopen, bound by name, and
// driven through the exact C functions against a firewall model the tests set up.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <fstream>

#include "outside/firewall/firewall_fixture.h"
#include "outside/firewall/firewall_model.h"
#include "outside/firewall/kvp_ahfw.h"
#include "outside/firewall/tr_ahfw7.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_sysroot.h"

namespace airhop::outside {
namespace {

using testing::BinDir;
using testing::TempSysRoot;

// The same entry name the fixture uses, so entries added here match its open-port states.
constexpr char kEntryName[] = "TARVO Airhop Connection Ver.1.26";
// The first adapter SetUpAdapter stores, at index 0; "{second}" follows at index 1.
constexpr char kAdapter[] = "{6B29FC40-CA47-1067-B31D-00DD010662DA}";

// RTLD_NOW resolves every symbol at load, so a library with an unresolved dependency fails at
// dlopen; RTLD_LOCAL keeps the two libraries' symbols apart. A failed load leaves a null handle,
// with the reason in dlerror.
class Library {
 public:
  explicit Library(const std::filesystem::path& path) : handle_(::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {}
  ~Library() {
    if (handle_ != nullptr) ::dlclose(handle_);
  }
  void* handle() const { return handle_; }
  // Gives null when the name is not exported; the caller picks F, and the cast does not check that
  // it matches.
  template <typename F>
  F Get(const char* name) const {
    return reinterpret_cast<F>(::dlsym(handle_, name));
  }

 private:
  void* handle_;
};

// Stores two adapters so counting and lookup by name have more than one to choose from; "{second}"
// keeps default settings. The ASSERT in this void helper returns only from the helper, not from
// the test.
void SetUpAdapter(bool firewall_on, std::vector<PortEntry> ports) {
  FirewallState state;
  AdapterFirewall first;
  first.name = kAdapter;
  first.firewall_on = firewall_on;
  first.ports = std::move(ports);
  AdapterFirewall second;
  second.name = "{second}";
  state.adapters = {first, second};
  ASSERT_TRUE(FirewallModel::Store(state));
}

TEST(FirewallLibraries, BindByNameAndAMissingFunctionFailsTheBinding) {
  Library full(BinDir() / "KVP_AHFW.so");
  ASSERT_NE(full.handle(), nullptr) << ::dlerror();
  RvfwFunctions f{};
  // RvfwBind fills the whole table by looking up each function name in the handle.
  EXPECT_TRUE(RvfwBind(full.handle(), &f));
  EXPECT_NE(f.IsInternetFirewallEnabled, nullptr);

  // This library lacks at least one of the names: the bind fails, and the null EnumNICInterface
  // shows the table is left empty rather than partly filled.
  Library incomplete(AIRHOP_INCOMPLETE_FIREWALL_LIB);
  ASSERT_NE(incomplete.handle(), nullptr) << ::dlerror();
  RvfwFunctions g{};
  EXPECT_FALSE(RvfwBind(incomplete.handle(), &g));
  EXPECT_EQ(g.EnumNICInterface, nullptr);  // nothing stays half bound
  EXPECT_FALSE(RvfwBind(nullptr, &g));

  Library seven(BinDir() / "TR_AHFW7.so");
  ASSERT_NE(seven.handle(), nullptr) << ::dlerror();
  // TR_AHFW7 has no bind helper; its callers look up each of these four names on their own.
  for (const char* name : {"IsFirewall", "SetFirewall", "RecoveryFirewall", "DeleteFirewall"}) {
    EXPECT_NE(seven.Get<void*>(name), nullptr) << name;
  }
}

// The main program's check and opening of the port entries, then the uninstaller's removal.
TEST(FirewallLibraries, PortEntriesAreAddedEnabledSavedRestoredAndDeleted) {
  TempSysRoot root;
  // Starts with two entries: port 80 enabled, and 3620/TCP present but disabled.
  SetUpAdapter(true, {{kProtocolTcp, 80, 80, true, "Web"}, {kProtocolTcp, 3620, 3620, false, "Old"}});
  Library lib(BinDir() / "KVP_AHFW.so");
  RvfwFunctions fw{};
  ASSERT_TRUE(RvfwBind(lib.handle(), &fw));

  // Two adapters, and "{second}" is found at index 1.
  EXPECT_EQ(fw.EnumNICInterface(), 2);
  EXPECT_EQ(fw.GetNICInterface("{second}"), 1);
  EXPECT_NE(fw.IsInternetFirewallEnabled(kAdapter), 0);
  EXPECT_EQ(fw.IsInternetFirewallEnabled("{second}"), 0);
  ASSERT_EQ(fw.EnumPortEntry(kAdapter), 2);
  EXPECT_EQ(fw.IsEnablePort(kAdapter, 3620, kProtocolTcp), 0);  // present but disabled: blocking
  EXPECT_EQ(fw.IsEnablePort(kAdapter, 3621, kProtocolUdp), 0);  // absent: blocking
  // The snapshot is taken before any entry is added; LoadICFInfo later brings back exactly these
  // two entries.
  EXPECT_NE(fw.SaveICFInfo(kAdapter), 0);

  // Port and IP protocol number, 6 for TCP and 17 for UDP.
  const std::pair<int, int> wanted[] = {{3620, 6}, {3620, 17}, {3621, 6}, {3621, 17}};
  int n = fw.EnumPortEntry(kAdapter);
  for (auto [port, protocol] : wanted) {
    bool present = false;
    for (int i = 0; i < n; ++i) {
      present |= fw.GetPortEntry(kAdapter, i) == port && fw.GetPortEntryIPProtocol(kAdapter, i) == protocol;
    }
    // Only missing pairs are added: 3620/TCP already exists, so three are added and the count goes
    // from 2 to 5.
    if (!present) EXPECT_EQ(fw.AddPortEntry(kAdapter, kEntryName, port, port, protocol), 0);
  }
  EXPECT_EQ(fw.EnumPortEntry(kAdapter), 5);
  // Enabling also switches on the old disabled 3620/TCP entry, which was not re-added.
  for (auto [port, protocol] : wanted) EXPECT_EQ(fw.EnablePortEntry(kAdapter, port, protocol), 0);
  for (auto [port, protocol] : wanted) EXPECT_NE(fw.IsEnablePort(kAdapter, port, protocol), 0);

  FirewallState state;
  ASSERT_TRUE(FirewallModel::Load(&state));
  ASSERT_EQ(state.FindAdapter(kAdapter)->ports.size(), 5u);
  // Index 2 is the first added entry, 3620/UDP, appended after the two originals in the order of
  // adding.
  EXPECT_EQ(state.FindAdapter(kAdapter)->ports[2], (PortEntry{kProtocolUdp, 3620, 3620, true, kEntryName}));

  // Saved settings come back.
  EXPECT_EQ(fw.DisableInternetFirewall(kAdapter), 0);
  // Brings back both the saved firewall switch and the two saved entries.
  EXPECT_NE(fw.LoadICFInfo(kAdapter), 0);
  EXPECT_NE(fw.IsInternetFirewallEnabled(kAdapter), 0);
  EXPECT_EQ(fw.EnumPortEntry(kAdapter), 2);
  // Gives 0 for an adapter that has nothing saved.
  EXPECT_EQ(fw.LoadICFInfo("{second}"), 0);  // nothing saved there

  // The uninstaller's removal of what is there.
  for (auto [port, protocol] : wanted) {
    // After the restore only 3620/TCP of the wanted pairs is present; the port test forces both
    // 3620 pairs through, so 3620/TCP deletes with 0 and 3620/UDP, absent, gives -1, while the
    // disabled 3621 pairs are skipped.
    if (fw.IsEnablePort(kAdapter, port, protocol) || port == 3620) {
      fw.DisablePortEntry(kAdapter, port, protocol);
      EXPECT_EQ(fw.DelPortEntry(kAdapter, port, protocol), port == 3620 && protocol == 6 ? 0 : -1) << port << "/" << protocol;
    }
  }
  // Only the port 80 entry is left.
  ASSERT_EQ(fw.EnumPortEntry(kAdapter), 1);
  EXPECT_EQ(fw.GetPortEntry(kAdapter, 0), 80);
  // The all-entry calls switch every entry on the adapter, here just port 80.
  EXPECT_EQ(fw.DisableAllPortEntry(kAdapter), 0);
  EXPECT_EQ(fw.IsEnablePort(kAdapter, 80, kProtocolTcp), 0);
  EXPECT_EQ(fw.EnableAllPortEntry(kAdapter), 0);
  EXPECT_NE(fw.IsEnablePort(kAdapter, 80, kProtocolTcp), 0);
}

// Each call runs while the array is built, in order, so later calls see what earlier ones left;
// all of them fail, which is why the count stays 1.
TEST(FirewallLibraries, PortEntryErrors) {
  TempSysRoot root;
  SetUpAdapter(true, {{kProtocolUdp, 3620, 3620, true, kEntryName}});
  struct Case {
    const char* what;
    int result;
    bool fails;  // below 0 (or nonzero where 0 is success)
  } cases[] = {
      {"unknown adapter count", RVFW_EnumPortEntry("{nope}"), true},
      {"unknown adapter firewall", RVFW_IsInternetFirewallEnabled("{nope}"), false},
      {"null adapter", RVFW_EnumPortEntry(nullptr), true},
      {"index past the end", RVFW_GetPortEntry(kAdapter, 1), true},
      {"negative index", RVFW_GetPortEntryIPProtocol(kAdapter, -1), true},
      {"duplicate entry", RVFW_AddPortEntry(kAdapter, kEntryName, 3620, 3620, kProtocolUdp), true},
      {"port 0", RVFW_AddPortEntry(kAdapter, kEntryName, 0, 0, kProtocolTcp), true},
      {"port 65536", RVFW_AddPortEntry(kAdapter, kEntryName, 65536, 65536, kProtocolTcp), true},
      {"name with a line break", RVFW_AddPortEntry(kAdapter, "a\nb", 9, 9, kProtocolTcp), true},
      {"enable a missing entry", RVFW_EnablePortEntry(kAdapter, 3621, kProtocolUdp), true},
      {"delete a missing entry", RVFW_DelPortEntry(kAdapter, 3620, kProtocolTcp), true},
  };
  // Failure is a negative result; an unknown adapter's firewall query gives no negative value, so
  // it is listed as not failing.
  for (const auto& c : cases) EXPECT_EQ(c.result < 0, c.fails) << c.what << " gave " << c.result;
  EXPECT_EQ(RVFW_EnumPortEntry(kAdapter), 1);  // nothing changed
}

TEST(FirewallLibraries, DamagedModelIsAnErrorForEveryCaller) {
  TempSysRoot root;
  // An empty adapter, then a port line with 99999 appended makes the stored model invalid.
  SetUpAdapter(true, {});
  { std::ofstream(FirewallModel::File(), std::ios::app) << "port\t" << kAdapter << "\t6\t99999\t1\t1\tx\n"; }
  // The bad line makes every reader reject the whole file, not just that adapter.
  EXPECT_LT(RVFW_EnumNICInterface(), 0);
  EXPECT_LT(RVFW_EnumPortEntry(kAdapter), 0);
  // For SaveICFInfo, 0 is the failure value.
  EXPECT_EQ(RVFW_SaveICFInfo(kAdapter), 0);
  EXPECT_NE(RVFW_AddPortEntry(kAdapter, kEntryName, 3620, 3620, 6), 0);
  int32_t v[5] = {};
  // Both library families read the same file, so the program-rule calls fail on it too.
  EXPECT_EQ(IsFirewall("/opt/airhop/KVP_AH", &v[0], &v[1], &v[2], &v[3], &v[4]), -1);
  EXPECT_NE(SetFirewall(u"rule", u"/opt/airhop/KVP_AH", &v[0], &v[1], &v[2], &v[3], &v[4]), 0);
  std::ifstream in(FirewallModel::File());
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // A failed write leaves the damaged file as it was.
  EXPECT_NE(text.find("99999"), std::string::npos);  // left for repair, not overwritten
}

// Each process adds 60 distinct ports, 1000 to 1059 and 2000 to 2059, so no add should fail; a
// total of 120 shows neither process overwrote the other's additions.
TEST(FirewallLibraries, ConcurrentCallersInTwoProcessesLoseNoEntry) {
  TempSysRoot root;
  SetUpAdapter(false, {});
  auto add = [](int base) {
    int failures = 0;
    for (int i = 0; i < 60; ++i) failures += RVFW_AddPortEntry(kAdapter, "x", base + i, base + i, kProtocolTcp) != 0;
    return failures;
  };
  // The child adds its ports while the parent adds its own; the child's exit code is its failure
  // count.
  testing::ChildProcess child([&] { return add(1000); });
  EXPECT_EQ(add(2000), 0);
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_EQ(RVFW_EnumPortEntry(kAdapter), 120);
}

// IsFirewall's result and its five output values.
struct Sample {
  int result;
  int32_t v[5];
};

Sample AskIsFirewall(PFN_IsFirewall is_firewall, const char* path) {
  Sample s{};
  s.result = is_firewall(path, &s.v[0], &s.v[1], &s.v[2], &s.v[3], &s.v[4]);
  return s;
}

// The Windows 7 path: blocking, opening with the flags the helper turns into exit bits, and putting
// the block-all switches back.
TEST(FirewallLibraries, ProgramRuleIsSetQueriedRecoveredAndDeleted) {
  TempSysRoot root;
  Library lib(BinDir() / "TR_AHFW7.so");
  auto is_firewall = lib.Get<PFN_IsFirewall>("IsFirewall");
  auto set_firewall = lib.Get<PFN_SetFirewall>("SetFirewall");
  auto recovery = lib.Get<PFN_RecoveryFirewall>("RecoveryFirewall");
  auto remove = lib.Get<PFN_DeleteFirewall>("DeleteFirewall");
  ASSERT_TRUE(is_firewall && set_firewall && recovery && remove);
  const char* path = "/opt/airhop/KVP_AH";
  const char16_t* wide_path = u"/opt/airhop/KVP_AH";

  // Private and public block all inbound, the domain profile is off, and the only rule belongs to
  // another program.
  FirewallState state;
  state.private_profile.block_all_inbound = true;
  state.public_profile.block_all_inbound = true;
  state.domain.enabled = false;
  state.rules.push_back({kAllProfiles, true, "/usr/bin/other", "Other"});
  ASSERT_TRUE(FirewallModel::Store(state));

  Sample s = AskIsFirewall(is_firewall, path);
  // 1 means the program is blocked; the five values are compared as a whole against the state just
  // stored.
  EXPECT_EQ(s.result, 1);
  EXPECT_EQ(std::vector<int32_t>(s.v, s.v + 5), (std::vector<int32_t>{0, 1, 0, 1, 0}));

  int32_t v[5] = {};
  // Takes the rule name and path as UTF-16; 0 is success, and the five values describe what the
  // call found and changed.
  ASSERT_EQ(set_firewall(u"TARVO Airhop Connection Ver.1.26", wide_path, &v[0], &v[1], &v[2], &v[3], &v[4]), 0);
  // Private and other block-all cleared; the rule was added on every profile.
  EXPECT_EQ(std::vector<int32_t>(v, v + 5), (std::vector<int32_t>{0, 1, 0, 1, 0}));
  s = AskIsFirewall(is_firewall, path);
  EXPECT_EQ(s.result, 0);
  // After opening, IsFirewall gives 0 and every one of the five values flips.
  EXPECT_EQ(std::vector<int32_t>(s.v, s.v + 5), (std::vector<int32_t>{1, 0, 1, 0, 1}));

  // A second opening changes nothing and reports the rule as present.
  int32_t again[5] = {};
  ASSERT_EQ(set_firewall(u"TARVO Airhop Connection Ver.1.26", wide_path, &again[0], &again[1], &again[2], &again[3], &again[4]), 0);
  // A repeated call reports the same five values as the query after the first opening, not those
  // of the first call.
  EXPECT_EQ(std::vector<int32_t>(again, again + 5), (std::vector<int32_t>{1, 0, 1, 0, 1}));

  // The first argument puts back the private block-all and the second the public one, one profile
  // per call here.
  recovery(1, 0);  // "-block_private"
  ASSERT_TRUE(FirewallModel::Load(&state));
  EXPECT_TRUE(state.private_profile.block_all_inbound);
  EXPECT_FALSE(state.public_profile.block_all_inbound);
  EXPECT_FALSE(state.domain.block_all_inbound);  // never switched off by SetFirewall: left alone
  recovery(0, 1);  // "-block"
  ASSERT_TRUE(FirewallModel::Load(&state));
  EXPECT_TRUE(state.public_profile.block_all_inbound);
  EXPECT_FALSE(state.domain.block_all_inbound);
  // With both block-all switches back on, the program counts as blocked again though its rule is
  // still there.
  EXPECT_EQ(AskIsFirewall(is_firewall, path).result, 1);

  // Only rules for this path are removed; the other program's rule stays.
  remove(wide_path);
  ASSERT_TRUE(FirewallModel::Load(&state));
  ASSERT_EQ(state.rules.size(), 1u);
  EXPECT_EQ(state.rules[0].path, "/usr/bin/other");

  // A null path gives -1; an empty rule name or a null output pointer makes SetFirewall fail.
  EXPECT_EQ(is_firewall(nullptr, &v[0], &v[1], &v[2], &v[3], &v[4]), -1);
  EXPECT_NE(set_firewall(u"", wide_path, &v[0], &v[1], &v[2], &v[3], &v[4]), 0);
  EXPECT_NE(set_firewall(u"rule", wide_path, nullptr, &v[1], &v[2], &v[3], &v[4]), 0);
}

TEST(FirewallLibraries, OpenFirewallDoesNotBlock) {
  TempSysRoot root;
  FirewallState state;
  // The rule covers private and public, and domain is off, so no enabled profile lacks it: 0;
  // disabling the rule gives 1.
  state.rules.push_back({kProfilePrivate | kProfilePublic, true, "/opt/airhop/KVP_AH", "r"});
  state.domain.enabled = false;
  ASSERT_TRUE(FirewallModel::Store(state));
  int32_t v[5] = {};
  EXPECT_EQ(IsFirewall("/opt/airhop/KVP_AH", &v[0], &v[1], &v[2], &v[3], &v[4]), 0);
  state.rules[0].enabled = false;
  ASSERT_TRUE(FirewallModel::Store(state));
  EXPECT_EQ(IsFirewall("/opt/airhop/KVP_AH", &v[0], &v[1], &v[2], &v[3], &v[4]), 1);
}

// The callers' set-ups: each state gives the answer its branch needs, through libraries loaded from
// the folder they were placed in; a library left out does not load.
TEST(FirewallLibraries, FixtureStatesReachEveryCallerBranch) {
  TempSysRoot root;
  const auto folder = root.path() / "opt/airhop";
  // Only KVP_AHFW is placed; TR_AHFW7 is removed from the folder.
  ASSERT_TRUE(fixture::PlaceLibraries(BinDir(), folder, true, false));
  Library fw_lib(folder / "KVP_AHFW.so");
  RvfwFunctions fw{};
  ASSERT_TRUE(RvfwBind(fw_lib.handle(), &fw));
  EXPECT_EQ(Library(folder / "TR_AHFW7.so").handle(), nullptr);  // missing: counts as not blocking

  // Counts which of the four port and protocol pairs are not enabled: 4 when all block, 0 when all
  // are open.
  auto any_port_closed = [&] {
    int closed = 0;
    for (int port : {3620, 3621}) {
      for (int protocol : {kProtocolTcp, kProtocolUdp}) closed += fw.IsEnablePort(kAdapter, port, protocol) == 0;
    }
    return closed;
  };
  ASSERT_TRUE(FirewallModel::Store(fixture::BlockingPorts(kAdapter)));
  EXPECT_NE(fw.IsInternetFirewallEnabled(kAdapter), 0);
  EXPECT_EQ(any_port_closed(), 4);
  ASSERT_TRUE(FirewallModel::Store(fixture::OpenPorts(kAdapter)));
  EXPECT_EQ(any_port_closed(), 0);

  // KVP_AHFW.so is removed while fw_lib still has it loaded; TR_AHFW7.so arrives as a new file
  // renamed into place.
  ASSERT_TRUE(fixture::PlaceLibraries(BinDir(), folder, false, true));
  Library seven(folder / "TR_AHFW7.so");
  auto is_firewall = seven.Get<PFN_IsFirewall>("IsFirewall");
  ASSERT_NE(is_firewall, nullptr);
  ASSERT_TRUE(FirewallModel::Store(fixture::BlockingProgram()));
  EXPECT_EQ(AskIsFirewall(is_firewall, "/opt/airhop/KVP_AH").result, 1);
  ASSERT_TRUE(FirewallModel::Store(fixture::OpenProgram("/opt/airhop/KVP_AH")));
  EXPECT_EQ(AskIsFirewall(is_firewall, "/opt/airhop/KVP_AH").result, 0);
  // The rule matches by path, so a program without its own rule still counts as blocked.
  EXPECT_EQ(AskIsFirewall(is_firewall, "/opt/airhop/other").result, 1);
}

}  // namespace
}  // namespace airhop::outside
