/*
 * Finds another program's top-level windows by title, photographs them with XGetImage, reads them
 * by OCR and types into them. The Xlib connection, which must offer XTest, handles pixels, focus
 * and faked keys, while a separate DesktopWindows connection lists the top-level windows with
 * their titles. WaitForText polls that list, captures each window with the matching title, hands
 * the image to ReadText (scaled up, saved as a PNG, read by tesseract) and judges the words with
 * ShowsText.
 */
#include "tests/support/window_probe.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>
#include <sstream>
#include <thread>

#include "tests/support/run_program.h"

// Last: its macros would shadow names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace airhop::testing {

namespace {

constexpr char kTesseract[] = "/usr/bin/tesseract";
// How often a window that is not there yet, or not painted yet, is looked at again.
constexpr auto kLookAgain = std::chrono::milliseconds(100);

// A window that went away between two requests is not the test's failure.
int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

// Only letter and digit runs of three or more characters count, lowercased, so OCR noise like
// stray letters or "|" is dropped; the appended space flushes the last word.
std::set<std::string> Words(const std::string& text) {
  std::set<std::string> words;
  std::string word;
  for (char c : text + " ") {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else {
      if (word.size() >= 3) words.insert(word);
      word.clear();
    }
  }
  return words;
}

}  // namespace

struct WindowProbe::Connection {
  Display* display = nullptr;
};

WindowProbe::WindowProbe(const std::string& display) : x_(std::make_unique<Connection>()) {
  XSetErrorHandler(IgnoreErrors);
  x_->display = XOpenDisplay(display.c_str());
  int event, error, major, minor;
  // Without XTest, PressKey could not work, so the display is closed and ok() reports false.
  if (x_->display != nullptr && !XTestQueryExtension(x_->display, &event, &error, &major, &minor)) {
    XCloseDisplay(x_->display);
    x_->display = nullptr;
  }
  windows_ = platform::DesktopWindows::Connect(display.c_str());
}

WindowProbe::~WindowProbe() {
  if (x_->display != nullptr) XCloseDisplay(x_->display);
}

bool WindowProbe::ok() const { return x_->display != nullptr && windows_ != nullptr; }

std::string WindowProbe::OcrUnavailable() {
  return ::access(kTesseract, X_OK) == 0 ? std::string() : std::string("tesseract (OCR) is not installed");
}

bool WindowProbe::Shown(const std::string& title) {
  for (const platform::DesktopWindow& w : windows_->TopLevelWindows()) {
    XWindowAttributes attributes;
    if (w.title == title && XGetWindowAttributes(x_->display, w.id, &attributes) != 0 &&
        attributes.map_state == IsViewable) {
      return true;
    }
  }
  return false;
}

platform::DesktopWindowId WindowProbe::WaitForText(const std::string& title, const std::string& text,
                                                   std::chrono::milliseconds limit, std::string* seen) {
  const auto end = std::chrono::steady_clock::now() + limit;
  // A do-while looks at least once, even with a zero limit; `seen` keeps the text of the last
  // window actually captured.
  do {
    for (const platform::DesktopWindow& w : windows_->TopLevelWindows()) {
      if (w.title != title) continue;
      const QImage image = Capture(w.id);
      if (image.isNull()) continue;
      *seen = ReadText(image);
      if (ShowsText(*seen, text)) return w.id;
    }
    std::this_thread::sleep_for(kLookAgain);
  } while (std::chrono::steady_clock::now() < end);
  return 0;
}

QImage WindowProbe::Capture(platform::DesktopWindowId window) {
  XWindowAttributes attributes;
  // An unmapped or vanished window yields a null image, which WaitForText skips.
  if (XGetWindowAttributes(x_->display, window, &attributes) == 0 || attributes.map_state != IsViewable) return {};
  XImage* shot = XGetImage(x_->display, window, 0, 0, static_cast<unsigned>(attributes.width),
                           static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (shot == nullptr) return {};
  QImage image(shot->width, shot->height, QImage::Format_RGB32);
  for (int y = 0; y < shot->height; ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < shot->width; ++x) {
      const unsigned long p = XGetPixel(shot, x, y);
      // Each channel is masked out of the server's pixel and shifted down (red by 16, green by 8),
      // giving 8-bit values for the RGB32 image.
      line[x] = qRgb(static_cast<int>((p & shot->red_mask) >> 16), static_cast<int>((p & shot->green_mask) >> 8),
                     static_cast<int>(p & shot->blue_mask));
    }
  }
  XDestroyImage(shot);
  return image;
}

bool WindowProbe::PressKey(platform::DesktopWindowId window, unsigned long keysym) {
  const KeyCode code = XKeysymToKeycode(x_->display, keysym);
  if (code == 0) return false;
  // The focus is set first so the faked press and release go to this window; XSync then makes sure
  // the server has taken all three before returning.
  XSetInputFocus(x_->display, window, RevertToParent, CurrentTime);
  const bool ok = XTestFakeKeyEvent(x_->display, code, True, CurrentTime) != 0 &&
                  XTestFakeKeyEvent(x_->display, code, False, CurrentTime) != 0;
  XSync(x_->display, False);
  return ok;
}

std::string ReadText(const QImage& image) {
  // Screen text is a dozen pixels high; OCR reads it well at three times that.
  const QImage large = image.scaled(image.width() * 3, image.height() * 3, Qt::IgnoreAspectRatio,
                                    Qt::SmoothTransformation);
  char path[] = "/tmp/airhop-ocr-XXXXXX.png";
  // The 4 keeps ".png" as a suffix while XXXXXX is made unique; the descriptor only reserves the
  // name, since QImage saves by path.
  const int fd = ::mkstemps(path, 4);
  if (fd < 0) return "";
  ::close(fd);
  std::string text;
  if (large.save(path, "PNG")) {
    ::setenv("OMP_THREAD_LIMIT", "1", 0);  // one page of text: threads only cost here
    RunProgram({kTesseract, path, "stdout"}, &text);
  }
  std::filesystem::remove(path);
  return text;
}

bool ShowsText(const std::string& seen, const std::string& expected) {
  const std::set<std::string> want = Words(expected), have = Words(seen);
  if (want.empty()) return false;
  const auto found = std::count_if(want.begin(), want.end(), [&](const std::string& w) { return have.contains(w); });
  // At least three quarters of the wanted words must appear: for 5 words 4 pass (16 >= 15), 3 fail
  // (12 < 15). An expected text with no countable word never matches.
  return found * 4 >= static_cast<long>(want.size()) * 3;
}

}  // namespace airhop::testing
