/*
 * Tests CAHSettings and ReadProjectorManagerTunables against registry keys under a TempSysRoot, so
 * every read sees a key the test has just written. A table of cases gives each value name, an
 * optional stored DWORD and a getter. Each case runs in its own fresh root and checks the default
 * for a missing value, stored values, and values brought into range. Further tests write and read
 * back the adapter name and the rival audio flags, check the access keyword's four-digit rule, and
 * check the modes CreateProductKeys gives the key folders.
 */
#include "app/settings/ah_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <optional>

#include "app/settings/product_keys.h"
#include "tests/support/temp_sysroot.h"

namespace airhop {
namespace {

using testing::TempSysRoot;

using Getter = std::function<int(std::uint32_t*)>;

// Wraps a const getter so that every call builds a fresh CAHSettings, whose key object then sees
// the values this case wrote.
Getter Setting(int (CAHSettings::*get)(std::uint32_t*) const) {
  return [get](std::uint32_t* out) { return (CAHSettings().*get)(out); };
}
Getter Rival(int which) {
  return [which](std::uint32_t* out) { return CAHSettings().GetShowRivalAudioMessage(which, out); };
}
// Reads every tunable anew from the product key and hands back the one field. It always reports
// success, since ReadProjectorManagerTunables has no failure result.
Getter Tunable(std::uint32_t ProjectorManagerTunables::*field) {
  return [field](std::uint32_t* out) {
    *out = ReadProjectorManagerTunables(CRegistryKey(platform::RegRoot::kLocalMachine, kProductKeyPath)).*field;
    return 1;
  };
}

struct Case {
  const char* value;
  std::optional<std::uint32_t> stored;  // nothing: the value is missing
  Getter get;
  // `ok` is the getter's expected return; `expected` is compared only when `ok` is nonzero.
  int ok;
  std::uint32_t expected;
};

TEST(CAHSettings, EveryValueReadsItsDefaultWhenMissingAndItsStoredValueOtherwise) {
  using T = ProjectorManagerTunables;
  const Case cases[] = {
      {"FullScreenStream", {}, Setting(&CAHSettings::GetFullScreenStream), 0, 0},
      {"FullScreenStream", 5, Setting(&CAHSettings::GetFullScreenStream), 1, 5},
      {"Encryption", {}, Setting(&CAHSettings::GetEncryption), 1, 0},
      {"Encryption", 1, Setting(&CAHSettings::GetEncryption), 1, 1},
      {"Encryption", 2, Setting(&CAHSettings::GetEncryption), 1, 0},
      {"MovieQuality", {}, Setting(&CAHSettings::GetMovieQuality), 1, 3},
      {"MovieQuality", 0, Setting(&CAHSettings::GetMovieQuality), 1, 0},
      {"MovieQuality", 4, Setting(&CAHSettings::GetMovieQuality), 1, 4},
      {"MovieQuality", 7, Setting(&CAHSettings::GetMovieQuality), 1, 3},
      {"LayerWindowTransfer", {}, Setting(&CAHSettings::GetLayerWindowTransfer), 1, 0},
      {"LayerWindowTransfer", 1, Setting(&CAHSettings::GetLayerWindowTransfer), 1, 1},
      {"LayerWindowTransfer", 2, Setting(&CAHSettings::GetLayerWindowTransfer), 1, 0},
      {"InterruptionForbidden", {}, Setting(&CAHSettings::GetInterruptionForbidden), 1, 1},
      {"InterruptionForbidden", 0, Setting(&CAHSettings::GetInterruptionForbidden), 1, 0},
      {"InterruptionForbidden", 9, Setting(&CAHSettings::GetInterruptionForbidden), 1, 9},
      {"AudioTransfer", {}, Setting(&CAHSettings::GetAudioTransfer), 1, 1},
      {"AudioTransfer", 0, Setting(&CAHSettings::GetAudioTransfer), 1, 0},
      {"ShowChkRivalAudioAppMsg1", {}, Rival(1), 1, 1},
      {"ShowChkRivalAudioAppMsg1", 0, Rival(1), 1, 0},
      {"ShowChkRivalAudioAppMsg2", {}, Rival(2), 1, 1},
      {"ShowChkRivalAudioAppMsg2", 0, Rival(2), 1, 0},
      {"nCheckKeyNotCheckTime", {}, Tunable(&T::nCheckKeyNotCheckTime), 1, 0},
      {"nCheckKeyNotCheckTime", 30, Tunable(&T::nCheckKeyNotCheckTime), 1, 30},
      {"nESSIDCeeckWait", {}, Tunable(&T::nESSIDCeeckWait), 1, 300},
      {"nESSIDCeeckWait", 50, Tunable(&T::nESSIDCeeckWait), 1, 50},
      {"nPJCheckCount", {}, Tunable(&T::nPJCheckCount), 1, 3},
      {"nPJCheckCount", 6, Tunable(&T::nPJCheckCount), 1, 6},
      {"nSerachWait", {}, Tunable(&T::nSerachWait), 1, 100},
      {"nSerachWait", 0, Tunable(&T::nSerachWait), 1, 0},
      {"nSerachCount", {}, Tunable(&T::nSerachCount), 1, 5},
      {"nSerachCount", 8, Tunable(&T::nSerachCount), 1, 8},
      {"nRetryCount", {}, Tunable(&T::nRetryCount), 1, 1},
      {"nRetryCount", 0, Tunable(&T::nRetryCount), 1, 0},
      {"nUDPSendSize", {}, Tunable(&T::nUDPSendSize), 1, 0},
      {"nUDPSendSize", 93, Tunable(&T::nUDPSendSize), 1, 0},
      {"nUDPSendSize", 94, Tunable(&T::nUDPSendSize), 1, 94},
      {"nUDPSendSize", 1024, Tunable(&T::nUDPSendSize), 1, 1024},
      {"nUDPSendSize", 1025, Tunable(&T::nUDPSendSize), 1, 0},
      {"AutoIPWait", {}, Tunable(&T::AutoIPWait), 1, 0},
      {"AutoIPWait", 20, Tunable(&T::AutoIPWait), 1, 20},
      {"SetDummySSID", {}, Tunable(&T::SetDummySSID), 1, 0},
      {"SetDummySSID", 1, Tunable(&T::SetDummySSID), 1, 1},
      {"nKeepAliveInterval", {}, Tunable(&T::nKeepAliveInterval), 1, 1000},
      {"nKeepAliveInterval", 2500, Tunable(&T::nKeepAliveInterval), 1, 2500},
      // Values out of their bounds are brought within them.
      {"nPJCheckCount", 1000000, Tunable(&T::nPJCheckCount), 1, 50},
      {"nSerachCount", 51, Tunable(&T::nSerachCount), 1, 50},
      {"nRetryCount", 0xFFFFFFFF, Tunable(&T::nRetryCount), 1, 50},
      {"nSerachWait", 86400000, Tunable(&T::nSerachWait), 1, 5000},
      {"nESSIDCeeckWait", 5001, Tunable(&T::nESSIDCeeckWait), 1, 5000},
      {"AutoIPWait", 3600, Tunable(&T::AutoIPWait), 1, 30},
      {"nKeepAliveInterval", 0, Tunable(&T::nKeepAliveInterval), 1, 1000},
      {"nKeepAliveInterval", 600000, Tunable(&T::nKeepAliveInterval), 1, 5000},
  };
  // Each case gets its own root, so a value written by one case is never read by the next.
  for (const auto& c : cases) {
    TempSysRoot root;
    CRegistryKey product(platform::RegRoot::kLocalMachine, kProductKeyPath);
    // A neighbour value that must not be mistaken for this one.
    ASSERT_EQ(product.WriteDword("Unrelated", 77), 1);
    if (c.stored) ASSERT_EQ(product.WriteDword(c.value, *c.stored), 1);
    // A sentinel that no case expects, so a getter that reports success without writing its output
    // fails the check.
    std::uint32_t out = 12345;
    const std::string label = std::string(c.value) + (c.stored ? "=" + std::to_string(*c.stored) : " missing");
    EXPECT_EQ(c.get(&out), c.ok) << label;
    // The missing FullScreenStream case expects failure, and its output is then left unchecked.
    if (c.ok) EXPECT_EQ(out, c.expected) << label;
  }
}

TEST(CAHSettings, AdapterNameAndRivalAudioMessagesAreWrittenWhereTheyAreRead) {
  TempSysRoot root;
  CAHSettings settings;
  std::string name = "stale";
  ASSERT_EQ(settings.GetAdapterName(&name), 1);
  // A missing adapter name replaces the caller's "stale" text with an empty string.
  EXPECT_EQ(name, "");
  ASSERT_EQ(settings.SetAdapterName("{9A1C-44}"), 1);
  ASSERT_EQ(settings.GetAdapterName(&name), 1);
  EXPECT_EQ(name, "{9A1C-44}");

  ASSERT_EQ(settings.SetShowRivalAudioMessage(2, 0), 1);
  std::uint32_t v = 9;
  // Writing message 2 leaves message 1 missing, so message 1 reads its default of 1.
  ASSERT_EQ(settings.GetShowRivalAudioMessage(1, &v), 1);
  EXPECT_EQ(v, 1u);
  ASSERT_EQ(settings.GetShowRivalAudioMessage(2, &v), 1);
  EXPECT_EQ(v, 0u);
  // A `which` other than 1 or 2, and a null output, are both refused with 0.
  EXPECT_EQ(settings.SetShowRivalAudioMessage(3, 0), 0);
  EXPECT_EQ(settings.GetShowRivalAudioMessage(0, &v), 0);
  EXPECT_EQ(settings.GetEncryption(nullptr), 0);

  std::string stored;
  // The value is read back under an all-lowercase name and still found, so value names here match
  // regardless of case.
  ASSERT_EQ(CRegistryKey(platform::RegRoot::kLocalMachine, kProductKeyPath).ReadString("usingnetworkadapternameeasy", &stored), 1);
  EXPECT_EQ(stored, "{9A1C-44}");
}

TEST(CAHSettings, TheAccessKeywordIsFourDigitsOrNothing) {
  struct Case {
    std::optional<std::string> text;
    std::optional<std::uint32_t> number;  // stored as a DWORD instead
    const char* expected;
  } cases[] = {{{}, {}, ""},       {"4711", {}, "4711"}, {"0000", {}, "0000"}, {"47a1", {}, ""},
               {"47111", {}, ""},  {"471", {}, ""},      {" 4711", {}, ""},    {{}, 4711, ""}};
  for (const Case& c : cases) {
    TempSysRoot root;
    CRegistryKey product(platform::RegRoot::kLocalMachine, kProductKeyPath);
    if (c.text) ASSERT_EQ(product.WriteString(regvalue::kAccessKeyword, *c.text), 1);
    if (c.number) ASSERT_EQ(product.WriteDword(regvalue::kAccessKeyword, *c.number), 1);
    std::string out = "stale";
    // Every case succeeds and replaces "stale", either with the keyword or with an empty string.
    ASSERT_EQ(CAHSettings().GetAccessKeyword(&out), 1);
    EXPECT_EQ(out, c.expected) << c.text.value_or("(missing)");
  }
}

TEST(CAHSettings, ProductKeysGetTheirRightsAndTheKeysAboveDoNot) {
  TempSysRoot root;
  ASSERT_EQ(CreateProductKeys(), platform::kRegOk);
  const auto hklm = platform::RegRootFolder(platform::RegRoot::kLocalMachine);
  struct stat st {};
  // Each key is a folder under the local-machine root folder, and both product key folders must
  // carry the product keys' mode.
  for (const char* path : {"SOFTWARE/FENWA TARVO CORPORATION/Airhop", "SOFTWARE/FENWA TARVO CORPORATION/Airhop/1.26"}) {
    ASSERT_EQ(::stat((hklm / path).c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_mode & 07777, 02770u) << path;
  }
  // The folder above the parent key is created along the way but keeps an ordinary mode.
  ASSERT_EQ(::stat((hklm / "SOFTWARE/FENWA TARVO CORPORATION").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  // Existing keys get the rights too.
  ::chmod((hklm / "SOFTWARE/FENWA TARVO CORPORATION/Airhop").c_str(), 0700);
  ASSERT_EQ(CreateProductKeys(), platform::kRegOk);
  ASSERT_EQ(::stat((hklm / "SOFTWARE/FENWA TARVO CORPORATION/Airhop").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 02770u);
}

}  // namespace
}  // namespace airhop
