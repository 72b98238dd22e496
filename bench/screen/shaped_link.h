// A slow link between two network namespaces for the benchmark, made of what this kernel has: a
// TUN device in each namespace, a relay thread of ours that carries each packet from one device to
// the other after a fixed delay (the kernel here has no netem), and a token bucket filter (tc tbf)
// on each device's way out, so each direction runs at the link's rate. The relay reads as soon as a
// packet leaves a device: queues build in the sender's socket and in the tbf, as on a real link.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace airhop::bench {

// What the link's queue does with the packets waiting for it.
enum class LinkQueue {
  // One FIFO of 200 ms for every packet: a link with no notion of priority.
  kFifo,
  // Three FIFOs of 200 ms taken in order of the packets' priority (pfifo_fast: interactive, best
  // effort, bulk), as a Wi-Fi link's access categories (WMM) send voice and video ahead of best
  // effort.
  kPriority,
};

// Runs fn on a thread of its own that has joined the network namespace `nsFd`: sockets it makes
// and processes it starts belong to that namespace.
void InNamespace(int nsFd, const std::function<void()>& fn);
// A new network namespace with loopback up, as a descriptor that keeps it alive (-1 on failure).
int NewNamespace();
// The calling thread's network namespace, as a descriptor.
int CurrentNamespace();
// Runs argv (absolute program path) and waits; true when it exits with 0.
bool Run(const std::vector<std::string>& argv);

class ShapedLink {
 public:
  ShapedLink() = default;
  ~ShapedLink() { Stop(); }
  ShapedLink(const ShapedLink&) = delete;
  ShapedLink& operator=(const ShapedLink&) = delete;

  // Device `name`+"a" in namespace a with address addrA, `name`+"b" in namespace b with addrB,
  // each the other's point-to-point peer; `delayMs` each way. False with `why` on failure.
  bool Start(int nsA, int nsB, const std::string& name, const std::string& addrA, const std::string& addrB,
             int delayMs, std::string* why);
  // The rate of both directions, in kbit/s (tbf, replaced when set again), and their queue.
  bool SetRate(int kbit, LinkQueue queue = LinkQueue::kFifo);
  void Stop();

 private:
  void Relay();

  int nsA_ = -1, nsB_ = -1;
  std::string devA_, devB_;
  int fdA_ = -1, fdB_ = -1;
  int delayMs_ = 0;
  std::atomic<bool> stop_{false};
  std::thread relay_;
};

}  // namespace airhop::bench
