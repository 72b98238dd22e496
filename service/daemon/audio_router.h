// Where the desktop's sound plays: the sound server's default sink and the sinks of the playing
// streams. In place of the audio endpoint registry that the Windows service rewrote, the service
// switches the sound to the projector's sink (the virtual audio driver's, whose description begins
// with "TARVO Projector AH Audio Device") by making it the default and moving the playing streams
// to it, and back, without restarting the sound server.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace airhop::service {

inline constexpr char kProjectorSinkDescription[] = "TARVO Projector AH Audio Device";

using StreamSinks = std::vector<std::pair<std::uint32_t, std::string>>;  // stream index, sink name

struct AudioRouting {
  std::string default_sink;
  std::string projector_sink;  // empty when the driver's sink is missing
  StreamSinks streams;         // the playing streams and where they play
  std::size_t sinks = 0;       // how many sinks the server has
};

class AudioRouter {
 public:
  virtual ~AudioRouter() = default;
  // The routing now; false when the sound server cannot be asked.
  virtual bool Scan(AudioRouting* out) = 0;
  // Makes `sink` the default and moves every playing stream to it; `moved` lists the streams that
  // moved with the sink each played to before.
  virtual bool RouteAllTo(const std::string& sink, StreamSinks* moved) = 0;
  // Makes `default_sink` the default again and moves the streams back: each moved stream that still
  // plays to the projector's sink to its own sink, and streams that started on the projector's sink
  // meanwhile (following the default) to the restored default. Sinks that are gone are skipped.
  virtual void Restore(const std::string& default_sink, const StreamSinks& moved) = 0;
  // The user whose sound it switches now, where the router itself finds them (a router of the user's
  // own server); nothing where it is the console user the service knows (a server named at the
  // installation).
  virtual std::optional<uid_t> Owner() { return std::nullopt; }
};

}  // namespace airhop::service
