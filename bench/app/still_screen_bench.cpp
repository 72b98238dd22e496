// What a still screen costs the presenter's PC: the real KVP_AH (the world of tests/app: network
// namespaces, the projector peer, a key naming one projector) streaming a screen on which nothing
// changes, on X11 (an Xvfb) and on Wayland (the headless sway of tests/support/wayland_stack.h, its
// portal and PipeWire), with sound off and on. Once the stream has settled (the idle whole picture
// sent), it reads for each process of the program (KVP_AH and what it started: the compressor
// KVP_RVCMP) its processor time (/proc/PID/stat) and its threads' context switches, voluntary and
// involuntary (/proc/PID/task/*/status), over the window, and prints per process its share of one
// core and its wake-ups a second, then the threads that woke most, with where they sleep (wchan).
// The privileged service does not run in this world: its share is not counted.
//
// Run as root from the build folder:
//   bench/still_screen_bench [--seconds=20] [--only=x11|wayland] [--sound=off|on|both]
//
// With sound on, the key names PJ1 alone (sound goes to a session with one projector) and PJ1 takes
// 22050 Hz, 16 bits, stereo; KVP_AH gets a PulseAudio server of its own, with nothing playing.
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
#include "tests/app/kvp_ah_world.h"
#include "tests/support/pulse_server.h"
#include "tests/support/wayland_stack.h"

namespace airhop::bench {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string ReadAll(const fs::path& file) { return ReadProcFile(file); }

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
  unsigned long long ticks = 0;
};

struct ProcessSample {
  std::string name;
  unsigned long long ticks = 0;  // the whole process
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
    p.ticks = stat.ticks;
    const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : fs::directory_iterator(tasks, ec)) {
      ProcStat t;
      if (!ReadProcStat(task.path() / "stat", &t)) continue;
      p.threads[std::stoi(task.path().filename().string())] = {t.name, ReadSwitches(task.path() / "status"), t.ticks};
    }
  }
  return out;
}

struct Row {
  std::string desktop, sound, process;
  double cpuPercent = 0, wakeups = 0;
};

struct HotThread {
  std::string where;
  double wakeups = 0, voluntary = 0, cpuPercent = 0;
};

// Prints and returns the rows of one window between two samples `seconds` apart.
std::vector<Row> Report(const std::string& desktop, const std::string& sound, const std::map<int, ProcessSample>& a,
                        const std::map<int, ProcessSample>& b, double seconds) {
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  std::vector<Row> rows;
  std::vector<HotThread> hot;
  Row total{desktop, sound, "all", 0, 0};
  for (const auto& [pid, after] : b) {
    const auto was = a.find(pid);
    Row row{desktop, sound, after.name + " (" + std::to_string(pid) + ")", 0, 0};
    const unsigned long long ticks0 = was == a.end() ? 0 : was->second.ticks;
    row.cpuPercent = static_cast<double>(after.ticks - ticks0) / tick / seconds * 100.0;
    for (const auto& [tid, t] : after.threads) {
      Switches s0;
      unsigned long long k0 = 0;
      if (was != a.end()) {
        if (const auto it = was->second.threads.find(tid); it != was->second.threads.end()) {
          s0 = it->second.switches;
          k0 = it->second.ticks;
        }
      }
      const double v = static_cast<double>(t.switches.voluntary - s0.voluntary) / seconds;
      const double w = v + static_cast<double>(t.switches.involuntary - s0.involuntary) / seconds;
      row.wakeups += w;
      const std::string wchan = ReadAll("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/wchan");
      hot.push_back({after.name + "/" + t.name + " " + std::to_string(tid) + " in " + (wchan.empty() ? "?" : wchan), w, v,
                     static_cast<double>(t.ticks - k0) / tick / seconds * 100.0});
    }
    total.cpuPercent += row.cpuPercent;
    total.wakeups += row.wakeups;
    rows.push_back(row);
  }
  rows.push_back(total);
  std::printf("\n%s, sound %s, %.0f s still:\n", desktop.c_str(), sound.c_str(), seconds);
  for (const Row& r : rows) std::printf("  %-28s %6.2f %% of a core  %7.1f wake-ups/s\n", r.process.c_str(), r.cpuPercent, r.wakeups);
  std::sort(hot.begin(), hot.end(), [](const HotThread& x, const HotThread& y) { return x.wakeups > y.wakeups; });
  std::printf("  threads waking most (all, of them voluntary):\n");
  for (std::size_t i = 0; i < hot.size() && i < 12 && hot[i].wakeups >= 0.5; ++i)
    std::printf("    %7.1f /s (%6.1f) %5.2f %%  %s\n", hot[i].wakeups, hot[i].voluntary, hot[i].cpuPercent,
                hot[i].where.c_str());
  std::fflush(stdout);
  return rows;
}

