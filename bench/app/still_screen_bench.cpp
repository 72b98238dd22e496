// What a still screen costs the presenter's PC: the real KVP_AH (the world of tests/app: network
// namespaces, the projector peer, a key naming the projectors) streaming a screen on which nothing
// changes, on X11 (an Xvfb) and on Wayland (the headless sway of tests/support/wayland_stack.h, its
// portal and PipeWire), with sound off and on. Once the stream has settled (the idle whole picture
// sent), it reads for each process of the program (KVP_AH and what it started: the compressor
// KVP_RVCMP) its threads' processor time (/proc/PID/task/*/schedstat, in nanoseconds: the clock
// ticks of /proc/PID/stat come in steps of 0.05 % of a core over 20 s; a thread that ends within the
// window is not counted, and a still screen ends none) and context switches, voluntary and
// involuntary (/proc/PID/task/*/status), over the window, and prints per process its share of one
// core and its wake-ups a second, then the threads that woke most, with where they sleep (wchan).
// The privileged service does not run in this world: its share is not counted.
//
// Run as root from the build folder:
//   bench/still_screen_bench [--seconds=20] [--only=x11|wayland] [--sound=off|on|both]
//                            [--projectors=1..4] [--driver]
//
// With sound on, the key names PJ1 alone (sound goes to a session with one projector) and PJ1 takes
// 22050 Hz, 16 bits, stereo; KVP_AH gets a PulseAudio server of its own, with nothing playing.
//
// KVP_AH connects one projector of a key, whatever the key names, so a session with several
// projectors (--projectors=2 to 4: PJ1 to PJN on the LAN) is measured in the manager driver of
// tests/driver instead: in the PC's namespace with KVP_AH's environment, it connects every projector
// by its address (manual mode) through the real projector manager and engine, as the main program's
// worker connects one (a Wayland desktop's screen cast opened first, as the worker does), and its
// main thread looks at the engine's status every 500 ms as the main program's does. Its process holds
// the manager's session threads and the engine (its picture thread, display watch and one image send
// thread per projector, and the compressor it starts), so its figures are what the sessions and
// their image streams cost; what only the main program runs (the progress dialog and Qt, the key's
// device watch, the worker waiting for the session's end) is not in them. --driver runs it for one
// projector too, to set beside KVP_AH. Its runs are without sound: the engine sends sound only to a
// session with one projector. Every projector the measured program connects must have a session, or
// the run fails.
//
// Last it prints what a wake-up with nothing to do costs on this machine (wake_up_floor.h): on a
// virtual machine that alone can be a large part of a still screen's share.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/app/proc_stat.h"
#include "bench/app/wake_up_floor.h"
#include "tests/app/kvp_ah_world.h"
#include "tests/support/pulse_server.h"
#include "tests/support/wait_still.h"
#include "tests/support/wayland_stack.h"

namespace airhop::bench {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string ReadAll(const fs::path& file) { return ReadProcFile(file); }

// The manager driver of the same build as the programs (AIRHOP_BIN_DIR's, if given).
fs::path DriverProgram() { return testing::BinDir().parent_path() / "tests" / "manager_driver"; }

// Context switches of one thread so far: the voluntary ones (it slept) and the involuntary ones (it
// was preempted, which on a busy machine says more about the machine than about the thread).
struct Switches {
  unsigned long long voluntary = 0, involuntary = 0;
};
Switches ReadSwitches(const fs::path& status) {
  std::istringstream in(ReadAll(status));
  Switches s;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) s.voluntary = std::stoull(line.substr(line.find(':') + 1));
    if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
      s.involuntary = std::stoull(line.substr(line.find(':') + 1));
  }
  return s;
}

struct ThreadSample {
  std::string name;
  Switches switches;
  unsigned long long runNs = 0;
};

struct ProcessSample {
  std::string name;
  std::map<int, ThreadSample> threads;
};

