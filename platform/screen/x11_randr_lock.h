// RandR's client library finds a connection's extension data through one list for the whole process
// and reads the entry it used last without a lock: a thread closing its connection while another
// opens one (at the address malloc hands back) can be given the closed connection's freed data. Every
// connection of ours that uses RandR is opened, used and closed under this one lock, and so is every
// read from a long-lived connection that receives RandR events (the library converts them on read).
#pragma once
#include <mutex>

namespace airhop::platform {

std::mutex& X11RandrLock();

}  // namespace airhop::platform
