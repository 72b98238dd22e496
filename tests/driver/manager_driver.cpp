// A small stand-in for the main program's worker: searches for projectors and connects them through
// the projector manager, in its own process and system root, so that a test can play a second PC.
// Events go to standard output, one line each; commands may come on standard input while it runs.
//
//   manager_driver [--engine-folder DIR] [--port N] [--mode manual|fast] [--adapter NAME]
//                  [--loopback-adapter ADDR/PREFIX] [--ssid SSID]
//                  --projector NAME[,address=A][,keyword=K][,display=N][,state=S] ...
//                  [--interruption-forbidden 0|1] [--encryption 0|1] [--quality Q]
//                  [--search-only] [--seconds S] [--stdin] [--check-ms MS]
//                  [--rapid-start MAC [--stop-after takeover|switch|address] [--fixed]] [--library-folder DIR]
//                  [--wlansim] [--recover]
// On a Wayland desktop it first opens the screen cast through the desktop's portal, as the worker
// does, so that the engine has a screen to read.
// Manual mode searches the given addresses (ManualModeRefresh); fast mode broadcasts on the adapter
// (SearchFixedESSID). Every record whose name is one of the --projector names is connected, whatever
// its status, with its keyword or else the access keyword of the settings. --loopback-adapter gives
// the manager one adapter with that address, for a network namespace that has only loopback. Settings
// (encryption, interruption) go to the product key of the driver's own system root.
// --rapid-start runs the worker's fast start first (manager_driver_fast.h): take-over, scans, the
// switch to the network whose rapid-start SSID carries MAC and a free address there (--fixed: the
// adapter's own address becomes a free link-local one, as without a rapid-start network), then searches
// that network; the program's restore runs at the end whatever happened. --recover only runs the
// start-up's recovery ("recover R") and ends. --wlansim takes the adapters' NDIS answers from the WLAN
// simulation; --library-folder is where the wireless LAN libraries are (default: the program's).
// Commands: status | disconnect | quit. While connected, the projectors' play and pause requests
// are carried out as the progress dialog does, and the engine's status is looked at every --check-ms:
// 50 by default, so that a test sees a change at once; a benchmark of what the sessions cost gives it
// the main program's 500 ms, so that the loop wakes no more than the program's session loop.
// Output: "adapters N", "search R found=N", "projector I name=.. address=.. status=.. type=..",
// "prepare R error=E", "connect R error=E", "notify EVENT LPARAM", "list-changed", "status N",
// "disconnected", "end error=E". Exit status 0 after a session that connected, 1 for a bad command
// line, 2 when no named projector was found, 3 when the preparation failed, 4 when the connect failed,
// 5 when the desktop's screen cast was refused or failed ("cast refused|failed DETAIL").
#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/manager/projector_manager.h"
#include "app/system/desktop_cast.h"
#include "app/system/wlansim_ndis_backend.h"
#include "tests/driver/manager_driver_fast.h"
#include "app/settings/product_keys.h"
#include "platform/registry/registry_key.h"
#include "session/client/session_defs.h"

namespace {

using airhop::CProjectorManager;

std::mutex gOut;

void Say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Say(const char* format, ...) {
  std::lock_guard<std::mutex> hold(gOut);
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string Ip(std::uint32_t ip) {
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &ip, text, sizeof text);
  return text;
}

// The window of the sessions and the manager: events are printed; play and pause requests wait for
// the main loop, which alone calls the manager.
struct Window {
  std::mutex lock;
  std::deque<std::pair<std::uintptr_t, std::intptr_t>> pending;
  NotifyTarget target{&Window::Post, this};

