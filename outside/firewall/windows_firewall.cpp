/*
 * Reads the firewall model once into a snapshot of the current profile, and makes each change
 * through FirewallModel::Update, whose callback edits the shared state in place. Program rules
 * carry a profile mask, and lookups and edits act only on rules whose mask includes the current
 * profile. Block-all switches turned off by ClearBlockAllWhereSet are recorded in cleared_blocks.
 * RestoreClearedBlocks switches them back on and empties the record, and PutBlockAllInboundTraffic
 * drops a profile from it when switching that profile on.
 */
#include "outside/firewall/windows_firewall.h"

#include <algorithm>

namespace airhop::outside {

namespace {

// Returns the first rule for the path whose mask includes the current profile, so a rule covering
// only domain or public is passed over; nullptr when none matches.
ProgramRule* RuleFor(FirewallState& state, std::string_view path) {
  for (ProgramRule& rule : state.rules) {
    if (rule.path == path && (rule.profiles & kCurrentProfile) != 0) return &rule;
  }
  return nullptr;
}

constexpr unsigned kEveryProfile[] = {kProfileDomain, kProfilePrivate, kProfilePublic};

}  // namespace

std::optional<WindowsFirewall> WindowsFirewall::CurrentProfile() {
  WindowsFirewall firewall;
  if (!FirewallModel::Load(&firewall.state_)) return std::nullopt;
  const FirewallProfile& profile = firewall.state_.Profile(kCurrentProfile);
  firewall.firewall_enabled_ = profile.enabled;
  firewall.exceptions_not_allowed_ = profile.block_all_inbound;
  return firewall;
}

AuthorizedApplication WindowsFirewall::Application(std::string_view path) const {
  for (const ProgramRule& rule : state_.rules) {
    if (rule.path == path && (rule.profiles & kCurrentProfile) != 0) {
      return rule.enabled ? AuthorizedApplication::kEnabled : AuthorizedApplication::kDisabled;
    }
  }
  return AuthorizedApplication::kMissing;
}

bool WindowsFirewall::AddAuthorizedApplication(std::string_view path, std::string_view name) {
  // An empty path is refused, and a newly added rule covers only the current profile, not every
  // profile.
  if (!IsModelText(path) || !IsModelText(name) || path.empty()) return false;
  return FirewallModel::Update([&](FirewallState& state) {
    if (ProgramRule* rule = RuleFor(state, path)) {
      rule->enabled = true;
      rule->name = std::string(name);
    } else {
      state.rules.push_back(ProgramRule{kCurrentProfile, true, std::string(path), std::string(name)});
    }
    return true;
  });
}

bool WindowsFirewall::EnableAuthorizedApplication(std::string_view path) {
  return FirewallModel::Update([&](FirewallState& state) {
    ProgramRule* rule = RuleFor(state, path);
    if (rule == nullptr) return false;
    rule->enabled = true;
    return true;
  });
}

bool WindowsFirewall::RemoveAuthorizedApplication(std::string_view path) {
  // Set only inside the callback, so it tells a model that was read but left unchanged, which
  // counts as success, from one that could not be read.
  bool readable = false;
  const bool stored = FirewallModel::Update([&](FirewallState& state) {
    readable = true;
    ProgramRule* rule = RuleFor(state, path);
    if (rule == nullptr) return false;
    // Only the current profile's bit is dropped: a rule for domain and private stays as a domain
    // rule, and only a rule whose mask reaches zero is erased.
    rule->profiles &= ~kCurrentProfile;
    std::erase_if(state.rules, [](const ProgramRule& r) { return r.profiles == 0; });
    return true;
  });
  return stored || readable;
}

bool WindowsFirewall::PutBlockAllInboundTraffic(unsigned profile, bool block) {
  // The profile must be exactly one of the three single-profile values; a combined mask such as
  // domain plus public is refused.
  if (std::find(std::begin(kEveryProfile), std::end(kEveryProfile), profile) == std::end(kEveryProfile)) return false;
  return FirewallModel::Update([&](FirewallState& state) {
    state.Profile(profile).block_all_inbound = block;
    if (block) state.cleared_blocks &= ~profile;  // nothing of it is left to restore
    return true;
  });
}

std::optional<unsigned> WindowsFirewall::ClearBlockAllWhereSet() {
  unsigned cleared = 0;
  bool readable = false;
  const bool stored = FirewallModel::Update([&](FirewallState& state) {
    readable = true;
    for (unsigned profile : kEveryProfile) {
      FirewallProfile& p = state.Profile(profile);
      if (!p.block_all_inbound) continue;
      p.block_all_inbound = false;
      cleared |= profile;
    }
    // Ored in, so profiles cleared by an earlier call stay recorded until restored. Example:
    // private and public both on gives cleared = private | public.
    state.cleared_blocks |= cleared;
    return cleared != 0;
  });
  // With nothing switched off the callback returns false, so then only an unreadable model fails;
  // a result of 0 means no profile had block-all on.
  if (cleared != 0 && !stored) return std::nullopt;
  if (cleared == 0 && !readable) return std::nullopt;
  return cleared;
}

bool WindowsFirewall::RestoreClearedBlocks() {
  bool readable = false;
  const bool stored = FirewallModel::Update([&](FirewallState& state) {
    readable = true;
    // Nothing recorded means nothing to write, and the call still succeeds.
    if (state.cleared_blocks == 0) return false;
    for (unsigned profile : kEveryProfile) {
      if (state.cleared_blocks & profile) state.Profile(profile).block_all_inbound = true;
    }
    state.cleared_blocks = 0;
    return true;
  });
  return stored || readable;
}

}  // namespace airhop::outside
