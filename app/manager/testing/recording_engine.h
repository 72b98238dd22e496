// An engine binding that records what the manager asks of the engine, for the tests of the
// parameter tables and of the hand-over. Every call succeeds unless told otherwise.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "app/manager/engine_binding.h"
#include "common/capability/capability.h"

namespace airhop::testing {

class RecordingEngine : public EngineBinding {
 public:
  struct Added {
    int type;
    std::uint32_t projector, pc;
    int display, crypt;
    std::string key;  // the eight digits given, empty without a key
    const CCapability* capability;
    std::uint8_t platform;  // the set's platform when it was handed over
  };

  int Load() override { return Call("Load", load_result); }
  void Unload() override { Call("Unload", 1); }
  int Init(const NotifyTarget*) override { return Call("Init", init_result); }
  int AddProjector(int type, std::uint32_t projector, std::uint32_t pc, int display, int crypt, const unsigned char* key,
                   const CCapability* capability) override;
  int SetParam(int id, int value) override { return Call("SetParam " + std::to_string(id) + " " + std::to_string(value), 1); }
  int Connect() override { return Call("Connect", 1); }
  void Disconnect(int keep) override { Call("Disconnect " + std::to_string(keep), 1); }
  int Play(int index) override { return Call("Play " + std::to_string(index), 1); }
  int Pause(int index) override { return Call("Pause " + std::to_string(index), 1); }
  int Stop(int index) override { return Call("Stop " + std::to_string(index), 1); }
  int PresentationMode(int index) override { return Call("PresentationMode " + std::to_string(index), 1); }
  int GetWVStatus() override { return 2; }
  void Release() override;
  int IsUseAudio() override { return 0; }
  int IsEnableAudio() override { return 0; }

  std::vector<std::string> calls() const;
  std::vector<Added> added() const;
  // Whether every set handed over was still whole and unchanged when the engine was released.
  bool setsKeptUntilRelease() const;
  void Clear();

  int load_result = 1;
  int init_result = 1;

 private:
  int Call(const std::string& what, int result);
  mutable std::mutex lock_;
  std::vector<std::string> calls_;
  std::vector<Added> added_;
  std::vector<Added> live_;  // handed over since the last release
  bool sets_kept_ = true;
};

}  // namespace airhop::testing
