// airhop_logviewer: switches a log channel on and off, sets its stamps and prints its lines.
//
//   airhop_logviewer <channel> <command>...
//     on | off            switch the channel on or off
//     date on|off         date stamps on new lines
//     time on|off         time stamps on new lines
//     show                print the lines the ring holds, oldest first
//     follow              print new lines as they are written, until interrupted
// Commands run in order. Without "follow" the channel must be open in a running program; with it the
// viewer holds the ring itself, so a channel switched on before the program starts stays on.
#include <signal.h>
#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "outside/logviewer/ring_view.h"

namespace {

using airhop::logviewer::RingView;

// How often "follow" looks for new lines.
constexpr long kFollowPollMs = 50;

std::atomic<bool> g_stop{false};

void OnSignal(int) { g_stop.store(true); }

int Usage() {
  std::fprintf(stderr,
               "usage: airhop_logviewer <channel> [on|off] [date on|off] [time on|off] [show] [follow]\n");
  return 2;
}

bool Print(const std::string& line) {
  return std::fprintf(stdout, "%s\n", line.c_str()) >= 0 && std::fflush(stdout) == 0;
}

// Prints lines from..to-1, or the last ring's worth of them when the writers got further ahead.
bool PrintLines(const RingView& ring, std::uint32_t from, std::uint32_t to) {
  if (to - from > RingView::kLineCount) {
    if (!Print("[" + std::to_string(to - from - RingView::kLineCount) + " lines overwritten]")) return false;
    from = to - RingView::kLineCount;
  }
  for (std::uint32_t n = from; n != to; ++n) {
    if (!Print(ring.Line(n))) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string_view name = argv[1];
  const std::vector<std::string_view> args(argv + 2, argv + argc);

  bool follow = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    if (a == "date" || a == "time") {
      if (i + 1 >= args.size() || (args[i + 1] != "on" && args[i + 1] != "off")) return Usage();
      ++i;
    } else if (a == "follow") {
      follow = true;
    } else if (a != "on" && a != "off" && a != "show") {
      return Usage();
    }
  }

  RingView ring;
  if (std::error_code ec = ring.Open(name, follow)) {
    if (ec == std::errc::no_such_file_or_directory) {
      std::fprintf(stderr, "airhop_logviewer: no running program holds the channel %.*s\n",
                   static_cast<int>(name.size()), name.data());
    } else {
      std::fprintf(stderr, "airhop_logviewer: cannot open the channel %.*s: %s\n", static_cast<int>(name.size()),
                   name.data(), ec.message().c_str());
    }
    return 1;
  }

  std::uint32_t shown = ring.WriteIndex();
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    if (a == "on" || a == "off") {
      ring.Set(RingView::kEnable, a == "on");
    } else if (a == "date" || a == "time") {
      ring.Set(a == "date" ? RingView::kDateStamp : RingView::kTimeStamp, args[++i] == "on");
    } else if (a == "show") {
      const std::uint32_t end = ring.WriteIndex();
      const std::uint32_t start = end > RingView::kLineCount ? end - RingView::kLineCount : 0;
      if (!PrintLines(ring, start, end)) return 1;
      shown = end;
    }
  }
  if (!follow) return 0;

  ::signal(SIGPIPE, SIG_IGN);
  struct sigaction action {};
  action.sa_handler = OnSignal;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  while (!g_stop.load()) {
    const std::uint32_t end = ring.WriteIndex();
    if (end != shown) {
      if (!PrintLines(ring, shown, end)) return 1;
      shown = end;
    }
    const timespec pause{0, kFollowPollMs * 1000000};
    ::nanosleep(&pause, nullptr);
  }
  return 0;
}
