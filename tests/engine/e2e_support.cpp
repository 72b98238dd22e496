/*
 * Test-side helpers for driving the engine end to end: a child-process wrapper, an X server and a
 * painter that draws on it, a Python peer, and small file utilities. Process forks a child whose
 * stdin and stdout are pipes, whose environment is the parent's with given overrides, and whose
 * stderr optionally goes to a file; output is read line by line through a buffer, and Wait keeps
 * draining that pipe while it polls for the exit. Painter covers one X screen with its own
 * borderless window, draws known images into it, and reads the root window back as PPM. Peer
 * starts peer.py with a config, an events file and a unix control socket, and is ready once a
 * "ready" event appears and the socket exists. The peer's events file is reread and
 * substring-matched on every query, and Quit sends "quit" over the socket before reaping the
 * process.
 */
#include "tests/engine/e2e_support.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <thread>

#include "tests/support/temp_sysroot.h"
#include "tests/support/wait_still.h"

// The parent's environment, which Start copies into each child before applying overrides.
extern char** environ;

namespace airhop::e2e {

namespace {

// Passed as argv[0] and given straight to execve, which does no PATH search, so it has to be an
// absolute path.
constexpr const char* kPython = "/usr/bin/python3";

// Directory of peer.py inside the source tree.
fs::path PeerDir() { return testing::SourceDir() / "tests" / "peer"; }

}  // namespace

// ---- Process -----------------------------------------------------------------------------------

Process::~Process() {
  // Only a child that was started and not yet reaped is signalled: SIGTERM first, then SIGKILL if
  // it has not ended within 3 s; Wait reaps it in both cases.
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGTERM);
    if (!Wait(std::chrono::milliseconds(3000))) {
      ::kill(pid_, SIGKILL);
      Wait(std::chrono::milliseconds(3000));
    }
  }
  if (in_ >= 0) ::close(in_);
  if (out_ >= 0) ::close(out_);
}

// In the child, stdin and stdout become the pipes and, when stderrFile is set, stderr is appended
// to that file; the child gets its own process group and exits with 127 if execve fails.
bool Process::Start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                    const fs::path& stderrFile) {
  int inPipe[2], outPipe[2];
  // Close-on-exec keeps the parent's pipe ends out of the program; dup2 onto 0 and 1 clears the
  // flag on the copies, so only those survive execve.
  if (::pipe2(inPipe, O_CLOEXEC) != 0) return false;
  if (::pipe2(outPipe, O_CLOEXEC) != 0) return false;
  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) {
    const std::string s = *e;
    const auto eq = s.find('=');
    // An inherited variable is dropped when env names it, so each name appears once; with env
    // {"DISPLAY": ":5"}, an inherited DISPLAY=:0 is removed and DISPLAY=:5 is appended below.
    if (eq != std::string::npos && env.count(s.substr(0, eq))) continue;
    envStrings.push_back(s);
  }
  for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
  std::vector<char*> args, envs;
  // execve takes non-const char pointers; the strings stay alive in argv and envStrings until
  // execve copies them.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : envStrings) envs.push_back(const_cast<char*>(e.c_str()));
  envs.push_back(nullptr);
  // Opened before fork so the child inherits the descriptor; -1 leaves the child with the parent's
  // stderr.
  const int err = stderrFile.empty() ? -1 : ::open(stderrFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  // A failed fork sets pid_ to -1, so Start returns false.
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(inPipe[0], 0);
    ::dup2(outPipe[1], 1);
    if (err >= 0) ::dup2(err, 2);
    ::setpgid(0, 0);
    ::execve(args[0], args.data(), envs.data());
    ::_exit(127);
  }
  // The parent drops the child's pipe ends; otherwise out_ would never reach end-of-file after the
  // child exits.
  if (err >= 0) ::close(err);
  ::close(inPipe[0]);
  ::close(outPipe[1]);
  in_ = inPipe[1];
  out_ = outPipe[0];
  return pid_ > 0;
}

// True only when the whole line, newline included, went out in one write.
bool Process::WriteLine(const std::string& line) {
  const std::string s = line + "\n";
  return ::write(in_, s.data(), s.size()) == static_cast<ssize_t>(s.size());
}