std::string OnePjKey() { return "[ManualStart]\r\nSSID=\r\nIP=192.0.2.2\r\nPJNAME=PJ1\r\nMAC=\r\n"; }

// One run: KVP_AH on a still screen for `seconds`; the rows, empty when it could not be stood up.
std::vector<Row> Run(bool wayland, bool sound, int seconds) {
  const std::string desktop = wayland ? "Wayland" : "X11", soundName = sound ? "on" : "off";
  std::unique_ptr<testing::WaylandStack> stack;
  std::unique_ptr<testing::WaylandPainter> painter;
  if (wayland) {
    if (const std::string missing = testing::WaylandStack::MissingProgram(); !missing.empty()) {
      std::printf("%s: skipped, %s is missing\n", desktop.c_str(), missing.c_str());
      return {};
    }
    std::string why;
    stack = testing::WaylandStack::Start({1024, 768}, &why);
    if (stack) painter = stack->StartPainter(&why);
    if (!stack || !painter || !painter->Fill(0x305070) || !painter->Rect(200, 150, 300, 200, 0xe0e0e0)) {
      std::printf("%s: no desktop: %s\n", desktop.c_str(), why.c_str());
      return {};
    }
  }
  testing::KvpAhWorld world;
  testing::ProjectorLan::Options options;
  if (sound) options.pj1Settings = ",audio=22050:16:2";
  if (const std::string failed = world.Build(options); !failed.empty()) {
    std::printf("%s: the world did not come up: %s\n", desktop.c_str(), failed.c_str());
    return {};
  }
  std::unique_ptr<testing::PulseServer> pulse;
  if (sound) {
    std::ofstream(world.key() / "System/_FSTSTAT.dat", std::ios::binary) << OnePjKey();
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
  e2e::Process program;
  const fs::path errors = world.root() / "kvp_ah.stderr";
  if (!world.Run(program, {}, errors) || !world.WaitFrames("PJ1", 1)) {
    std::printf("%s, sound %s: KVP_AH did not stream\n%s\n", desktop.c_str(), soundName.c_str(), ReadAll(errors).c_str());
    program.Signal(SIGKILL);
    return {};
  }
  // Settled: the idle whole picture went out after the first frames (a few seconds of a still
  // screen), and the stream has been quiet since.
  world.projectors().WaitStill("PJ1", 6s, 60s);
  const std::size_t audio0 = world.Count("audio", "PJ1");
  const std::size_t frames0 = world.Count("frame", "PJ1");
  const auto a = Sample(program.pid());
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const auto b = Sample(program.pid());
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  auto rows = Report(desktop, soundName, a, b, elapsed);
  std::printf("  the projector got %zu frames and %zu sound frames in the window\n", world.Count("frame", "PJ1") - frames0,
              world.Count("audio", "PJ1") - audio0);
  world.WriteDrives(false);  // the key goes: the program ends its session and exits
  if (!program.Wait(30s).has_value()) program.Signal(SIGKILL);
  world.peer().Stop();
  return rows;
}

}  // namespace
}  // namespace airhop::bench

int main(int argc, char** argv) {
  int seconds = 20;
  std::string only, sound = "both";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--seconds=", 0) == 0) seconds = std::max(1, std::stoi(a.substr(10)));
    else if (a.rfind("--only=", 0) == 0) only = a.substr(7);
    else if (a.rfind("--sound=", 0) == 0) sound = a.substr(8);
    else {
      std::fprintf(stderr, "usage: %s [--seconds=N] [--only=x11|wayland] [--sound=off|on|both]\n", argv[0]);
      return 2;
    }
  }
  if (const std::string why = airhop::testing::NetnsLan::Unavailable(); !why.empty()) {
    std::printf("skipped: %s\n", why.c_str());
    return 0;
  }
  std::vector<airhop::bench::Row> rows;
  for (const bool wayland : {false, true}) {
    if (!only.empty() && only != (wayland ? "wayland" : "x11")) continue;
    for (const bool on : {false, true}) {
      if (sound != "both" && sound != (on ? "on" : "off")) continue;
      for (auto& r : airhop::bench::Run(wayland, on, seconds))
        if (r.process == "all") rows.push_back(r);
    }
  }
  std::printf("\n| desktop | sound | CPU %% of a core | wake-ups/s |\n|---|---|---|---|\n");
  for (const auto& r : rows)
    std::printf("| %s | %s | %.2f | %.1f |\n", r.desktop.c_str(), r.sound.c_str(), r.cpuPercent, r.wakeups);
  return 0;
}
