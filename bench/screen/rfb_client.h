// An RFB 3.8 client for the benchmark: security type None, the server's own pixel format, Tight
// with a JPEG quality and chroma subsampling as a viewer would ask for them. It keeps one
// incremental update request outstanding, reads every rectangle whole and logs each update; it
// parses Tight's framing but decodes no pixels.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "bench/screen/picture_log.h"

namespace airhop::bench {

class RfbClient {
 public:
  struct Options {
    int jpegQuality = 80;     // the fine-grained quality pseudo-encoding
    int subsampling = 1;      // 0 4:4:4, 1 4:2:0, 2 4:2:2
    int compressLevel = 2;    // a viewer's default
  };

  RfbClient() = default;
  ~RfbClient();
  RfbClient(const RfbClient&) = delete;
  RfbClient& operator=(const RfbClient&) = delete;

  // Connects to address:port (retrying until `waitMs` has passed) and starts reading.
  bool Start(const std::string& address, std::uint16_t port, const Options& options, int waitMs);
  void Stop();
  PictureLog& log() { return log_; }
  int width() const { return width_; }
  int height() const { return height_; }
  // Why reading stopped, when it did before Stop.
  std::string error() const;

 private:
  void Run();
  bool SendRequest(bool incremental);

  int fd_ = -1;
  Options options_;
  int width_ = 0, height_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  PictureLog log_;
  std::string error_;
  mutable std::atomic<bool> ended_{false};
};

}  // namespace airhop::bench
