/*
 * Records each engine call's name under one mutex and returns the preset result. AddProjector also
 * keeps each hand-over, once for the test to read and once in a live list that Release checks, so
 * a test can see whether each capability set kept its platform until release.
 */
#include "app/manager/testing/recording_engine.h"

namespace airhop::testing {

int RecordingEngine::Call(const std::string& what, int result) {
  std::lock_guard hold(lock_);
  calls_.push_back(what);
  return result;
}

int RecordingEngine::AddProjector(int type, std::uint32_t projector, std::uint32_t pc, int display, int crypt,
                                  const unsigned char* key, const CCapability* capability) {
  std::lock_guard hold(lock_);
  calls_.push_back("AddProjector " + std::to_string(type));
  added_.push_back({type, projector, pc, display, crypt,
                    key != nullptr ? std::string(reinterpret_cast<const char*>(key), 8) : std::string(), capability,
                    capability != nullptr ? capability->getPlatform() : std::uint8_t{0}});
  live_.push_back(added_.back());
  return 1;
}

void RecordingEngine::Release() {
  std::lock_guard hold(lock_);
  calls_.push_back("Release");
  for (const Added& a : live_) {
    // Once false, sets_kept_ stays false until Clear.
    if (a.capability == nullptr || a.capability->getPlatform() != a.platform) sets_kept_ = false;
  }
  live_.clear();  // the engine reads them no more
}

std::vector<std::string> RecordingEngine::calls() const {
  std::lock_guard hold(lock_);
  return calls_;
}

std::vector<RecordingEngine::Added> RecordingEngine::added() const {
  std::lock_guard hold(lock_);
  return added_;
}

bool RecordingEngine::setsKeptUntilRelease() const {
  std::lock_guard hold(lock_);
  return sets_kept_;
}

void RecordingEngine::Clear() {
  std::lock_guard hold(lock_);
  calls_.clear();
  added_.clear();
  live_.clear();
  sets_kept_ = true;
}

}  // namespace airhop::testing
