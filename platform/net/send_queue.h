// The unsent part of a TCP socket's send queue: the bytes the application handed over that the
// connection has not yet put on the network.
//
// A sender that must always send the newest state (a picture of the screen) keeps that part small:
// with a low-water mark set, the socket counts as writable only while fewer than half the mark's
// bytes wait unsent, and a blocking write waits once the mark is reached. Whatever is in flight
// (sent, not yet acknowledged) is not counted: that is the link's own share.
#pragma once

#include <cstddef>

namespace airhop::platform::net {

// TCP_NOTSENT_LOWAT. False with errno set when the socket refuses it.
bool SetNotSentLowWater(int fd, int bytes);
// The mark in force, or -1.
int NotSentLowWater(int fd);
// Bytes handed to the socket and not yet sent, or -1 with errno set.
long UnsentBytes(int fd);

enum class Writable { kYes, kNotYet, kWoken, kError };
// Waits up to timeout_ms (0: only looks) for the socket to become writable, which with a low-water
// mark means its unsent bytes fell below half the mark. A socket that was shut down or failed
// answers kYes: the next write says why. With `wake` (a descriptor, e.g. an event's), the wait
// also ends with kWoken as soon as `wake` is readable, unless the socket is writable too.
Writable WaitWritable(int fd, int timeout_ms, int wake = -1);

}  // namespace airhop::platform::net
