// TR_AHFW7.so on the firewall model (see firewall_model.h).
#include "outside/firewall/tr_ahfw7.h"

#include <string>

#include "outside/firewall/firewall_model.h"
#include "platform/core/text.h"

namespace {

using airhop::outside::FirewallModel;
using airhop::outside::FirewallProfile;
using airhop::outside::FirewallState;
using airhop::outside::kAllProfiles;
using airhop::outside::kProfileDomain;
using airhop::outside::kProfilePrivate;
using airhop::outside::kProfilePublic;

// Domain and public together: the profiles restored by RecoveryFirewall's second switch.
constexpr unsigned kOtherProfiles = kProfileDomain | kProfilePublic;
constexpr std::size_t kMaxWideChars = 32768;

// A caller's NUL-terminated UTF-16 text, read no further than kMaxWideChars.
bool FromWide(const char16_t* text, std::string* out) {
  if (text == nullptr) return false;
  std::u16string wide;
  // Accepts at most kMaxWideChars code units before the terminator. The converted UTF-8 text must
  // then be non-empty and pass IsModelText, which also limits it to 1024 bytes.
  for (std::size_t i = 0; text[i] != u'\0'; ++i) {
    if (i == kMaxWideChars) return false;
    wide += text[i];
  }
  *out = airhop::platform::Utf16ToUtf8(wide);
  return !out->empty() && airhop::outside::IsModelText(*out);
}

}  // namespace

extern "C" {

// Returns 1 when any enabled profile blocks all inbound traffic or has no enabled rule for the
// program, 0 otherwise, and -1 for a null argument or an unreadable model. The outputs are filled
// whether or not each profile is enabled. With default profiles and no rules the result is 1.
int IsFirewall(const char* programPath, int32_t* out1, int32_t* out2, int32_t* out3, int32_t* out4, int32_t* out5) {
  if (programPath == nullptr || !out1 || !out2 || !out3 || !out4 || !out5) return -1;
  FirewallState state;
  if (!FirewallModel::Load(&state)) return -1;
  *out1 = state.RuleAllows(programPath, kProfileDomain);
  *out2 = state.private_profile.block_all_inbound;
  *out3 = state.RuleAllows(programPath, kProfilePrivate);
  *out4 = state.domain.block_all_inbound || state.public_profile.block_all_inbound;
  *out5 = state.RuleAllows(programPath, kProfilePublic);
  for (unsigned profile : {kProfileDomain, kProfilePrivate, kProfilePublic}) {
    const FirewallProfile& p = state.Profile(profile);
    if (p.enabled && (p.block_all_inbound || !state.RuleAllows(programPath, profile))) return 1;
  }
  return 0;
}

int SetFirewall(const char16_t* ruleName, const char16_t* programPath, int32_t* out1, int32_t* out2, int32_t* out3,
                int32_t* out4, int32_t* out5) {
  std::string name, path;
  if (!FromWide(ruleName, &name) || !FromWide(programPath, &path) || !out1 || !out2 || !out3 || !out4 || !out5) {
    return -1;
  }
  // values[1] reports a cleared private block and values[3] a cleared domain or public block, in
  // the same slots as IsFirewall's out2 and out4.
  int32_t values[5] = {};
  bool stored = FirewallModel::Update([&](FirewallState& state) {
    // Rule coverage is read before any rule is added or widened, so these outputs describe the
    // state before this call.
    values[0] = state.RuleAllows(path, kProfileDomain);
    values[2] = state.RuleAllows(path, kProfilePrivate);
    values[4] = state.RuleAllows(path, kProfilePublic);
    for (unsigned profile : {kProfileDomain, kProfilePrivate, kProfilePublic}) {
      FirewallProfile& p = state.Profile(profile);
      // Only enabled profiles lose their block. Each cleared profile is recorded in cleared_blocks
      // so RecoveryFirewall can restore it.
      if (!p.enabled || !p.block_all_inbound) continue;
      p.block_all_inbound = false;
      state.cleared_blocks |= profile;
      values[profile == kProfilePrivate ? 1 : 3] = 1;
    }
    bool found = false;
    // Every rule for the path is enabled and widened to all profiles. A new rule with ruleName is
    // added only when no rule for the path exists.
    for (auto& rule : state.rules) {
      if (rule.path == path) {
        rule.enabled = true;
        rule.profiles = kAllProfiles;
        found = true;
      }
    }
    if (!found) state.rules.push_back({kAllProfiles, true, path, name});
    return true;
  });
  // The change always returns true, so false means the model could not be read, locked or written.
  // The outputs are then left untouched.
  if (!stored) return -4;
  *out1 = values[0];
  *out2 = values[1];
  *out3 = values[2];
  *out4 = values[3];
  *out5 = values[4];
  return 0;
}

void RecoveryFirewall(int privateProfile, int otherProfiles) {
  // For example, privateProfile 1 and otherProfiles 0 give wanted 2. With cleared_blocks 6
  // (private and public), restore is 2, so private blocks again and cleared_blocks becomes 4.
  unsigned wanted = (privateProfile ? kProfilePrivate : 0u) | (otherProfiles ? kOtherProfiles : 0u);
  FirewallModel::Update([&](FirewallState& state) {
    const unsigned restore = state.cleared_blocks & wanted;
    for (unsigned profile : {kProfileDomain, kProfilePrivate, kProfilePublic}) {
      if (restore & profile) state.Profile(profile).block_all_inbound = true;
    }
    state.cleared_blocks &= ~restore;
    // When there is nothing to restore, false makes Update write nothing.
    return restore != 0;
  });
}

void DeleteFirewall(const char16_t* programPath) {
  std::string path;
  if (!FromWide(programPath, &path)) return;
  FirewallModel::Update([&](FirewallState& state) {
    const auto before = state.rules.size();
    std::erase_if(state.rules, [&](const auto& rule) { return rule.path == path; });
    // The state is written only when at least one rule was removed.
    return state.rules.size() != before;
  });
}

}  // extern "C"