// Returns the first complete line from pending_, reading 4096-byte chunks until one arrives; every
// returned line is also kept in lines_, and a trailing part without a newline stays buffered.
std::optional<std::string> Process::ReadLine(std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto eol = pending_.find('\n');
    if (eol != std::string::npos) {
      std::string line = pending_.substr(0, eol);
      pending_.erase(0, eol + 1);
      lines_.push_back(line);
      return line;
    }
    // Recomputed on each pass, so several short reads together stay within the one timeout.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0 || out_ < 0) return std::nullopt;
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    char buf[4096];
    const ssize_t n = ::read(out_, buf, sizeof buf);
    // End-of-file or a read error closes out_ for good; later calls can still return lines already
    // in pending_.
    if (n <= 0) {
      ::close(out_);
      out_ = -1;
      return std::nullopt;
    }
    pending_.append(buf, static_cast<std::size_t>(n));
  }
}

// Lines before the match are consumed and dropped here, though ReadLine has already kept them in
// lines_; rfind(prefix, 0) == 0 is a starts-with test.
std::optional<std::string> Process::WaitFor(const std::string& prefix, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    auto line = ReadLine(left);
    if (!line) return std::nullopt;
    if (line->rfind(prefix, 0) == 0) return line;
  }
}

// The status is cached after the first reap; it is the exit code, or the negated signal number, so
// a child killed by SIGKILL gives -9.
std::optional<int> Process::Wait(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int st = 0;
    const pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
      // What it wrote before it ended is still in the pipe: its last lines count too.
      while (ReadLine(std::chrono::milliseconds(200))) {
      }
      return status_;
    }
    // waitpid fails, for example, when pid_ is no child of this process.
    if (r < 0 || std::chrono::steady_clock::now() >= end) return std::nullopt;
    // Keep the child's output flowing, so it never blocks on a full pipe.
    ReadLine(std::chrono::milliseconds(20));
  }
}

// Nothing is sent after the child was reaped, since its pid may then belong to another process.
void Process::Signal(int sig) {
  if (pid_ > 0 && !status_) ::kill(pid_, sig);
}

// ---- Xvfb --------------------------------------------------------------------------------------

namespace {

// Each size becomes a depth-24 screen spec; {1920, 1080} gives "1920x1080x24".
std::vector<std::string> ScreenSpecs(const std::vector<XvfbServer::Size>& screens) {
  std::vector<std::string> specs;
  for (const auto& s : screens) specs.push_back(std::to_string(s.width) + "x" + std::to_string(s.height) + "x24");
  return specs;
}

}  // namespace

XvfbServer::XvfbServer(const std::vector<Size>& screens) : server_(ScreenSpecs(screens)) {}

// ---- Painter -----------------------------------------------------------------------------------

Painter::Painter(const std::string& display, int screen) : screen_(screen) {
  // If the display cannot be opened, the constructor returns before any window is made.
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return;
  display_ = d;
  width_ = DisplayWidth(d, screen);
  height_ = DisplayHeight(d, screen);
  XSetWindowAttributes attrs{};
  // Override-redirect keeps a window manager from moving or framing the window, which covers the
  // whole screen from 0,0.
  attrs.override_redirect = True;
  attrs.background_pixel = BlackPixel(d, screen);
  window_ = XCreateWindow(d, RootWindow(d, screen), 0, 0, static_cast<unsigned>(width_), static_cast<unsigned>(height_),
                          0, CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attrs);
  // An invisible pointer over the window, so that the screen as the projector shows it (the engine
  // draws the pointer in) equals the screen as the X server holds it.
  static const char kBlank[1] = {0};
  // The one zero bit serves as both shape and mask, so the cursor shows no pixels at all.
  const Pixmap bits = XCreateBitmapFromData(d, window_, kBlank, 1, 1);
  XColor black{};
  const Cursor blank = XCreatePixmapCursor(d, bits, bits, &black, &black, 0, 0);
  XDefineCursor(d, window_, blank);
  // The server keeps the cursor alive while the window uses it, so the client handle can be freed
  // at once.
  XFreeCursor(d, blank);
  XFreePixmap(d, bits);
  XMapRaised(d, window_);
  // Waits until the server has handled the requests, so the window is mapped when the constructor
  // returns.
  XSync(d, False);
}