  static void Post(void* self, std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam) {
    auto* w = static_cast<Window*>(self);
    if (message == airhop::kMsgProjectorListChanged) {
      Say("list-changed");
    } else if (message == airhop::WM_OV_NOTIFY) {
      Say("notify %lu %ld", static_cast<unsigned long>(wparam), static_cast<long>(lparam));
      std::lock_guard<std::mutex> hold(w->lock);
      w->pending.emplace_back(wparam, lparam);
    } else {
      Say("message %u %lu %ld", message, static_cast<unsigned long>(wparam), static_cast<long>(lparam));
    }
  }
};

struct Target {
  std::string name, address, keyword;
  int display = 0;
  std::uint32_t state = airhop::kEngineStatePlaying;
};

bool ParseTarget(const std::string& spec, Target* t) {
  std::stringstream in(spec);
  std::string item;
  if (!std::getline(in, t->name, ',') || t->name.empty()) return false;
  while (std::getline(in, item, ',')) {
    const auto eq = item.find('=');
    if (eq == std::string::npos) return false;
    const std::string key = item.substr(0, eq), value = item.substr(eq + 1);
    if (key == "address") {
      t->address = value;
    } else if (key == "keyword") {
      t->keyword = value;
    } else if (key == "display") {
      t->display = std::atoi(value.c_str());
    } else if (key == "state") {
      t->state = static_cast<std::uint32_t>(std::atoi(value.c_str()));
    } else {
      return false;
    }
  }
  return true;
}

bool ParseAdapter(const std::string& spec, std::uint32_t* ip, std::uint32_t* mask) {
  const auto slash = spec.find('/');
  const int prefix = slash == std::string::npos ? 32 : std::atoi(spec.c_str() + slash + 1);
  if (::inet_pton(AF_INET, spec.substr(0, slash).c_str(), ip) != 1 || prefix < 0 || prefix > 32) return false;
  *mask = prefix == 0 ? 0 : htonl(0xFFFFFFFFu << (32 - prefix));
  return true;
}

void ListProjectors(CProjectorManager& manager) {
  const std::vector<airhop::CProjectorProp> list = manager.CopyProjectors();
  for (std::size_t i = 0; i < list.size(); ++i) {
    const airhop::CProjectorProp& p = list[i];
    Say("projector %zu name=%s address=%s status=%u type=%u received=%u uni=%d", i, p.name.c_str(),
        Ip(p.address).c_str(), p.status, p.displayType, p.received, p.uniDirectional);
  }
}

}  // namespace

