// The test driver's session: see driver_session.h.
#include <dlfcn.h>
#include <poll.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/capability/capability.h"
#include "tests/driver/driver_session.h"
#include "engine/rvpc/pcon.h"
#include "outside/rvhk/rvhk.h"
#include "platform/core/shared_memory.h"
#include "platform/window/window_channel.h"

namespace airhop::driver {

namespace {
// Held by Say so that each message and its newline are written as one unbroken line, even when Say
// runs on several threads.
std::mutex gOut;
}  // namespace

// Prints one formatted line and flushes at once, so a process reading the driver's output through
// a pipe sees each line as soon as it is said.
void Say(const char* format, ...) {
  std::lock_guard<std::mutex> hold(gOut);
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

namespace {

// Holds the last error code posted with WM_PC_ERROR. Any non-zero value makes RunSession return 3.
std::atomic<int> gError{0};

// The notification callback handed to PCON_Init. An error's code comes in lparam and audio's value
// in wparam. Any other message is ignored.
void OnPost(void*, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  if (message == WM_PC_ERROR) {
    gError = static_cast<int>(lparam);
    Say("error %ld", static_cast<long>(lparam));
  } else if (message == WM_PC_AUDIO) {
    Say("audio %lu", static_cast<unsigned long>(wparam));
  }
}

// Holds one --projector option. Unset items keep these defaults: display 0, crypt 0, type 1, no
// key. The capability is filled after parsing and owned here, so it lives for the whole session
// while add receives only its raw pointer.
struct ProjectorSpec {
  uint32_t address = 0;
  uint32_t adapter = 0;
  int display = 0;
  int crypt = 0;
  std::string key;
  int type = 1;
  std::string capFile;
  std::unique_ptr<airhop::CCapability> capability;
};

// inet_pton stores the address in network byte order. Only dotted IPv4 text is accepted.
bool ParseAddress(const std::string& text, uint32_t* out) { return ::inet_pton(AF_INET, text.c_str(), out) == 1; }

// Parses "ADDR[,key=value...]": the first item is the address and the rest are key=value pairs.
// For example, "ADDR,display=1,key=abcdefgh" sets display 1 and an 8-character key. An item
// without '=', an unknown key, a key of another length or a bad address fails. An empty spec fails
// because first stays true. Numeric values go through atoi, so non-numbers become 0.
bool ParseProjector(const std::string& spec, ProjectorSpec* p) {
  std::stringstream in(spec);
  std::string item;
  bool first = true;
  while (std::getline(in, item, ',')) {
    if (first) {
      if (!ParseAddress(item, &p->address)) return false;
      // The adapter defaults to loopback in network order. A later adapter= item overwrites it.
      p->adapter = ::htonl(INADDR_LOOPBACK);
      first = false;
      continue;
    }
    const auto eq = item.find('=');
    if (eq == std::string::npos) return false;
    const std::string key = item.substr(0, eq), value = item.substr(eq + 1);
    if (key == "adapter") {
      if (!ParseAddress(value, &p->adapter)) return false;
    } else if (key == "display") {
      p->display = std::atoi(value.c_str());
    } else if (key == "crypt") {
      p->crypt = std::atoi(value.c_str());
    } else if (key == "key") {
      if (value.size() != 8) return false;
      p->key = value;
    } else if (key == "type") {
      p->type = std::atoi(value.c_str());
    } else if (key == "cap") {
      p->capFile = value;
    } else {
      return false;
    }
  }
  return !first;
}

// Draws a picture into the hook's shared image and reports a stretch onto (l, t, r, b), as a slide
// show drawn through the hooked stretch call would. 1 when the hook took it.
int ReportStretch(const std::filesystem::path& engine, int l, int t, int r, int b) {
  // RTLD_NOLOAD returns the hook only if this process already has it loaded; it never loads it.
  // The dlclose below balances the reference this dlopen adds.
  void* hook = ::dlopen((engine.parent_path() / "KVP_RVHK.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!hook) return 0;
  auto report = reinterpret_cast<RVHK_ReportStretch_Fn>(::dlsym(hook, "RVHK_ReportStretch"));
  airhop::platform::SharedMemory image;
  int result = 0;
  // Draws and reports only when the export was found and opening the existing mapping returns
  // zero; otherwise the result stays 0.
  if (report && !image.Open(RVHK_MAPFILE_NAME, RVHK_MAPFILE_SIZE, airhop::platform::SharedMemory::Mode::kOpenExisting)) {
    for (int y = 0; y < RVHK_IMAGE_HEIGHT; ++y) {
      for (int x = 0; x < RVHK_IMAGE_WIDTH; ++x) {
        std::uint8_t* p = image.data() + (static_cast<std::size_t>(y) * RVHK_IMAGE_WIDTH + x) * 4;
        // Byte 0 rises with x, byte 1 with y, and byte 2 alternates between 220 and 40 in 50-pixel
        // squares. Byte 3 is cleared.
        p[0] = static_cast<std::uint8_t>(x / 4);
        p[1] = static_cast<std::uint8_t>(y / 3);
        p[2] = static_cast<std::uint8_t>(((x / 50) + (y / 50)) % 2 ? 220 : 40);
        p[3] = 0;
      }
    }
    const RvhkRect source{0, 0, RVHK_IMAGE_WIDTH, RVHK_IMAGE_HEIGHT};
    const RvhkRect destination{l, t, r, b};
    result = report(&source, &destination);
  }
  ::dlclose(hook);
  return result;
}

// Looks up one export and casts it to Fn. A missing name is logged and comes back null, and the
// caller refuses to run on any null.
template <typename Fn>
Fn Bind(void* lib, const char* name) {
  auto fn = reinterpret_cast<Fn>(::dlsym(lib, name));
  if (!fn) Say("missing %s", name);
  return fn;
}

// Looks for the engine next to this executable, then in ../bin beside it, and returns the
// canonical path or an empty one. If /proc/self/exe cannot be read, both names are tried relative
// to the current directory.
std::filesystem::path DefaultEngine() {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  for (const char* rel : {"KVP_RVPC.so", "../bin/KVP_RVPC.so"}) {
    const auto p = self.parent_path() / rel;
    if (std::filesystem::exists(p)) return std::filesystem::canonical(p);
  }
  return {};
}

}  // namespace

// Exit codes: 1 for bad usage, 2 when loading, binding, init, add or connect fails, 3 when any
// error was reported, and 0 otherwise.
int RunSession(int argc, char** argv, const ExtraCommand& extra) {
  std::filesystem::path engine = DefaultEngine();
  std::vector<ProjectorSpec> projectors;
  std::vector<int> pauses, stops, presentations, plays;
  std::vector<std::pair<int, int>> params;
  double seconds = 5;
  int pollMs = 500;
  bool quick = false, commands = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Consumes the following argument, or gives an empty string at the end. A trailing "--seconds"
    // therefore becomes 0, which means no time limit.
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
    if (a == "--engine") {
      engine = next();
    } else if (a == "--projector") {
      ProjectorSpec p;
      if (!ParseProjector(next(), &p)) {
        std::fprintf(stderr, "bad --projector\n");
        return 1;
      }
      projectors.push_back(std::move(p));
    } else if (a == "--pause") {
      pauses.push_back(std::atoi(next().c_str()));
    } else if (a == "--play") {
      plays.push_back(std::atoi(next().c_str()));
    } else if (a == "--stop") {
      stops.push_back(std::atoi(next().c_str()));
    } else if (a == "--presentation") {
      presentations.push_back(std::atoi(next().c_str()));
    } else if (a == "--param") {
      const std::string v = next();
      const auto eq = v.find('=');
      if (eq == std::string::npos) return 1;
      params.emplace_back(std::atoi(v.substr(0, eq).c_str()), std::atoi(v.substr(eq + 1).c_str()));
    } else if (a == "--seconds") {
      seconds = std::atof(next().c_str());
    } else if (a == "--poll-ms") {
      // The poll interval is clamped to at least 10 ms.
      pollMs = std::max(10, std::atoi(next().c_str()));
    } else if (a == "--quick") {
      quick = true;
    } else if (a == "--stdin") {
      commands = true;
    } else {
      std::fprintf(stderr, "unknown option %s\n", a.c_str());
      return 1;
    }
  }
  if (projectors.empty() || engine.empty()) {
    std::fprintf(stderr, "usage: rvpc_driver [--engine PATH] --projector ADDR[,key=value...] ...\n");
    return 1;
  }
  for (ProjectorSpec& p : projectors) {
    if (!p.capFile.empty()) {
      p.capability = std::make_unique<airhop::CCapability>(std::filesystem::path(p.capFile));
    } else {
      p.capability = std::make_unique<airhop::CCapability>();
      p.capability->applyPlatformDefaults();
    }
  }

  void* lib = ::dlopen(engine.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    Say("load failed: %s", ::dlerror());
    return 2;
  }
  auto init = Bind<PCON_Init_Fn>(lib, "PCON_Init");
  auto add = Bind<PCON_AddProjector_Fn>(lib, "PCON_AddProjector");
  auto addWv = Bind<PCON_AddProjectorWV_Fn>(lib, "PCON_AddProjectorWV");
  auto setParam = Bind<PCON_SetParam_Fn>(lib, "PCON_SetParam");
  auto connect = Bind<PCON_Connect_Fn>(lib, "PCON_Connect");
  auto pause = Bind<PCON_Index_Fn>(lib, "PCON_Pause");
  auto play = Bind<PCON_Index_Fn>(lib, "PCON_Play");
  auto stop = Bind<PCON_Index_Fn>(lib, "PCON_Stop");
  auto present = Bind<PCON_Index_Fn>(lib, "PCON_PresentationMode");
  auto disconnect = Bind<PCON_Disconnect_Fn>(lib, "PCON_Disconnect");
  auto release = Bind<PCON_Void_Fn>(lib, "PCON_Release");
  auto status = Bind<PCON_Void_Fn>(lib, "PCON_GetWVStatus");
  auto errorCode = Bind<PCON_Void_Fn>(lib, "PCON_GetErrorCode");
  auto useAudio = Bind<PCON_Void_Fn>(lib, "PCON_IsUseAudio");
  auto enableAudio = Bind<PCON_Void_Fn>(lib, "PCON_IsEnableAudio");
  // These three exports are only checked for presence and never called here, so the function type
  // given to them is not used.
  const bool others = Bind<PCON_Void_Fn>(lib, "PCON_GetDC") && Bind<PCON_Void_Fn>(lib, "PCON_ChangeResolution") &&
                      Bind<PCON_Void_Fn>(lib, "PCON_RefreshScreen");
  if (!(init && add && addWv && setParam && connect && pause && play && stop && present && disconnect && release &&
        status && errorCode && useAudio && enableAudio && others))
    return 2;

  NotifyTarget window{&OnPost, nullptr};
  int rc = 0;
  const int initResult = init(&window);
  Say("init %d", initResult);
  // Projectors are added in command-line order, and adding stops at the first result other than 1.
  bool ok = initResult == 1;
  for (std::size_t i = 0; ok && i < projectors.size(); ++i) {
    ProjectorSpec& p = projectors[i];
    const int r = add(p.type, p.address, p.adapter, p.display, p.crypt,
                      p.key.empty() ? nullptr : reinterpret_cast<const unsigned char*>(p.key.data()), p.capability.get());
    Say("add %zu %d", i, r);
    ok = r == 1;
  }
  if (ok) {
    // Pauses, stops, presentation mode and parameters are applied in this fixed order before
    // connect, whatever their order on the command line.
    for (int i : pauses) pause(i);
    for (int i : stops) stop(i);
    for (int i : presentations) present(i);
    for (const auto& [id, value] : params) setParam(id, value);
    const int r = connect();
    Say("connect %d", r);
    ok = r == 1;
  }
  // Release runs even when init itself failed, and the library is then unloaded.
  if (!ok) {
    release();
    Say("released");
    ::dlclose(lib);
    return 2;
  }
  // A projector that can pause starts paused; the main program plays it when the projector asks.
  for (int i : plays) play(i);
  Say("audio use=%d enable=%d", useAudio(), enableAudio());

  const auto start = std::chrono::steady_clock::now();
  // Reset whenever the status changes, so it marks when the current status was first seen.
  auto endedSince = std::chrono::steady_clock::time_point{};
  int lastStatus = -1;
  bool quit = false;
  std::string pending;
  while (!quit) {
    const auto now = std::chrono::steady_clock::now();
    // A limit of zero or less runs until quit or the ended status.
    if (seconds > 0 && now - start >= std::chrono::duration<double>(seconds)) break;
    const int s = status();
    if (s != lastStatus) {
      Say("status %d", s);
      lastStatus = s;
      endedSince = now;
    }
    // As the main program: status 3 seen for more than 2 seconds ends the session.
    if (s == PCON_STATUS_ENDED && now - endedSince > std::chrono::milliseconds(2000)) break;
    // Without --stdin the loop only sleeps. With it, the loop waits up to pollMs on stdin, so the
    // status is still checked at the same rate.
    if (!commands) {
      std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
      continue;
    }
    pollfd in{0, POLLIN, 0};
    if (::poll(&in, 1, pollMs) <= 0) continue;
    char buf[512];
    const ssize_t n = ::read(0, buf, sizeof buf);
    // On end of file or a read error, command reading stops and the loop falls back to plain
    // sleeping.
    if (n <= 0) {
      commands = false;
      continue;
    }
    // Bytes accumulate until a newline arrives. Each complete line runs once, and a partial line
    // waits for the next read.
    pending.append(buf, static_cast<std::size_t>(n));
    for (std::size_t eol; (eol = pending.find('\n')) != std::string::npos;) {
      std::stringstream line(pending.substr(0, eol));
      pending.erase(0, eol + 1);
      std::string cmd;
      line >> cmd;
      long a = 0, b = 0;
      if (cmd == "quit") {
        quit = true;
      } else if (cmd == "pause" && line >> a) {
        Say("pause %d", pause(static_cast<int>(a)));
      } else if (cmd == "play" && line >> a) {
        Say("play %d", play(static_cast<int>(a)));
      } else if (cmd == "stop" && line >> a) {
        Say("stop %d", stop(static_cast<int>(a)));
      } else if (cmd == "present" && line >> a) {
        Say("present %d", present(static_cast<int>(a)));
      } else if (cmd == "param" && line >> a >> b) {
        Say("param %d", setParam(static_cast<int>(a), static_cast<int>(b)));
      } else if (cmd == "window") {
        std::string name;
        // Numbers that are missing stay 0. The line printed is whether the message was sent,
        // whether it was handled, and the returned result.
        line >> name >> a >> b;
        std::int64_t result = 0;
        bool handled = false;
        const bool sent = airhop::platform::SendWindowMessage(
            PCON_WINDOW_NAME, {name, static_cast<std::uint64_t>(a), static_cast<std::int64_t>(b)}, &result, &handled);
        Say("window %d %d %lld", sent ? 1 : 0, handled ? 1 : 0, static_cast<long long>(result));
      } else if (cmd == "stretch") {
        long l = 0, t = 0, r = 0, b = 0;
        line >> l >> t >> r >> b;
        Say("stretch %d", ReportStretch(engine, static_cast<int>(l), static_cast<int>(t), static_cast<int>(r),
                                         static_cast<int>(b)));
      } else if (cmd == "status") {
        Say("status %d", status());
      } else if (!cmd.empty() && !(extra && extra(cmd, line))) {
        Say("unknown %s", cmd.c_str());
      }
    }
  }
  // The status and error code are read before disconnect and release.
  const int finalStatus = status(), finalError = errorCode();
  // --quick passes 1 to disconnect and otherwise 0.
  disconnect(quick ? 1 : 0);
  Say("end status=%d error=%d", finalStatus, finalError);
  release();
  Say("released");
  if (::dlclose(lib) != 0) Say("unload failed");
  // Either an error posted during the session or a non-zero final error code gives 3.
  if (gError.load() != 0 || finalError != 0) rc = 3;
  return rc;
}

}  // namespace airhop::driver