// Defines a solid side-by-side square cursor in colour rgb; the mask is all ones, so every pixel
// shows the foreground.
void Painter::ShowPointer(int side, std::uint32_t rgb) {
  auto* d = static_cast<Display*>(display_);
  const Pixmap bits = XCreatePixmap(d, window_, static_cast<unsigned>(side), static_cast<unsigned>(side), 1);
  GC gc = XCreateGC(d, bits, 0, nullptr);
  XSetForeground(d, gc, 1);
  XFillRectangle(d, bits, gc, 0, 0, static_cast<unsigned>(side), static_cast<unsigned>(side));
  XColor fore{}, back{};
  // Widens 8-bit channels to 16 bits: 0xFF * 0x101 = 0xFFFF and 0x80 gives 0x8080.
  fore.red = static_cast<unsigned short>(((rgb >> 16) & 0xFF) * 0x101);
  fore.green = static_cast<unsigned short>(((rgb >> 8) & 0xFF) * 0x101);
  fore.blue = static_cast<unsigned short>((rgb & 0xFF) * 0x101);
  fore.flags = back.flags = DoRed | DoGreen | DoBlue;
  const Cursor cursor = XCreatePixmapCursor(d, bits, bits, &fore, &back, 0, 0);
  XDefineCursor(d, window_, cursor);
  XFreeCursor(d, cursor);
  XFreeGC(d, gc);
  XFreePixmap(d, bits);
  XSync(d, False);
}

// XTest moves the real pointer to screen coordinates x, y on screen_.
void Painter::MovePointer(int x, int y) {
  auto* d = static_cast<Display*>(display_);
  XTestFakeMotionEvent(d, screen_, x, y, CurrentTime);
  XSync(d, False);
}

Painter::~Painter() {
  // XDestroyImage also frees each image's malloc'd pixel data.
  for (void* img : prepared_) XDestroyImage(static_cast<XImage*>(img));
  if (display_) XCloseDisplay(static_cast<Display*>(display_));
}

// Relies on Prepare appending its image at the back, so the image just shown is the one removed.
void Painter::Draw(unsigned seed) {
  Show(Prepare(seed));
  XDestroyImage(static_cast<XImage*>(prepared_.back()));
  prepared_.pop_back();
}

void Painter::Show(int prepared) {
  Display* d = static_cast<Display*>(display_);
  // The index comes from Prepare; at() throws for an index that is out of range.
  XImage* img = static_cast<XImage*>(prepared_.at(static_cast<std::size_t>(prepared)));
  GC gc = XCreateGC(d, window_, 0, nullptr);
  XPutImage(d, window_, gc, img, 0, 0, 0, 0, static_cast<unsigned>(width_), static_cast<unsigned>(height_));
  XFreeGC(d, gc);
  XSync(d, False);
}

void Painter::Raise() {
  Display* d = static_cast<Display*>(display_);
  XRaiseWindow(d, window_);
  XSync(d, False);
}

// rgb is passed as the pixel value itself, with no colour lookup.
void Painter::Box(int x, int y, int w, int h, std::uint32_t rgb) {
  Display* d = static_cast<Display*>(display_);
  GC gc = XCreateGC(d, window_, 0, nullptr);
  XSetForeground(d, gc, rgb);
  XFillRectangle(d, window_, gc, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h));
  XFreeGC(d, gc);
  XSync(d, False);
}

// Each pixel takes the next xorshift32 value; the +1 means seed 0 starts at 1, since xorshift
// stays at zero forever once it reaches it.
void Painter::Noise(int x, int y, int w, int h, unsigned seed) {
  Display* d = static_cast<Display*>(display_);
  XImage* img = XCreateImage(d, DefaultVisual(d, screen_), 24, ZPixmap, 0, nullptr, static_cast<unsigned>(w),
                             static_cast<unsigned>(h), 32, 0);
  // The pixel buffer is malloc'd because XDestroyImage releases it with the image.
  img->data = static_cast<char*>(std::malloc(static_cast<std::size_t>(img->bytes_per_line) * h));
  std::uint32_t rnd = seed * 2654435761u + 1;
  for (int row = 0; row < h; ++row)
    for (int col = 0; col < w; ++col) {
      rnd ^= rnd << 13;
      rnd ^= rnd >> 17;
      rnd ^= rnd << 5;
      XPutPixel(img, col, row, rnd & 0xFFFFFF);
    }
  GC gc = XCreateGC(d, window_, 0, nullptr);
  XPutImage(d, window_, gc, img, 0, 0, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h));
  XFreeGC(d, gc);
  XSync(d, False);
  XDestroyImage(img);
}

