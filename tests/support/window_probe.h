// Looks at another program's windows the way a user does, on an X server of the test's own: waits
// for a top-level window by its title, photographs it, reads the words on it (OCR by tesseract, so
// nothing in the program under test has to cooperate) and presses a key in it.
#pragma once

#include <QImage>

#include <chrono>
#include <memory>
#include <string>

#include "platform/desktop_windows/desktop_windows.h"

namespace airhop::testing {

class WindowProbe {
 public:
  // Connects to `display` (":N"); check ok().
  explicit WindowProbe(const std::string& display);
  ~WindowProbe();
  WindowProbe(const WindowProbe&) = delete;
  WindowProbe& operator=(const WindowProbe&) = delete;

  bool ok() const;
  // Why text cannot be read here (no OCR installed), or empty.
  static std::string OcrUnavailable();

  // Waits until a top-level window with exactly this title shows every word of `text` that OCR can
  // be expected to read (most of them); returns it, 0 when none did within `limit`. `seen` gets
  // the last text read.
  platform::DesktopWindowId WaitForText(const std::string& title, const std::string& text,
                                        std::chrono::milliseconds limit, std::string* seen);
  // The window's pixels as the server holds them; null on failure.
  QImage Capture(platform::DesktopWindowId window);
  // Gives the window the keyboard focus, then presses and releases the key (an X keysym).
  bool PressKey(platform::DesktopWindowId window, unsigned long keysym);
  // Whether a top-level window with this title is still mapped.
  bool Shown(const std::string& title);

 private:
  struct Connection;
  std::unique_ptr<Connection> x_;
  std::unique_ptr<platform::DesktopWindows> windows_;
};

// The words OCR reads on the image (enlarged first, as screen text is small for it).
std::string ReadText(const QImage& image);
// Whether `seen` holds most of the words of `expected` (case and punctuation ignored): OCR misreads
// a letter here and there, a different box shares few words.
bool ShowsText(const std::string& seen, const std::string& expected);

}  // namespace airhop::testing
