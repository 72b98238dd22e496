/*
 * Wraps a NETLINK_ROUTE socket in small request and reply helpers. A Socket owns the descriptor
 * and a per-process sequence counter. Dump sends one header-only dump request, and Request builds
 * one acknowledged request from a fixed part and attributes. Both then call Receive, which keeps
 * reading until the message that ends their sequence number arrives and passes the other matching
 * messages to a callback. ForEachAttribute, AttributeText and ReadU32 then decode the messages
 * that callback is given, bounded by their stated lengths.
 */
#include "platform/netlink/rtnetlink.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace airhop::platform::rtnl {
namespace {

// Reads messages until the one that ends request `seq`; hands the others to `handle`.
std::error_code Receive(int fd, std::uint32_t seq, bool dump,
                        const std::function<std::error_code(const nlmsghdr&)>& handle) {
  // One 64 KiB buffer per thread is reused by every call on that thread; a datagram larger than it
  // comes back with MSG_TRUNC and is rejected below rather than parsed in part.
  alignas(nlmsghdr) static thread_local char buffer[65536];
  for (;;) {
    sockaddr_nl from{};
    iovec io{buffer, sizeof buffer};
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    ssize_t length = ::recvmsg(fd, &message, 0);
    if (length < 0) {
      if (errno == EINTR) continue;
      return Errno(errno);
    }
    if (message.msg_flags & MSG_TRUNC) return BadMessage();
    // Datagrams from any port other than the kernel's (nl_pid 0) are dropped whole and reading
    // goes on.
    if (message.msg_namelen != sizeof from || from.nl_pid != 0) continue;  // only the kernel speaks here
    // NLMSG_OK compares a signed length with unsigned ones; these checks keep every step in bounds.
    std::size_t offset = 0;
    while (length - static_cast<ssize_t>(offset) >= static_cast<ssize_t>(sizeof(nlmsghdr))) {
      const nlmsghdr* h = reinterpret_cast<const nlmsghdr*>(buffer + offset);
      // A length below the header size would never advance the offset, and one past the datagram's
      // end would read beyond it; both end the call with bad_message.
      if (h->nlmsg_len < sizeof(nlmsghdr) || h->nlmsg_len > static_cast<std::size_t>(length) - offset) {
        return BadMessage();
      }
      // The offset moves on before the sequence test, so messages for other requests are skipped
      // whole; a 21-byte message advances it by 24.
      offset += NLMSG_ALIGN(h->nlmsg_len);
      if (h->nlmsg_seq != seq) continue;
      if (h->nlmsg_flags & NLM_F_DUMP_INTR) return std::make_error_code(std::errc::resource_unavailable_try_again);
      // NLMSG_DONE ends only a dump; a single request ends at its NLMSG_ERROR, where error 0 is
      // the kernel's acknowledgement and a negative value is its errno.
      if (h->nlmsg_type == NLMSG_DONE && dump) return {};
      if (h->nlmsg_type == NLMSG_ERROR) {
        if (h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return BadMessage();
        const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
        return error->error == 0 ? std::error_code{} : Errno(-error->error);
      }
      if (handle) {
        if (std::error_code ec = handle(*h)) return ec;
      }
    }
  }
}

// Sends to the kernel (port 0); a short send counts as failure, and errno is left as the caller
// reads it.
bool SendToKernel(int fd, const void* data, std::size_t size) {
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  return ::sendto(fd, data, size, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) == static_cast<ssize_t>(size);
}

}  // namespace

// The sequence starts at the process id shifted left by 8, so pid 1234 gives 315904 and the first
// request carries 315905. A failed socket() leaves fd_ at -1, which Dump and Send report as EBADF.
Socket::Socket()
    : fd_(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)),
      sequence_(static_cast<std::uint32_t>(::getpid()) << 8) {}

Socket::~Socket() {
  if (fd_ >= 0) ::close(fd_);
}

