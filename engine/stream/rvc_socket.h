// The two TCP connections of one projector: images (`m_sock`) and sound (`m_sock_audio`).
//
// Plain blocking sockets bound to the adapter's address, only ever written. Every write loops until
// all bytes are out (MSG_NOSIGNAL, so a closed peer gives an error, not a signal). A write that
// stays blocked longer than the send time-out fails, as does any other error: the caller then ends
// that projector's stream. A write blocked in the kernel is released by Shutdown from another
// thread; no thread is ever killed.
//
// The image socket keeps little unsent: a low-water mark holds the bytes that wait in the socket
// for the link below kImageNotSentLowWater, and WaitImageTaken tells when the link has nearly taken
// the last frame. A frame counts as finished then, not when the kernel took its bytes; otherwise a
// slow link keeps a standing queue of older pictures in the socket and the projector stays behind.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "platform/core/event.h"

namespace airhop {

// Error numbers reported to the main program, in Winsock's numbering.
constexpr int kWsaeTimedOut = 10060;
constexpr int kWsaeConnReset = 10054;
constexpr int kWsaeConnAborted = 10053;
constexpr int kWsaeShutdown = 10058;
constexpr int kWsaeNotConn = 10057;
// errno of a failed call in Winsock's numbering (an unknown value keeps its errno).
int WinsockErrorOf(int err);

constexpr std::uint16_t kStreamPort = 3621;
// A write that cannot go on for this long ends the stream (the projector no longer reads).
constexpr std::uint32_t kDefaultSendTimeoutMs = 10000;
// Unsent bytes the image socket may hold: a few milliseconds of a slow wireless link, enough that
// the link does not fall idle while the next picture is captured and encoded.
constexpr int kImageNotSentLowWater = 32 * 1024;

class CRVCSocket {
 public:
  enum class Which { kImage, kAudio };
  enum class SendResult { kOk, kTimedOut, kError };

  CRVCSocket() = default;
  ~CRVCSocket();
  CRVCSocket(const CRVCSocket&) = delete;
  CRVCSocket& operator=(const CRVCSocket&) = delete;

  void SetSendTimeout(std::uint32_t ms) { send_timeout_ms_ = ms; }

  // Addresses in network byte order, the port in host order. 1 on success, 0 on failure.
  int Connect(std::uint32_t projectorAddress, std::uint32_t adapterAddress, std::uint16_t port, Which which);
  // The image socket, then the audio socket when asked for; 0 when either fails.
  int ConnectAll(std::uint32_t projectorAddress, std::uint32_t adapterAddress, std::uint16_t port, bool audio);
  // Shuts the socket down and closes it; nothing when it is closed.
  void Disconnect(Which which);
  // Shuts both sockets down without closing them: a write blocked in the kernel returns at once.
  void Shutdown();

  // Image write, serialised; on failure `error` (if given) receives the Winsock number.
  SendResult Send(const void* data, std::size_t size, int* error = nullptr);
  // Audio write, by the audio send thread alone; fails at once when the audio socket is closed.
  SendResult SendAudio(const void* data, std::size_t size, int* error = nullptr);

  // After an image write: sleeps until fewer than half of kImageNotSentLowWater bytes wait unsent
  // or `stop` is set, whichever comes first. kOk also when stopped or the socket is closed (the
  // next write reports that); kTimedOut when the link took nothing for the send time-out.
  SendResult WaitImageTaken(platform::Event& stop, int* error = nullptr);
  // Bytes of the image socket not yet sent, -1 when it is closed.
  long ImageUnsentBytes() const;

  bool IsOpen(Which which) const { return Fd(which) >= 0; }

 private:
  int Fd(Which which) const { return (which == Which::kImage ? m_sock : m_sock_audio).load(); }
  SendResult SendAll(int fd, const void* data, std::size_t size, int* error);

  std::atomic<int> m_sock{-1};
  std::atomic<int> m_sock_audio{-1};
  std::mutex image_lock_;  // in place of the counting semaphore of one
  std::uint32_t send_timeout_ms_ = kDefaultSendTimeoutMs;
};

}  // namespace airhop