// Builds a full-screen image and returns its index in prepared_; a seed-tinted background, a
// smooth pattern in the lower-right quarter, text-like strokes in the upper-left quarter and six
// flat boxes in the lower half.
int Painter::Prepare(unsigned seed) {
  Display* d = static_cast<Display*>(display_);
  XImage* img = XCreateImage(d, DefaultVisual(d, screen_), 24, ZPixmap, 0, nullptr, static_cast<unsigned>(width_),
                             static_cast<unsigned>(height_), 32, 0);
  img->data = static_cast<char*>(std::malloc(static_cast<std::size_t>(img->bytes_per_line) * height_));
  std::uint32_t rnd = seed * 2654435761u + 12345;
  auto next = [&] {
    rnd ^= rnd << 13;
    rnd ^= rnd >> 17;
    rnd ^= rnd << 5;
    return rnd;
  };
  // The tint steps with seed % 7; seed 3 gives 0x203040 + 3 * 0x081008 = 0x386058.
  const std::uint32_t background = 0x203040 + (seed % 7) * 0x081008;
  for (int y = 0; y < height_; ++y) {
    for (int x = 0; x < width_; ++x) {
      std::uint32_t p = background;
      if (x >= width_ / 2 && y >= height_ / 2) {
        // A smooth photo-like area.
        const double v = std::sin((x + seed * 13) * 0.05) * std::cos((y + seed * 7) * 0.04);
        // v lies in [-1, 1], so c lies in 7..247; green and blue wrap with & 0xFF.
        const auto c = static_cast<std::uint32_t>(127 + 120 * v);
        p = (c << 16) | (((c + x) & 0xFF) << 8) | ((255 - c + y) & 0xFF);
      }
      XPutPixel(img, x, y, p);
    }
  }
  // "Text": short runs of dark and light pixels in lines.
  for (int line = 0; line * 14 + 20 < height_ / 2; ++line) {
    const int y0 = 10 + line * 14;
    // x advances by 1 to 3 pixels, and about a third of the positions are skipped below.
    for (int x = 10; x < width_ / 2 - 10; x += 1 + static_cast<int>(next() % 3)) {
      const int h = 3 + static_cast<int>(next() % 8);
      if (next() % 3 == 0) continue;
      for (int y = y0; y < y0 + h; ++y) XPutPixel(img, x, y, 0xF0F0F0);
    }
  }
  // A few flat boxes.
  for (int i = 0; i < 6; ++i) {
    // bx lies in [0, width/2) and by in [height/2, height - 40); the modulo needs height/2 to
    // exceed 40, and boxes are clipped at the screen edge.
    const int bx = static_cast<int>(next() % static_cast<unsigned>(width_ / 2)), by = height_ / 2 + static_cast<int>(next() % static_cast<unsigned>(height_ / 2 - 40));
    const std::uint32_t c = next() & 0xFFFFFF;
    for (int y = by; y < by + 40 && y < height_; ++y)
      for (int x = bx; x < bx + 60 && x < width_; ++x) XPutPixel(img, x, y, c);
  }
  prepared_.push_back(img);
  return static_cast<int>(prepared_.size()) - 1;
}

// Reads from the root window, so the grab shows whatever is on top of the screen, not only
// Painter's window.
bool Painter::Grab(const fs::path& ppm) { return GrabArea(ppm, 0, 0, width_, height_); }