// The program and every process below it, by process id.
std::map<int, ProcessSample> Sample(pid_t root) {
  std::map<int, ProcStat> all;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    ProcStat s;
    if (ReadProcStat(entry.path() / "stat", &s)) all[std::stoi(pid)] = s;
  }
  auto below = [&](int pid) {
    for (int at = pid, steps = 0; at > 1 && steps < 64; ++steps) {
      if (at == root) return true;
      const auto it = all.find(at);
      if (it == all.end()) return false;
      at = it->second.parent;
    }
    return false;
  };
  std::map<int, ProcessSample> out;
  for (const auto& [pid, stat] : all) {
    if (!below(pid)) continue;
    ProcessSample& p = out[pid];
    p.name = stat.name;
    const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : fs::directory_iterator(tasks, ec)) {
      ProcStat t;
      if (!ReadProcStat(task.path() / "stat", &t)) continue;
      p.threads[std::stoi(task.path().filename().string())] = {t.name, ReadSwitches(task.path() / "status"),
                                                               ReadRunNs(task.path() / "schedstat").value_or(0)};
    }
  }
  return out;
}

struct Row {
  std::string desktop, sound, program, process;
  int projectors = 1;
  double cpuPercent = 0, wakeups = 0;
};

// What one run measures: which program streams to how many projectors.
struct Setup {
  bool wayland = false, sound = false, driver = false;
  int projectors = 1;
  std::string Desktop() const { return wayland ? "Wayland" : "X11"; }
  std::string Program() const { return driver ? "manager_driver" : "KVP_AH"; }
};

struct HotThread {
  std::string where;
  double wakeups = 0, voluntary = 0, cpuPercent = 0;
};

// Prints and returns the rows of one window between two samples `seconds` apart.
std::vector<Row> Report(const Setup& setup, const std::map<int, ProcessSample>& a,
                        const std::map<int, ProcessSample>& b, double seconds) {
  const Row blank{setup.Desktop(), setup.sound ? "on" : "off", setup.Program(), "", setup.projectors};
  std::vector<Row> rows;
  std::vector<HotThread> hot;
  Row total = blank;
  total.process = "all";
  for (const auto& [pid, after] : b) {
    const auto was = a.find(pid);
    Row row = blank;
    row.process = after.name + " (" + std::to_string(pid) + ")";
    for (const auto& [tid, t] : after.threads) {
      Switches s0;
      unsigned long long ns0 = 0;
      if (was != a.end()) {
        if (const auto it = was->second.threads.find(tid); it != was->second.threads.end()) {
          s0 = it->second.switches;
          ns0 = it->second.runNs;
        }
      }
      const double v = static_cast<double>(t.switches.voluntary - s0.voluntary) / seconds;
      const double w = v + static_cast<double>(t.switches.involuntary - s0.involuntary) / seconds;
      const double share = static_cast<double>(t.runNs - ns0) / 1e7 / seconds;
      row.wakeups += w;
      row.cpuPercent += share;
      const std::string wchan = ReadAll("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/wchan");
      hot.push_back({after.name + "/" + t.name + " " + std::to_string(tid) + " in " + (wchan.empty() ? "?" : wchan), w, v,
                     share});
    }
    total.cpuPercent += row.cpuPercent;
    total.wakeups += row.wakeups;
    rows.push_back(row);
  }
  rows.push_back(total);
  std::printf("\n%s, sound %s, %d projector(s), %s and what it started, %.0f s still:\n", blank.desktop.c_str(),
              blank.sound.c_str(), setup.projectors, blank.program.c_str(), seconds);
  for (const Row& r : rows) std::printf("  %-28s %6.2f %% of a core  %7.1f wake-ups/s\n", r.process.c_str(), r.cpuPercent, r.wakeups);
  std::sort(hot.begin(), hot.end(), [](const HotThread& x, const HotThread& y) { return x.wakeups > y.wakeups; });
  std::printf("  threads waking most (all, of them voluntary):\n");
  // Enough lines for four sessions' threads.
  for (std::size_t i = 0; i < hot.size() && i < 24 && hot[i].wakeups >= 0.5; ++i)
    std::printf("    %7.1f /s (%6.1f) %5.2f %%  %s\n", hot[i].wakeups, hot[i].voluntary, hot[i].cpuPercent,
                hot[i].where.c_str());
  std::fflush(stdout);
  return rows;
}

