/*
 * Thin wrappers over Linux TCP socket calls: setting and reading the TCP_NOTSENT_LOWAT mark,
 * reading the unsent byte count through SIOCOUTQNSD, and polling for writability with an optional
 * wake descriptor.
 */
#include "platform/net/send_queue.h"

#include <errno.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace airhop::platform::net {

bool SetNotSentLowWater(int fd, int bytes) {
  return ::setsockopt(fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &bytes, sizeof bytes) == 0;
}

int NotSentLowWater(int fd) {
  int bytes = 0;
  socklen_t len = sizeof bytes;
  return ::getsockopt(fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &bytes, &len) == 0 ? bytes : -1;
}

long UnsentBytes(int fd) {
  int bytes = 0;
  // SIOCOUTQNSD fills an int, widened to long on return.
  return ::ioctl(fd, SIOCOUTQNSD, &bytes) == 0 ? bytes : -1;
}

Writable WaitWritable(int fd, int timeout_ms, int wake) {
  pollfd p[2] = {{fd, POLLOUT, 0}, {wake, POLLIN, 0}};  // a negative descriptor is left out
  for (;;) {
    const int n = ::poll(p, 2, timeout_ms);
    if (n > 0 && p[0].revents != 0) return Writable::kYes;  // POLLOUT, or POLLERR / POLLHUP for the write to report
    if (n > 0) return Writable::kWoken;
    if (n == 0) return Writable::kNotYet;
    // After EINTR the poll restarts with the whole timeout_ms, so signals can stretch the total
    // wait.
    if (errno != EINTR) return Writable::kError;
  }
}

}  // namespace airhop::platform::net