// Writes a binary P6 PPM, taking red, green and blue from bits 16, 8 and 0 of each pixel; false
// when the grab or the write fails.
bool Painter::GrabArea(const fs::path& ppm, int x0, int y0, int w, int h) {
  Display* d = static_cast<Display*>(display_);
  XImage* img = XGetImage(d, RootWindow(d, screen_), x0, y0, static_cast<unsigned>(w), static_cast<unsigned>(h),
                          AllPlanes, ZPixmap);
  if (!img) return false;
  std::ofstream out(ppm, std::ios::binary);
  out << "P6\n" << w << " " << h << "\n255\n";
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const unsigned long p = XGetPixel(img, x, y);
      const char rgb[3] = {static_cast<char>((p >> 16) & 0xFF), static_cast<char>((p >> 8) & 0xFF),
                           static_cast<char>(p & 0xFF)};
      out.write(rgb, 3);
    }
  }
  XDestroyImage(img);
  return static_cast<bool>(out);
}

// ---- Peer --------------------------------------------------------------------------------------

Peer::Peer(const fs::path& dir, const std::string& configJson, const std::vector<std::string>& extraArgs) : dir_(dir) {
  // Everything the peer uses lives in dir: config, events file, control socket, stderr log and
  // snapshots.
  fs::create_directories(dir);
  events_ = dir / "events.jsonl";
  control_ = dir / "control.sock";
  const fs::path config = dir / "peer.json";
  std::ofstream(config) << configJson;
  std::vector<std::string> argv = {kPython,
                                         (PeerDir() / "peer.py").string(),
                                         "--config",
                                         config.string(),
                                         "--events",
                                         events_.string(),
                                         "--control",
                                         "unix:" + control_.string(),
                                         "--snapshot-dir",
                                         (dir / "snapshots").string(),
                                         "--vok",
                                         (testing::BinDir() / "Vok.so").string()};
  argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
  // If the start fails, the constructor returns without waiting and ok_ is not set here.
  if (!process_->Start(argv, {}, dir / "peer.stderr")) return;
  // The peer needs a few seconds to start under a sanitizer on a busy machine.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Ready means a "ready" event plus an existing control socket; the loop stops early when the
  // peer exits, and the 25 ms Wait also paces the polling.
  while (!ok_ && std::chrono::steady_clock::now() < giveUp) {
    if (!Events("ready").empty() && fs::exists(control_)) ok_ = true;
    else if (process_->Wait(std::chrono::milliseconds(25))) break;
  }
}

Peer::~Peer() {
  // Only a peer that became ready and was not already quit gets the quit command.
  if (ok_) Quit();
}

// Sends one command line and returns the answer without its newline; the result is empty if the
// connection fails.
std::string Peer::Control(const std::string& command) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Copies at most size - 1 bytes, so the zeroed struct keeps a terminating zero; a longer path is
  // cut short.
  std::strncpy(addr.sun_path, control_.c_str(), sizeof addr.sun_path - 1);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    const std::string line = command + "\n";
    (void)!::write(fd, line.data(), line.size());
    char c;
    pollfd p{fd, POLLIN, 0};
    // A snapshot is written before the answer comes; the bound is for a peer that never answers.
    while (::poll(&p, 1, 30000) > 0 && ::read(fd, &c, 1) == 1 && c != '\n') answer.push_back(c);
  }
  ::close(fd);
  return answer;
}

// Rereads the whole file on each call and matches exact text with one space after the colon; kind
// "frame" with projector "p1" keeps lines containing "event": "frame" and "projector": "p1", while
// an empty projector matches any.
std::vector<std::string> Peer::Events(const std::string& kind, const std::string& projector) {
  std::vector<std::string> out;
  std::ifstream in(events_);
  std::string line;
  const std::string k = "\"event\": \"" + kind + "\"";
  const std::string p = "\"projector\": \"" + projector + "\"";
  while (std::getline(in, line)) {
    if (line.find(k) == std::string::npos) continue;
    if (!projector.empty() && line.find(p) == std::string::npos) continue;
    out.push_back(line);
  }
  return out;
}

bool Peer::WaitStill(const std::string& projector, std::chrono::milliseconds quiet, std::chrono::milliseconds limit) {
  // Settled means the number of frame events for projector stays the same for the quiet period,
  // within limit.
  return testing::WaitStill([&] { return Events("frame", projector).size(); }, quiet, limit);
}