int main(int argc, char** argv) {
  CProjectorManager::Options options;
  std::vector<Target> targets;
  std::string mode = "manual", adapterName, ssid;
  int interruption = -1, encryption = -1, quality = 3, checkMs = 50;
  double seconds = 5;
  bool commands = false, searchOnly = false, rapid = false, recover = false, wlansim = false;
  airhop::driver::FastStartArgs fast;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
    if (a == "--engine-folder") {
      options.engineFolder = next();
    } else if (a == "--port") {
      options.port = static_cast<std::uint16_t>(std::atoi(next().c_str()));
    } else if (a == "--mode") {
      mode = next();
    } else if (a == "--adapter") {
      adapterName = next();
    } else if (a == "--loopback-adapter") {
      std::uint32_t ip = 0, mask = 0;
      if (!ParseAdapter(next(), &ip, &mask)) return 1;
      airhop::platform::NetAdapter n;
      n.index = 1;
      n.name = "lo0";
      n.mac = {0x02, 0x00, 0x7f, 0x00, 0x00, 0x01, 0, 0};
      n.mac_length = 6;
      n.up = n.carrier = true;
      n.addresses.push_back({ip, mask, false});
      options.adapterSource = [n](std::vector<airhop::platform::NetAdapter>* out) {
        *out = {n};
        return std::error_code{};
      };
    } else if (a == "--ssid") {
      ssid = next();
    } else if (a == "--projector") {
      Target t;
      if (!ParseTarget(next(), &t)) {
        std::fprintf(stderr, "bad --projector\n");
        return 1;
      }
      targets.push_back(t);
    } else if (a == "--interruption-forbidden") {
      interruption = std::atoi(next().c_str());
    } else if (a == "--encryption") {
      encryption = std::atoi(next().c_str());
    } else if (a == "--quality") {
      quality = std::atoi(next().c_str());
    } else if (a == "--search-only") {
      searchOnly = true;
    } else if (a == "--seconds") {
      seconds = std::atof(next().c_str());
    } else if (a == "--stdin") {
      commands = true;
    } else if (a == "--check-ms") {
      checkMs = std::atoi(next().c_str());
      if (checkMs <= 0) return 1;
    } else if (a == "--rapid-start") {
      rapid = airhop::driver::ParseMac(next(), fast.mac);
      if (!rapid) return 1;
      mode = "fast";
    } else if (a == "--stop-after") {
      fast.stopAfter = next();
    } else if (a == "--fixed") {
      fast.fixed = true;
    } else if (a == "--library-folder") {
      options.network.libraryFolder = next();
    } else if (a == "--wlansim") {
      wlansim = true;
    } else if (a == "--recover") {
      recover = true;
    } else {
      std::fprintf(stderr, "unknown option %s\n", a.c_str());
      return 1;
    }
  }
  static airhop::WlanSimNdisBackend simulated;
  if (wlansim) airhop::SetNdisBackend(&simulated);
  if (recover) {
    CProjectorManager manager(options);
    Say("recover %d error=%d", manager.RecoverNetwork(), manager.GetError());
    return 0;
  }
  if (targets.empty() || (mode != "manual" && mode != "fast")) {
    std::fprintf(stderr, "usage: manager_driver --projector NAME[,address=A]... [--mode manual|fast]\n");
    return 1;
  }
  {
    airhop::CRegistryKey key(airhop::platform::RegRoot::kLocalMachine, airhop::kProductKeyPath);
    if (encryption >= 0) key.WriteDword(airhop::regvalue::kEncryption, static_cast<std::uint32_t>(encryption));
    if (interruption >= 0) {
      key.WriteDword(airhop::regvalue::kInterruptionForbidden, static_cast<std::uint32_t>(interruption));
    }
  }
  airhop::CAHSettings settings;
  std::uint32_t forbidden = 1;
  settings.GetInterruptionForbidden(&forbidden);
  std::string access;  // the keyword of every projector, unless one is given
  settings.GetAccessKeyword(&access);

  // Open before the manager and closed after it, as the worker's cast outlives its sessions.
  airhop::CDesktopCast cast;
  std::string castDetail;
  const airhop::CDesktopCast::State castState = cast.Ensure(&castDetail);
  if (castState == airhop::CDesktopCast::State::kRefused || castState == airhop::CDesktopCast::State::kFailed) {
    Say("cast %s %s", castState == airhop::CDesktopCast::State::kRefused ? "refused" : "failed", castDetail.c_str());
    return 5;
  }
  if (castState == airhop::CDesktopCast::State::kStarted) Say("cast started");

  Window window;
  CProjectorManager manager(options);
  manager.SetNotifyWindow(&window.target);
  manager.SetConnectionMode(mode == "fast" ? airhop::kModeFastStart : airhop::kModeManual);
  const int adapters = manager.EnumNetworkAdapterInto();
  Say("adapters %d", adapters);
  int chosen = -1;
  for (int i = 0; i < adapters; ++i) {
    if (!adapterName.empty() && adapterName == manager.GetAdapter(i)->szName) chosen = i;
  }
  if (mode == "fast" && chosen < 0 && adapters > 0) chosen = 0;
  manager.SelectAdapter(chosen);
  manager.ClearProjectorList();

  // The fast start's restore runs on every way out once the adapter was taken over.
  struct Restore {
    CProjectorManager* manager = nullptr;
    ~Restore() {
      if (manager != nullptr) airhop::driver::RestoreNetwork(*manager, Say);
    }
  } restore;
  int searched = 0;
  if (rapid) {
    restore.manager = &manager;
    const int status = airhop::driver::RunFastStart(manager, fast, Say);
    if (status != 0) return status;
    for (const Target& t : targets) manager.AddFixedESSID(t.name.c_str());
    int same = 0;
    searched = manager.SearchBeforeConnection(&same);
  } else if (mode == "manual") {
    for (const Target& t : targets) manager.AddSearchProjector(t.name.c_str(), t.address.c_str());
    searched = manager.ManualModeRefresh(0);
  } else {
    manager.AddFixedESSID(ssid.empty() ? "AIRHOP" : ssid.c_str());
    for (const Target& t : targets) manager.AddSearchProjector(t.name.c_str(), t.address.c_str());
    searched = manager.SearchFixedESSID();
  }
  manager.Stop();
  int found = 0;
  const std::vector<airhop::CProjectorProp> list = manager.CopyProjectors();
  for (std::size_t i = 0; i < list.size(); ++i) {
    for (const Target& t : targets) {
      if (list[i].name != t.name || (list[i].received & airhop::kReceivedClientInfo) == 0) continue;
      const int index = static_cast<int>(i);
      manager.SelectProjector(index);
      manager.SetKeyword(index, t.keyword.empty() ? access.c_str() : t.keyword.c_str());
      manager.SetProjectorState(index, t.state);
      manager.SetDisplayNumber(index, t.display);
      ++found;
    }
  }
  Say("search %d found=%d error=%d", searched, found, manager.GetError());
  ListProjectors(manager);
  if (found == 0) return 2;
  if (searchOnly) return 0;

  manager.SetInterruptionForbidden(static_cast<int>(forbidden));
  manager.SetTransferParam(0, quality, 0, mode == "fast" ? 1 : 0, 1);
  const int prepared = manager.ConnectPrepare(1, 0);
  Say("prepare %d error=%d", prepared, manager.GetError());
  if (!prepared) {
    manager.Disconnect(0);
    return 3;
  }
  const int connected = manager.Connect(1, 1);
  Say("connect %d error=%d", connected, manager.GetError());
  if (!connected) {
    manager.Disconnect(0);
    return 4;
  }
  ListProjectors(manager);

  const auto start = std::chrono::steady_clock::now();
  auto endedSince = start;
  int lastStatus = -1;
  bool quit = false;
  std::string pendingInput;
  while (!quit) {
    const auto now = std::chrono::steady_clock::now();
    if (seconds > 0 && now - start >= std::chrono::duration<double>(seconds)) break;
    const int s = manager.GetPictureStatus();
    if (s != lastStatus) {
      Say("status %d", s);
      lastStatus = s;
      endedSince = now;
    }
    // As the main program: status 0, or 3 for more than 2 seconds, ends the session.
    if (s == 0 || (s == 3 && now - endedSince > std::chrono::milliseconds(2000))) break;
    std::deque<std::pair<std::uintptr_t, std::intptr_t>> events;
    {
      std::lock_guard<std::mutex> hold(window.lock);
      events.swap(window.pending);
    }
    for (const auto& [event, lparam] : events) {
      if (event == airhop::e_interrupt || event == airhop::e_disconclient || event == airhop::e_networkerr) quit = true;
      if (event != airhop::e_servercontrolplay && event != airhop::e_servercontrolstop) continue;
      const airhop::UniqueInfo unique = airhop::UnpackUniqueInfo(lparam);
      for (const airhop::CProjectorProp& p : manager.CopyProjectors()) {
        if (!p.selected || std::memcmp(p.uniqueInfo, unique.data(), 6) != 0) continue;
        const int r = event == airhop::e_servercontrolplay ? manager.Play(p.engineIndex) : manager.Pause(p.engineIndex);
        Say("%s %d %d", event == airhop::e_servercontrolplay ? "play" : "pause", p.engineIndex, r);
        break;
      }
    }
    pollfd in{0, POLLIN, 0};
    if (!commands || ::poll(&in, 1, checkMs) <= 0) {
      if (!commands) std::this_thread::sleep_for(std::chrono::milliseconds(checkMs));
      continue;
    }
    char buf[256];
    const ssize_t n = ::read(0, buf, sizeof buf);
    if (n <= 0) {
      commands = false;
      continue;
    }
    pendingInput.append(buf, static_cast<std::size_t>(n));
    for (std::size_t eol; (eol = pendingInput.find('\n')) != std::string::npos;) {
      const std::string cmd = pendingInput.substr(0, eol);
      pendingInput.erase(0, eol + 1);
      if (cmd == "quit" || cmd == "disconnect") {
        quit = true;
      } else if (cmd == "status") {
        Say("status %d", manager.GetPictureStatus());
      } else if (!cmd.empty()) {
        Say("unknown %s", cmd.c_str());
      }
    }
  }
  manager.Disconnect(0);
  Say("disconnected");
  Say("end error=%d", manager.GetError());
  return 0;
}
