// The client side of a local request server (server.h): connect, check who serves the socket, then
// one request and its reply at a time.
//
// A reply is matched to its request by sequence and method; a late reply to an earlier request that
// timed out is skipped. One Client is used by one thread at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <system_error>

#include "platform/ipc/admission.h"
#include "platform/ipc/message.h"

namespace airhop::platform::ipc {

class Client {
 public:
  static constexpr int kConnectTimeoutMs = 5000;

  Client() = default;
  ~Client() { Disconnect(); }
  Client(Client&& other) noexcept;
  Client& operator=(Client&& other) noexcept;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Errors: no_such_file_or_directory or connection_refused when nothing serves the path,
  // permission_denied when the socket cannot be reached or its server is not who `expected` says
  // (the connection is then closed before anything is sent), timed_out.
  std::error_code Connect(const std::filesystem::path& path, ServerIdentity expected,
                          int timeout_ms = kConnectTimeoutMs);
  void Disconnect();
  bool connected() const { return fd_ >= 0; }
  // The server's credentials as the kernel recorded them.
  const PeerCredentials& server() const { return server_; }

  // A request for `method` with the next sequence number; add fields, then Call.
  MessageWriter NewRequest(std::uint32_t method);
  // Sends the request and waits up to `timeout_ms` for its reply. Errors: not_connected,
  // invalid_argument (the request is not valid), timed_out, connection_reset (the server closed the
  // connection; the client is then disconnected), bad_message (a reply that is not a frame).
  // The reply's status is the caller's to read.
  std::error_code Call(const MessageWriter& request, Message* reply, int timeout_ms);

 private:
  int fd_ = -1;
  std::uint32_t sequence_ = 0;
  PeerCredentials server_;
};

}  // namespace airhop::platform::ipc
