/*
 * Carries out a portal Request. CallRequest watches for the Response signal on a path built from
 * RequestSender's name and a NewHandleToken token, makes the method call, then pumps the bus until
 * OnResponse fills the PortalAnswer or the deadline passes. ForEachResult and ReadVariantString
 * then read the results dictionary from the kept message.
 */
#include "platform/dbus/portal_request.h"

#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace airhop::platform::dbus {

std::uint64_t MonotonicUs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000u;
}

std::string NewHandleToken(std::string_view prefix) {
  static std::atomic<unsigned> counter{0};
  // Pre-increment makes the first token end in _1, and the atomic counter keeps two threads from
  // drawing the same number.
  return std::string(prefix) + std::to_string(::getpid()) + "_" + std::to_string(++counter);
}

int RequestSender(sd_bus* bus, std::string* sender) {
  const char* unique = nullptr;
  const int r = sd_bus_get_unique_name(bus, &unique);
  if (r < 0) return r;
  sender->clear();
  for (const char* p = unique + (unique[0] == ':' ? 1 : 0); *p; ++p) sender->push_back(*p == '.' ? '_' : *p);
  return 0;
}

namespace {

int OnResponse(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* answer = static_cast<PortalAnswer*>(userdata);
  // Only the first Response is kept; a repeated signal leaves the stored answer alone.
  if (answer->got) return 0;
  if (sd_bus_message_read(m, "u", &answer->response) < 0) answer->response = 2;
  // The added reference keeps the message alive after the callback returns, positioned past the
  // response code, so the caller can read the results.
  answer->message.m = sd_bus_message_ref(m);
  answer->got = true;
  return 0;
}

}  // namespace

RequestOutcome CallRequest(const RequestCall& call, const std::function<int(sd_bus_message*)>& append,
                           const std::function<bool(std::uint64_t)>& wait, PortalAnswer* answer, BusError* error,
                           int* r) {
  const std::string path = std::string(kPortalPath) + "/request/" + *call.sender + "/" + *call.token;
  sd_bus_slot* slot = nullptr;
  *r = sd_bus_match_signal(call.bus, &slot, kPortalService, path.c_str(), "org.freedesktop.portal.Request",
                           "Response", &OnResponse, answer);
  if (*r < 0) return RequestOutcome::kNotWatched;
  BusMessage message, reply;
  *r = sd_bus_message_new_method_call(call.bus, &message.m, kPortalService, kPortalPath, call.interface, call.method);
  // append runs only on a created message, and the call is made only once the arguments are
  // appended. The first negative number stops the chain and stays in *r.
  if (*r >= 0) *r = append(message.m);
  if (*r >= 0) *r = sd_bus_call(call.bus, message.m, call.callTimeoutUs, &error->e, &reply.m);
  if (*r < 0) {
    sd_bus_slot_unref(slot);
    return RequestOutcome::kCallFailed;
  }
  const std::uint64_t deadline = MonotonicUs() + call.answerTimeoutUs;
  // sd_bus_process returns above zero when it handled something, so the loop repeats without
  // sleeping until the queue is drained. A bus error, the deadline or a false from wait each leave
  // with kNoAnswer unless OnResponse has already run.
  while (!answer->got) {
    const int p = sd_bus_process(call.bus, nullptr);
    if (p < 0) break;
    if (p > 0) continue;
    const std::uint64_t now = MonotonicUs();
    if (now >= deadline) break;
    if (wait) {
      if (!wait(deadline)) break;
    } else {
      sd_bus_wait(call.bus, deadline - now);
    }
  }
  sd_bus_slot_unref(slot);
  return answer->got ? RequestOutcome::kAnswered : RequestOutcome::kNoAnswer;
}

void ForEachResult(sd_bus_message* m, const std::function<bool(const char* key)>& entry) {
  if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return;
  while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
    const char* key = nullptr;
    sd_bus_message_read(m, "s", &key);
    // A null key or a false from entry skips the variant, which keeps the read position at the
    // next entry.
    if (key == nullptr || !entry(key)) sd_bus_message_skip(m, "v");
    sd_bus_message_exit_container(m);
  }
  sd_bus_message_exit_container(m);
}

int ReadVariantString(sd_bus_message* m, std::string* out) {
  const char* contents = nullptr;
  int r = sd_bus_message_peek_type(m, nullptr, &contents);
  if (r < 0) return r;
  if (std::strcmp(contents, "s") != 0 && std::strcmp(contents, "o") != 0) return sd_bus_message_skip(m, "v");
  if ((r = sd_bus_message_enter_container(m, 'v', contents)) < 0) return r;
  const char* s = nullptr;
  if ((r = sd_bus_message_read_basic(m, contents[0], &s)) < 0) return r;
  *out = s;
  return sd_bus_message_exit_container(m);
}

}  // namespace airhop::platform::dbus
