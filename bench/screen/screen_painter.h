// The benchmark's X client: a window over the whole screen into which it uploads pictures it has
// prepared in shared memory, so that a workload costs the X server one copy per change and the
// client nothing. Pixels are 0x00RRGGBB.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bench/screen/picture_log.h"

namespace airhop::bench {

struct Pixels {
  int width = 0, height = 0;
  std::vector<std::uint32_t> data;
  Pixels() = default;
  Pixels(int w, int h, std::uint32_t fill = 0) : width(w), height(h), data(static_cast<std::size_t>(w) * h, fill) {}
  std::uint32_t& at(int x, int y) { return data[static_cast<std::size_t>(y) * width + x]; }
  std::uint32_t at(int x, int y) const { return data[static_cast<std::size_t>(y) * width + x]; }
};

class ScreenPainter {
 public:
  explicit ScreenPainter(const std::string& display);
  ~ScreenPainter();
  ScreenPainter(const ScreenPainter&) = delete;
  ScreenPainter& operator=(const ScreenPainter&) = delete;

  bool ok() const { return window_ != 0; }
  int width() const { return width_; }
  int height() const { return height_; }

  // Copies `pixels` into a shared image of their own; its index for Show.
  int Prepare(const Pixels& pixels);
  // Uploads `part` of prepared image `index` to (x, y) of the screen; the picture is on the screen
  // once Sync returns.
  void Show(int index, const Box& part, int x, int y);
  void ShowWhole(int index) { Show(index, {0, 0, width_, height_}, 0, 0); }
  void Sync();

 private:
  struct Shared;
  void* display_ = nullptr;
  unsigned long window_ = 0;
  void* gc_ = nullptr;
  int width_ = 0, height_ = 0;
  std::vector<Shared*> images_;
};

}  // namespace airhop::bench