// Starts the measured program and waits until it streams to every projector it connects: KVP_AH to
// the one it chooses (PJ1), the driver to PJ1..PJN. False when it did not.
bool Start(const Setup& setup, testing::KvpAhWorld& world, e2e::Process& program, const fs::path& errors) {
  using testing::ProjectorLan;
  if (!setup.driver) return world.Run(program, {}, errors) && world.WaitFrames("PJ1", 1);
  std::vector<std::string> args = {"--engine-folder", testing::BinDir().string(), "--seconds", "0", "--stdin",
                                   "--check-ms", "500"};
  for (int i = 1; i <= setup.projectors; ++i)
    args.insert(args.end(), {"--projector", ProjectorLan::Name(i) + ",address=" + ProjectorLan::Address(i)});
  if (!world.RunProgram(program, DriverProgram(), args, errors)) return false;
  const auto connected = program.WaitFor("connect ", 90s);
  if (!connected || connected->rfind("connect 1 ", 0) != 0) {
    std::printf("  the driver did not connect: %s\n", connected ? connected->c_str() : "no answer");
    return false;
  }
  for (int i = 1; i <= setup.projectors; ++i)
    if (!world.WaitFrames(ProjectorLan::Name(i), 1)) return false;
  return true;
}

// Ends the measured program as a presenter would: the key goes (KVP_AH ends its session and exits),
// or the driver is told to quit, which disconnects.
void Stop(const Setup& setup, testing::KvpAhWorld& world, e2e::Process& program) {
  if (setup.driver) {
    program.WriteLine("quit");
  } else {
    world.WriteDrives(false);
  }
  if (!program.Wait(30s).has_value()) program.Signal(SIGKILL);
}

// One run on a still screen for `seconds`: the rows, and whether it held (every projector the program
// connects had a session); no rows when the world could not be stood up.
struct Outcome {
  std::vector<Row> rows;
  bool ok = false;
};

Outcome Run(const Setup& setup, int seconds) {
  using testing::ProjectorLan;
  const std::string desktop = setup.Desktop(), soundName = setup.sound ? "on" : "off";
  std::unique_ptr<testing::WaylandStack> stack;
  std::unique_ptr<testing::WaylandPainter> painter;
  if (setup.wayland) {
    if (const std::string missing = testing::WaylandStack::MissingProgram(); !missing.empty()) {
      std::printf("%s: skipped, %s is missing\n", desktop.c_str(), missing.c_str());
      return {{}, true};
    }
    std::string why;
    stack = testing::WaylandStack::Start({1024, 768}, &why);
    if (stack) painter = stack->StartPainter(&why);
    if (!stack || !painter || !painter->Fill(0x305070) || !painter->Rect(200, 150, 300, 200, 0xe0e0e0)) {
      std::printf("%s: no desktop: %s\n", desktop.c_str(), why.c_str());
      return {};
    }
  }
  // KVP_AH's world is the end-to-end tests' (two projectors, the key naming both); the driver's has
  // the projectors it connects.
  testing::KvpAhWorld world;
  testing::ProjectorLan::Options options;
  if (setup.driver) options.projectors = setup.projectors;
  if (setup.sound) options.pj1Settings = ",audio=22050:16:2";
  if (const std::string failed = world.Build(options); !failed.empty()) {
    std::printf("%s: the world did not come up: %s\n", desktop.c_str(), failed.c_str());
    return {};
  }
  std::unique_ptr<testing::PulseServer> pulse;
  if (setup.sound) {
    std::ofstream(world.key() / "System/_FSTSTAT.dat", std::ios::binary) << ProjectorLan::FastStartText(1);
    pulse = std::make_unique<testing::PulseServer>();
    if (!pulse->ready()) {
      std::printf("%s: no PulseAudio server\n", desktop.c_str());
      return {};
    }
    world.SetEnvironment("PULSE_SERVER", pulse->server());
  }
  if (stack) {
    for (const auto& [name, value] : stack->Environment())
      if (name != "DISPLAY") world.SetEnvironment(name, value);
  }
  std::vector<std::string> lan, connected;  // the LAN's projectors; those the program connects
  for (int i = 1; i <= options.projectors; ++i) lan.push_back(ProjectorLan::Name(i));
  connected.assign(lan.begin(), lan.begin() + (setup.driver ? setup.projectors : 1));
  e2e::Process program;
  const fs::path errors = world.root() / (setup.Program() + ".stderr");
  if (!Start(setup, world, program, errors)) {
    std::printf("%s, sound %s: %s did not stream\n%s\n", desktop.c_str(), soundName.c_str(), setup.Program().c_str(),
                ReadAll(errors).c_str());
    program.Signal(SIGKILL);
    world.peer().Stop();
    return {};
  }
  // Settled: the idle whole picture went out after the first frames (a few seconds of a still
  // screen), and every stream has been quiet since.
  auto frames = [&] {
    std::size_t n = 0;
    for (const std::string& name : connected) n += world.Count("frame", name);
    return n;
  };
  if (!testing::WaitStill(frames, 6s, 60s)) std::printf("  the streams did not go quiet within 60 s\n");
  const std::size_t audio0 = world.Count("audio", "PJ1");
  std::map<std::string, std::size_t> frames0;
  for (const std::string& name : lan) frames0[name] = world.Count("frame", name);
  const auto a = Sample(program.pid());
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const auto b = Sample(program.pid());
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  Outcome out{Report(setup, a, b, elapsed), true};
  if (setup.driver)
    std::printf("  (the projector manager's sessions and the engine; KVP_AH's own threads are not in it)\n");
  for (const std::string& name : lan) {
    const std::size_t sessions = world.Count("session", name);
    std::printf("  %s: %zu session(s), %zu frames in the window\n", name.c_str(), sessions,
                world.Count("frame", name) - frames0[name]);
    if (sessions == 0 && std::find(connected.begin(), connected.end(), name) != connected.end()) {
      std::printf("  FAILED: %s has no session\n", name.c_str());
      out.ok = false;
    }
  }
  std::printf("  PJ1 got %zu sound frames in the window\n", world.Count("audio", "PJ1") - audio0);
  std::fflush(stdout);
  Stop(setup, world, program);
  world.peer().Stop();
  return out;
}

}  // namespace
}  // namespace airhop::bench