// Polls every 50 ms and checks once more at the deadline, so a count reached just in time still
// passes.
bool Peer::WaitFrames(const std::string& projector, int count, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (Frames(projector) >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return Frames(projector) >= count;
}

bool Peer::WaitEvent(const std::string& kind, const std::string& projector, std::chrono::milliseconds limit,
                     std::size_t count) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (Events(kind, projector).size() >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return Events(kind, projector).size() >= count;
}

// ok_ is cleared first, so a second call or the destructor sends nothing again; returns the exit
// status or -1.
int Peer::Quit() {
  if (!ok_) return -1;
  ok_ = false;
  Control("quit");
  // Bounds a peer that does not end; Python may take a while to wind down on a busy machine.
  auto st = process_->Wait(std::chrono::milliseconds(30000));
  if (!st) {
    process_->Signal(SIGKILL);
    st = process_->Wait(std::chrono::milliseconds(5000));
  }
  return st.value_or(-1);
}

// ---- helpers -----------------------------------------------------------------------------------

Comparison Compare(const fs::path& screenPpm, const fs::path& snapshotPng) {
  Comparison c;
  Process p;
  if (!p.Start({kPython, (testing::SourceDir() / "tests" / "engine" / "compare_images.py").string(),
                screenPpm.string(), snapshotPng.string()}))
    return c;
  auto line = p.ReadLine(std::chrono::milliseconds(30000));
  // Reaps the script after its answer, so the Process destructor has nothing left to signal.
  p.Wait(std::chrono::milliseconds(5000));
  if (!line) return c;
  c.text = *line;
  double psnr = 0;
  char verdict[32] = {};
  // The script answers "verdict psnr"; "equal 99.5" sets ok and equal with psnr 99.5, while the
  // verdict "size" leaves ok false.
  if (std::sscanf(line->c_str(), "%31s %lf", verdict, &psnr) == 2) {
    c.ok = std::string(verdict) != "size";
    c.equal = std::string(verdict) == "equal";
    c.psnr = psnr;
  }
  return c;
}

// pixels is row-major 0xRRGGBB and must hold exactly width * height entries.
bool WritePpm(const fs::path& file, int width, int height, const std::vector<std::uint32_t>& pixels) {
  if (width <= 0 || height <= 0 || pixels.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height))
    return false;
  std::ofstream out(file, std::ios::binary);
  out << "P6\n" << width << " " << height << "\n255\n";
  for (std::uint32_t p : pixels) {
    const char rgb[3] = {static_cast<char>((p >> 16) & 0xFF), static_cast<char>((p >> 8) & 0xFF),
                         static_cast<char>(p & 0xFF)};
    out.write(rgb, 3);
  }
  return static_cast<bool>(out);
}

fs::path EngineCopy(const fs::path& dir, const std::string& debugIni) {
  fs::create_directories(dir);
  // Every listed file is copied from BinDir, replacing any older copy; the path of KVP_RVPC.so in
  // dir is returned.
  for (const char* f : {"KVP_RVPC.so", "ipp.so", "Vok.so", "KVP_RVCMP", "KVP_RVHK.so", "KVP_RVPCTUNE.so"})
    fs::copy_file(testing::BinDir() / f, dir / f, fs::copy_options::overwrite_existing);
  if (!debugIni.empty()) std::ofstream(dir / "RVCDebug.ini") << debugIni;
  return dir / "KVP_RVPC.so";
}

// True only when peer_block.py exits with 0 within 20 s and the file then exists.
bool WriteBlock(const fs::path& file, const std::string& spec) {
  Process p;
  if (!p.Start({kPython, (testing::SourceDir() / "tests" / "engine" / "peer_block.py").string(), file.string(), spec}))
    return false;
  auto st = p.Wait(std::chrono::milliseconds(20000));
  return st && *st == 0 && fs::exists(file);
}

// Expects exactly one space after the colon; `{"seq": 42}` with name "seq" gives 42, a missing key
// gives fallback, and a non-numeric value gives 0.
long JsonInt(const std::string& line, const std::string& name, long fallback) {
  const std::string key = "\"" + name + "\": ";
  const auto at = line.find(key);
  if (at == std::string::npos) return fallback;
  return std::strtol(line.c_str() + at + key.size(), nullptr, 10);
}

}  // namespace airhop::e2e