std::error_code Dump(Socket& socket, std::uint16_t type, std::uint8_t family,
                     const std::function<std::error_code(const nlmsghdr&)>& handle) {
  if (socket.fd() < 0) return Errno(EBADF);
  struct {
    nlmsghdr header;
    rtgenmsg body;
  } request{};
  // The number is taken before sending, and Receive matches replies against this same value.
  const std::uint32_t seq = socket.NextSequence();
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = type;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = seq;
  request.body.rtgen_family = family;
  if (!SendToKernel(socket.fd(), &request, sizeof request)) return Errno(errno);
  return Receive(socket.fd(), seq, true, handle);
}

// The buffer holds the header and the fixed part, padded to 4 bytes: an 8-byte fixed part gives
// NLMSG_LENGTH(8) = 24. nlmsg_len and nlmsg_seq stay unset until Send.
Request::Request(std::uint16_t type, std::uint16_t flags, const void* fixed, std::size_t fixed_size) {
  bytes_.resize(NLMSG_LENGTH(fixed_size));
  auto* h = reinterpret_cast<nlmsghdr*>(bytes_.data());
  h->nlmsg_type = type;
  h->nlmsg_flags = static_cast<std::uint16_t>(NLM_F_REQUEST | NLM_F_ACK | flags);
  std::memcpy(bytes_.data() + NLMSG_HDRLEN, fixed, fixed_size);
  bytes_.resize(NLMSG_ALIGN(bytes_.size()), 0);
}

// Each attribute is appended aligned and zero-padded: a 4-byte U32 gives rta_len 8, and
// Text("wlan0") passes 6 bytes with its terminator, giving rta_len 10 padded to 12.
Request& Request::Attribute(std::uint16_t type, const void* data, std::size_t size) {
  const std::size_t at = bytes_.size();
  bytes_.resize(at + RTA_ALIGN(RTA_LENGTH(size)), 0);
  auto* attr = reinterpret_cast<rtattr*>(bytes_.data() + at);
  attr->rta_type = type;
  attr->rta_len = static_cast<unsigned short>(RTA_LENGTH(size));
  std::memcpy(RTA_DATA(attr), data, size);
  return *this;
}

std::error_code Request::Send(Socket& socket) {
  if (socket.fd() < 0) return Errno(EBADF);
  auto* h = reinterpret_cast<nlmsghdr*>(bytes_.data());
  // The length is written only now, so that it counts every attribute added after construction.
  h->nlmsg_len = static_cast<std::uint32_t>(bytes_.size());
  h->nlmsg_seq = socket.NextSequence();
  if (!SendToKernel(socket.fd(), bytes_.data(), bytes_.size())) return Errno(errno);
  return Receive(socket.fd(), h->nlmsg_seq, false, nullptr);
}

// The int length and RTA_OK stop the walk at the first attribute that is shorter than its header
// or runs past the message, so a truncated tail is ignored rather than read.
bool ForEachAttribute(const nlmsghdr& h, std::size_t fixed,
                      const std::function<void(unsigned type, const void* data, std::size_t size)>& visit) {
  if (h.nlmsg_len < NLMSG_LENGTH(fixed)) return false;
  const auto* attr = reinterpret_cast<const rtattr*>(static_cast<const char*>(NLMSG_DATA(&h)) + NLMSG_ALIGN(fixed));
  int length = static_cast<int>(h.nlmsg_len - NLMSG_LENGTH(NLMSG_ALIGN(fixed)));
  for (; RTA_OK(attr, length); attr = RTA_NEXT(attr, length)) {
    visit(attr->rta_type, RTA_DATA(attr), static_cast<std::size_t>(RTA_PAYLOAD(attr)));
  }
  return true;
}

std::string AttributeText(const void* data, std::size_t size) {
  const char* text = static_cast<const char*>(data);
  // strnlen caps the text at the attribute's size, so an attribute without a terminator still
  // yields a bounded string.
  return std::string(text, strnlen(text, size));
}

bool ReadU32(const void* data, std::size_t size, std::uint32_t* out) {
  // Only exactly 4 bytes are accepted; memcpy avoids reading through a possibly unaligned pointer.
  if (size != 4) return false;
  std::memcpy(out, data, 4);
  return true;
}

}  // namespace airhop::platform::rtnl
