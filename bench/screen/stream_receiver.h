// The projector's side of the engine's streams for the benchmark: listens on ADDRESS:3621, takes the
// image connection and reads every frame (transfer mode 0, no encryption) rectangle by rectangle,
// logging each frame; it parses the framing but decodes no pixels. The next connection is the sound
// connection: its audio frames (no encryption) are logged on a thread of their own, so that their
// arrival is not held up by a picture being read.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "bench/screen/picture_log.h"
#include "bench/screen/sound_log.h"

namespace airhop::bench {

class SocketReader;

class StreamReceiver {
 public:
  StreamReceiver() = default;
  ~StreamReceiver();
  StreamReceiver(const StreamReceiver&) = delete;
  StreamReceiver& operator=(const StreamReceiver&) = delete;

  // Listens on `address` (dotted, a loopback address of the benchmark's own) at `port`.
  bool Start(const std::string& address, std::uint16_t port);
  void Stop();
  PictureLog& log() { return log_; }
  SoundLog& sound() { return sound_; }
  std::string error() const { return ended_.load() ? error_ : std::string(); }

 private:
  void Accept();
  void ReadImages(int fd);
  void ReadSound(int fd);
  bool ReadFrame(SocketReader& in);
  static void Trace(const Box& b, int control, std::size_t bytes);

  int listen_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<bool> ended_{false};
  std::string error_;
  std::thread accept_, image_, sound_thread_;
  PictureLog log_;
  SoundLog sound_;
};

}  // namespace airhop::bench
