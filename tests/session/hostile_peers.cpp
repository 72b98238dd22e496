#include "tests/session/hostile_peers.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "platform/net/ipv4.h"
#include "platform/net/tcp_socket.h"

namespace airhop::testing {

using namespace std::chrono_literals;

std::uint16_t FreeTcpPort(std::uint32_t ip) {
  platform::net::TcpListener probe;
  probe.Listen(ip, 0, 1);
  return probe.LocalPort();
}

PeakMeter::PeakMeter() : thread_([this] { Run(); }) {
  while (!started_) std::this_thread::yield();
}

PeakMeter::~PeakMeter() { Stop(); }

void PeakMeter::Run() {
  {
    std::lock_guard lock(mutex_);
    start_ = peak_ = MeasureProcess();
  }
  started_ = true;
  while (!stop_) {
    const ProcessFigures now = MeasureProcess();
    {
      std::lock_guard lock(mutex_);
      peak_.heapBytes = std::max(peak_.heapBytes, now.heapBytes);
      peak_.residentBytes = std::max(peak_.residentBytes, now.residentBytes);
      peak_.virtualBytes = std::max(peak_.virtualBytes, now.virtualBytes);
      peak_.threads = std::max(peak_.threads, now.threads);
      peak_.openFiles = std::max(peak_.openFiles, now.openFiles);
    }
    std::this_thread::sleep_for(5ms);  // the sampling period, not a wait for an event
  }
}

ProcessFigures PeakMeter::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mutex_);
  return peak_;
}

Attack::Attack(std::size_t count, double perSecond, std::chrono::milliseconds limit,
               std::function<void(std::size_t)> step)
    : thread_([this, count, perSecond, limit, step = std::move(step)] {
        const auto begin = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < count; ++i) {
          const auto now = std::chrono::steady_clock::now();
          if (now - begin > limit) break;
          if (perSecond > 0) {
            // Paced: step i is due at begin + i / perSecond.
            const auto due = begin + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                         std::chrono::duration<double>(static_cast<double>(i) / perSecond));
            if (due > now) std::this_thread::sleep_until(due);
          }
          step(i);
          made_ = i + 1;
        }
        done_ = true;
      }) {}

void Attack::Join() {
  if (thread_.joinable()) thread_.join();
}

ConnectionFlood::ConnectionFlood(std::uint32_t from, std::uint32_t to, std::uint16_t port, std::size_t count,
                                 double perSecond, std::size_t inFlight, std::chrono::milliseconds limit)
    : thread_([=, this] { Run(from, to, port, count, perSecond, inFlight, limit); }) {}

void ConnectionFlood::Join() {
  if (thread_.joinable()) thread_.join();
}

void ConnectionFlood::Run(std::uint32_t from, std::uint32_t to, std::uint16_t port, std::size_t count,
                          double perSecond, std::size_t inFlight, std::chrono::milliseconds limit) {
  struct Pending {
    platform::net::TcpSocket socket;
    std::chrono::steady_clock::time_point since;
  };
  std::vector<Pending> pending;
  auto drop = [](Pending& p) {
    linger l{1, 0};
    ::setsockopt(p.socket.fd(), SOL_SOCKET, SO_LINGER, &l, sizeof(l));
    p.socket.Close();
  };
  const auto begin = std::chrono::steady_clock::now();
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    const bool starting = started_ < count && now - begin < limit;
    if (!starting && pending.empty()) break;
    const auto due = begin + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                 std::chrono::duration<double>(static_cast<double>(started_) / perSecond));
    if (starting && pending.size() < inFlight && now >= due) {
      Pending p{platform::net::TcpSocket(), now};
      if (p.socket.Create(from)) {
        const int rc = p.socket.StartConnect(to, port);
        if (rc == 0) {
          ++made_;
          drop(p);
        } else if (rc == EINPROGRESS) {
          pending.push_back(std::move(p));
        }
      }
      ++started_;
      continue;
    }
    std::vector<pollfd> fds;
    for (const Pending& p : pending) fds.push_back({p.socket.fd(), POLLOUT, 0});
    ::poll(fds.data(), fds.size(), 5);
    for (std::size_t i = 0; i < pending.size();) {
      const bool ready = fds[i].revents != 0;
      if (ready || std::chrono::steady_clock::now() - pending[i].since > 3s) {
        if (ready && pending[i].socket.FinishConnect() == 0) ++made_;
        drop(pending[i]);
        pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
        fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        ++i;
      }
    }
  }
  done_ = true;
}

DatagramSender::DatagramSender(std::uint32_t ip) : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in sa = platform::net::MakeSockAddr(ip, 0);
  if (fd_ >= 0) ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
}

DatagramSender::~DatagramSender() {
  if (fd_ >= 0) ::close(fd_);
}

bool DatagramSender::SendTo(std::uint32_t ip, std::uint16_t port, const std::vector<std::uint8_t>& bytes) {
  sockaddr_in sa = platform::net::MakeSockAddr(ip, port);
  return ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) ==
         static_cast<ssize_t>(bytes.size());
}

}  // namespace airhop::testing
