/*
 * Builds a delayed, rate-limited link between two network namespaces. Namespace work runs on
 * short-lived threads that call setns or unshare, so the caller's own thread never changes
 * namespace. Start opens a TUN device in each namespace, gives it a point-to-point address with
 * ip, and then starts Relay. SetRate installs a tc qdisc on both devices. Stop joins the relay
 * before it closes the descriptors, because Relay reads fdA_ and fdB_ until stop_ is set.
 */
#include "bench/screen/shaped_link.h"

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <deque>

extern char** environ;

namespace airhop::bench {

using SteadyClock = std::chrono::steady_clock;

void InNamespace(int nsFd, const std::function<void()>& fn) {
  std::thread t([&] {
    // setns changes only the calling thread's namespace, hence a thread of its own that is joined
    // before returning. If setns fails, fn does not run.
    if (::setns(nsFd, CLONE_NEWNET) == 0) fn();
  });
  t.join();
}

int CurrentNamespace() { return ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC); }

bool Run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  // The program path is used as given, with no PATH search, and the child gets the current
  // environment and the calling thread's network namespace.
  if (::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Only a normal exit with status 0 counts as success. Death by a signal is false.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int NewNamespace() {
  int fd = -1;
  std::thread t([&] {
    // Only this thread moves to the new namespace. The descriptor opened next keeps the namespace
    // alive after the thread ends, and fd stays -1 if unshare fails.
    if (::unshare(CLONE_NEWNET) != 0) return;
    fd = CurrentNamespace();
    Run({"/usr/sbin/ip", "link", "set", "lo", "up"});
  });
  t.join();
  return fd;
}

namespace {

int OpenTun(int ns, const std::string& name, const std::string& self, const std::string& peer) {
  int fd = -1;
  InNamespace(ns, [&] {
    // The device is non-blocking, so Relay can read until a read returns nothing.
    const int tun = ::open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (tun < 0) return;
    ifreq ifr{};
    // IFF_NO_PI gives bare IP packets with no packet-information header, so the bytes read from
    // one device can be written unchanged to the other.
    ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::strncpy(ifr.ifr_name, name.c_str(), IFNAMSIZ - 1);
    // If any step fails, the descriptor is closed and fd stays -1.
    if (::ioctl(tun, TUNSETIFF, &ifr) != 0 ||
        !Run({"/usr/sbin/ip", "addr", "add", self, "peer", peer, "dev", name}) ||
        !Run({"/usr/sbin/ip", "link", "set", name, "up"})) {
      ::close(tun);
      return;
    }
    fd = tun;
  });
  return fd;
}

}  // namespace

bool ShapedLink::Start(int nsA, int nsB, const std::string& name, const std::string& addrA, const std::string& addrB,
                       int delayMs, std::string* why) {
  nsA_ = nsA, nsB_ = nsB, delayMs_ = delayMs;
  // For example, the name "sl" gives the devices "sla" and "slb".
  devA_ = name + "a", devB_ = name + "b";
  fdA_ = OpenTun(nsA, devA_, addrA, addrB);
  fdB_ = OpenTun(nsB, devB_, addrB, addrA);
  // The comma expression sets why and then returns false.
  if (fdA_ < 0 || fdB_ < 0) return *why = "no TUN device " + name, false;
  stop_ = false;
  relay_ = std::thread([this] { Relay(); });
  return true;
}

bool ShapedLink::SetRate(int kbit, LinkQueue queue) {
  // A bucket of about 2 ms of the rate (at least two full packets), and room for 200 ms of queue.
  const int burst = std::max(3200, kbit / 4);
  // The same 200 ms as full-size packets, for each priority's own queue.
  const int packets = std::max(10, kbit * 200 / 8 / 1500);
  bool ok = true;
  for (const auto& side : {std::pair{nsA_, devA_}, std::pair{nsB_, devB_}}) {
    const std::string& dev = side.second;
    InNamespace(side.first, [&] {
      // "replace" lets a later call swap out the earlier qdisc. Because of the && chain, once one
      // command fails none of the later ones runs.
      ok = ok && Run({"/usr/sbin/tc", "qdisc", "replace", "dev", dev, "root", "handle", "1:", "tbf", "rate",
                      std::to_string(kbit) + "kbit", "burst", std::to_string(burst), "latency", "200ms"});
      // pfifo_fast sizes its bands from txqueuelen, so the queue length is set before pfifo_fast
      // is attached under tbf's class 1:1.
      if (queue == LinkQueue::kPriority)
        ok = ok && Run({"/usr/sbin/ip", "link", "set", "dev", dev, "txqueuelen", std::to_string(packets)}) &&
             Run({"/usr/sbin/tc", "qdisc", "replace", "dev", dev, "parent", "1:1", "pfifo_fast"});
    });
  }
  return ok;
}

void ShapedLink::Stop() {
  // A second Stop, such as the destructor's, finds no joinable thread and skips the join.
  if (relay_.joinable()) {
    stop_ = true;
    relay_.join();
  }
  for (int* fd : {&fdA_, &fdB_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;  // the devices go with their descriptors
  }
}

void ShapedLink::Relay() {
  struct Packet {
    SteadyClock::time_point due;
    std::vector<std::uint8_t> bytes;
  };
  std::deque<Packet> toB, toA;  // read from A, written to B; and back
  const auto delay = std::chrono::milliseconds(delayMs_);
  std::uint8_t buffer[65536];
  while (!stop_.load()) {
    const auto now = SteadyClock::now();
    // The wait is capped at 20 ms, so a set stop_ is seen within that time. It is shorter when a
    // queued packet falls due sooner.
    auto next = now + std::chrono::milliseconds(20);
    for (auto* q : {&toB, &toA})
      if (!q->empty() && q->front().due < next) next = q->front().due;
    const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(next - now);
    // The wait is always under 20 ms, so a zero seconds field is enough. A due time already past
    // becomes a zero wait.
    timespec ts{0, wait.count() > 0 ? static_cast<long>(wait.count()) : 0};
    pollfd fds[2] = {{fdA_, POLLIN, 0}, {fdB_, POLLIN, 0}};
    ::ppoll(fds, 2, &ts, nullptr);
    // Every packet read in this round shares one arrival time. For example, with a 50 ms delay a
    // packet read at t is written at t+50 ms or a little later.
    const auto arrived = SteadyClock::now();
    for (int side = 0; side < 2; ++side) {
      if (!(fds[side].revents & POLLIN)) continue;
      for (;;) {
        const ssize_t n = ::read(fds[side].fd, buffer, sizeof buffer);
        if (n <= 0) break;
        (side == 0 ? toB : toA).push_back({arrived + delay, std::vector<std::uint8_t>(buffer, buffer + n)});
      }
    }
    const auto t = SteadyClock::now();
    // The delay is fixed, so due times never decrease within a queue and checking the front is
    // enough. A failed write drops the packet.
    for (auto [q, fd] : {std::pair{&toB, fdB_}, std::pair{&toA, fdA_}}) {
      while (!q->empty() && q->front().due <= t) {
        (void)!::write(fd, q->front().bytes.data(), q->front().bytes.size());
        q->pop_front();
      }
    }
  }
}

}  // namespace airhop::bench
