// The search of one addressed projector over TCP: connects to its port 3620 (retrying a refused
// connection), sends the queued search messages and hands every whole answer to the search.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/net/message_queue.h"
#include "platform/net/tcp_socket.h"
#include "session/message/ovel_command.h"
#include "session/message/ovel_stream_reader.h"
#include "session/search/search_timings.h"

namespace airhop {

class COVSearchClient;

enum : std::uint32_t {
  SMES_ID_SEND_TCP = 5,
  SMES_ID_ON_RECEIVE = 10,
  SMES_ID_ON_CONNECT = 20,
  SMES_ID_ON_CLOSE = 30,
  SMES_ID_CONNECT = 40,
};

class COVSearchTcpThread {
 public:
  COVSearchTcpThread(COVSearchClient* owner, std::uint32_t ownIp, std::uint32_t pjIp, std::uint16_t port,
                     const SearchTimings& timings);
  ~COVSearchTcpThread();
  COVSearchTcpThread(const COVSearchTcpThread&) = delete;
  COVSearchTcpThread& operator=(const COVSearchTcpThread&) = delete;

  bool Start();
  // Asks the thread to end (WM_OV_TERM_THREAD); Join waits for it.
  void PostTerm();
  void Join();
  bool HasEnded() const { return ended_; }
  void Queue(std::unique_ptr<COvelCommand> message);
  void PostThreadMessage(std::uint32_t message, std::uintptr_t wparam = 0, std::intptr_t lparam = 0) {
    queue_.Post(message, wparam, lparam);
  }
  bool IsConnected() const { return connected_; }
  std::uint32_t GetPJAddress() const { return pj_ip_; }

 private:
  void Run();
  void Connect();
  void OnConnect(int error);
  void SendOne();
  void OnReceive();

  COVSearchClient* const owner_;
  const std::uint32_t own_ip_;
  const std::uint32_t pj_ip_;
  const std::uint16_t port_;
  const SearchTimings timings_;
  std::uint32_t retries_left_;
  std::atomic<bool> connected_{false};
  std::atomic<bool> ended_{false};
  bool connecting_ = false;
  std::uint64_t retry_at_ms_ = 0;  // 0: no retry pending

  std::mutex send_lock_;  // guards the send queue
  std::deque<std::unique_ptr<COvelCommand>> send_queue_;
  platform::net::TcpSocket socket_;
  OvelStreamReader reader_;
  platform::net::MessageQueue queue_;
  std::thread thread_;
};

}  // namespace airhop