int main(int argc, char** argv) {
  int seconds = 20, projectors = 1;
  bool driver = false;
  std::string only, sound = "both";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--seconds=", 0) == 0) seconds = std::max(1, std::stoi(a.substr(10)));
    else if (a.rfind("--only=", 0) == 0) only = a.substr(7);
    else if (a.rfind("--sound=", 0) == 0) sound = a.substr(8);
    else if (a.size() == 14 && a.rfind("--projectors=", 0) == 0 && a[13] >= '1' && a[13] <= '4')
      projectors = a[13] - '0';
    else if (a == "--driver") driver = true;
    else {
      std::fprintf(stderr,
                   "usage: %s [--seconds=N] [--only=x11|wayland] [--sound=off|on|both] [--projectors=1..4]"
                   " [--driver]\n",
                   argv[0]);
      return 2;
    }
  }
  if (const std::string why = airhop::testing::NetnsLan::Unavailable(); !why.empty()) {
    std::printf("skipped: %s\n", why.c_str());
    return 0;
  }
  driver = driver || projectors > 1;
  // A driver that ended early must not end the bench when told to quit.
  ::signal(SIGPIPE, SIG_IGN);
  std::vector<airhop::bench::Row> rows;
  bool ok = true;
  for (const bool wayland : {false, true}) {
    if (!only.empty() && only != (wayland ? "wayland" : "x11")) continue;
    for (const bool on : {false, true}) {
      if (sound != "both" && sound != (on ? "on" : "off")) continue;
      if (on && driver) {
        std::printf("%s, sound on: skipped, the driver's runs are without sound\n", wayland ? "Wayland" : "X11");
        continue;
      }
      const auto run = airhop::bench::Run({wayland, on, driver, projectors}, seconds);
      ok = ok && run.ok;
      for (const auto& r : run.rows)
        if (r.process == "all") rows.push_back(r);
    }
  }
  std::printf("\n| desktop | sound | program | projectors | CPU %% of a core | wake-ups/s |\n"
              "|---|---|---|---|---|---|\n");
  for (const auto& r : rows)
    std::printf("| %s | %s | %s | %d | %.2f | %.1f |\n", r.desktop.c_str(), r.sound.c_str(), r.program.c_str(),
                r.projectors, r.cpuPercent, r.wakeups);
  // What the machine itself charges for the wake-ups a session needs, to read the shares against:
  // three threads woken once a 50 ms frame each, as the sound's stages are, with nothing to do.
  const double floorUs = airhop::bench::WakeUpFloorUs(3, 20, std::chrono::seconds(5));
  if (floorUs >= 0)
    std::printf("\nthis machine: a wake-up with nothing to do costs %.1f us of processor; the 60 a second of the"
                " sound's three stages alone, %.2f %% of a core\n",
                floorUs, floorUs * 60 / 1e4);
  if (!ok) std::printf("\nFAILED: a run did not stand up or a projector had no session\n");
  return ok ? 0 : 1;
}
