/*
 * Records every call as one line under a mutex, so calls() and CallsOf can read a copy while a
 * sequence runs; the group calls also track whether the group exists.
 */
#include "setup/engine/testing/fake_install_system.h"

namespace airhop::setup::testing {

void FakeInstallSystem::Record(std::string line) {
  std::lock_guard<std::mutex> hold(lock_);
  calls_.push_back(std::move(line));
}

void FakeInstallSystem::RunServiceProgram(const std::filesystem::path&, const std::string& switch_text) {
  Record("service " + switch_text);
}

bool FakeInstallSystem::EnsureGroupMember(const std::string& user, bool* created, bool* added) {
  Record("group " + user);
  // On failure the outputs are not written, so created and added keep the caller's values.
  if (group_fails) return false;
  *created = !group_exists;
  *added = true;
  // Only the first success reports created; later ones report an existing group until Reset.
  group_exists = true;
  return true;
}

void FakeInstallSystem::RemoveGroupMember(const std::string& user, bool remove_group) {
  Record(std::string("ungroup ") + user + (remove_group ? " and group" : ""));
}

void FakeInstallSystem::Reset() {
  std::lock_guard<std::mutex> hold(lock_);
  calls_.clear();
  // group_fails, audio_result and supervisor_starts are kept.
  group_exists = false;
}

std::vector<std::string> FakeInstallSystem::calls() const {
  std::lock_guard<std::mutex> hold(lock_);
  return calls_;
}

std::vector<std::string> FakeInstallSystem::CallsOf(const std::string& prefix) const {
  std::vector<std::string> out;
  for (const std::string& c : calls()) {
    // rfind at position 0 is a starts-with test; an empty prefix matches every call.
    if (c.rfind(prefix, 0) == 0) out.push_back(c);
  }
  return out;
}

}  // namespace airhop::setup::testing
