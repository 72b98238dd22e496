// The sound routing on a PulseAudio server (audio_router.h), through short-lived connections: the
// server's default sink, its sinks and its playing streams.
#pragma once

#include <string>

#include "service/daemon/audio_router.h"

namespace airhop::service {

class PulseAudioRouter : public AudioRouter {
 public:
  // The server's address ("unix:/run/user/1000/pulse/native"); the default server when empty.
  explicit PulseAudioRouter(std::string server) : server_(std::move(server)) {}

  bool Scan(AudioRouting* out) override;
  bool RouteAllTo(const std::string& sink, StreamSinks* moved) override;
  void Restore(const std::string& default_sink, const StreamSinks& moved) override;

 private:
  std::string server_;
};

}  // namespace airhop::service
