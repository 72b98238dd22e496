// The desktop portals' way of answering (org.freedesktop.portal.Request): a method call returns at
// once with a request object, and the answer comes later as that object's Response signal, after
// the desktop may have asked the person. The request's path is known before the call (it is made
// of our bus name and a handle token we choose), so the answer is watched for before the call and
// one that comes at once is not missed.
#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/dbus/bus_holders.h"

namespace airhop::platform::dbus {

inline constexpr char kPortalService[] = "org.freedesktop.portal.Desktop";
inline constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";

// CLOCK_MONOTONIC in microseconds, as sd-bus counts its time-outs.
std::uint64_t MonotonicUs();

// A handle token unique within the process, as the portals want them ([A-Za-z0-9_]): `prefix`,
// the process id and a counter.
std::string NewHandleToken(std::string_view prefix);

// Our unique bus name as request paths spell it (":1.42" -> "1_42"); 0, or a negative error number
// when the bus has none.
int RequestSender(sd_bus* bus, std::string* sender);

struct PortalAnswer {
  bool got = false;
  std::uint32_t response = 2;  // 0 granted, 1 cancelled by the person, 2 ended otherwise
  BusMessage message;          // read up to the results dictionary
};

enum class RequestOutcome {
  kAnswered,    // `answer` holds the response
  kNotWatched,  // the Response signal could not be watched for (the error number in `r`)
  kCallFailed,  // the method call failed (`error`, `r`)
  kNoAnswer,    // no answer before the deadline, or `wait` gave up
};

struct RequestCall {
  sd_bus* bus = nullptr;
  const std::string* sender = nullptr;  // from RequestSender
  const char* interface = nullptr;      // e.g. "org.freedesktop.portal.ScreenCast"
  const char* method = nullptr;
  const std::string* token = nullptr;   // the handle token the arguments carry
  std::uint64_t callTimeoutUs = 10'000'000;
  std::uint64_t answerTimeoutUs = 0;
};

// Calls `call.method` with the arguments `append` adds and waits until the request's Response came
// or `answerTimeoutUs` passed. `wait(deadlineUs)` sleeps until the bus may have something or the
// deadline (empty: sd_bus_wait); it returns false to stop waiting.
RequestOutcome CallRequest(const RequestCall& call, const std::function<int(sd_bus_message*)>& append,
                           const std::function<bool(std::uint64_t)>& wait, PortalAnswer* answer, BusError* error,
                           int* r);

// Walks a dictionary (a{sv}) at the message's read position, and leaves it: `entry(key)` reads the
// entry's variant and returns true, or returns false to have it skipped.
void ForEachResult(sd_bus_message* m, const std::function<bool(const char* key)>& entry);

// Reads a variant holding a string or an object path into `out`; any other variant is skipped.
int ReadVariantString(sd_bus_message* m, std::string* out);

}  // namespace airhop::platform::dbus
