// The rtnetlink socket that the adapter table and the address and link changes share: dumps, single
// requests that the kernel acknowledges, and bounds-checked attribute walks. Only messages from the
// kernel are read.
#pragma once

#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

namespace airhop::platform::rtnl {

class Socket {
 public:
  Socket();
  ~Socket();
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }
  std::uint32_t NextSequence() { return ++sequence_; }

 private:
  int fd_;
  std::uint32_t sequence_;
};

// Sends one dump request and hands every answer message to `handle`. Errors: the socket's errno,
// bad_message for a malformed answer, resource_unavailable_try_again when the tables changed while
// they were dumped.
std::error_code Dump(Socket& socket, std::uint16_t type, std::uint8_t family,
                     const std::function<std::error_code(const nlmsghdr&)>& handle);

// Builds one request: a header, a fixed part, then attributes.
class Request {
 public:
  Request(std::uint16_t type, std::uint16_t flags, const void* fixed, std::size_t fixed_size);
  Request& Attribute(std::uint16_t type, const void* data, std::size_t size);
  Request& U32(std::uint16_t type, std::uint32_t value) { return Attribute(type, &value, sizeof value); }
  Request& Text(std::uint16_t type, const std::string& text) { return Attribute(type, text.c_str(), text.size() + 1); }
  // Sends it with NLM_F_ACK and waits for the kernel's answer: its error (errno), or success.
  std::error_code Send(Socket& socket);

 private:
  std::vector<std::uint8_t> bytes_;
};

// Calls `visit(type, data, size)` for every attribute after a fixed header of `fixed` bytes; false
// when the message is shorter than that header.
bool ForEachAttribute(const nlmsghdr& h, std::size_t fixed,
                      const std::function<void(unsigned type, const void* data, std::size_t size)>& visit);

std::string AttributeText(const void* data, std::size_t size);
bool ReadU32(const void* data, std::size_t size, std::uint32_t* out);

inline std::error_code Errno(int e) { return {e, std::generic_category()}; }
inline std::error_code BadMessage() { return std::make_error_code(std::errc::bad_message); }

}  // namespace airhop::platform::rtnl
