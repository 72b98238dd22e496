// Small builders for the session script's tests: projectors, adapters, a clock the test moves.
#pragma once

#include <arpa/inet.h>

#include <atomic>
#include <string>

#include "app/ah/manager_ops.h"
#include "platform/core/event.h"

namespace airhop::testing {

inline std::uint32_t Ip(const char* text) {
  in_addr a{};
  inet_aton(text, &a);
  return a.s_addr;
}

inline ProjectorView Projector(const std::string& name, const char* address, std::uint32_t status = 1,
                               std::array<std::uint8_t, 6> unique = {}) {
  ProjectorView p;
  p.name = name;
  p.address = Ip(address);
  p.status = status;
  p.uniqueInfo = unique;
  return p;
}

inline AdapterView Adapter(const std::string& name, bool wireless, const char* address = "192.0.2.1",
                           bool dhcp = false) {
  AdapterView a;
  a.name = name;
  a.description = name + " adapter";
  a.address = Ip(address);
  a.wireless = wireless;
  a.dhcp = dhcp;
  return a;
}

// A clock that moves only when the test moves it.
class ManualClock final : public platform::Clock {
 public:
  std::uint64_t NowMs() const override { return ms_.load(); }
  std::uint64_t NowUs() const override { return ms_.load() * 1000; }
  void Advance(std::uint64_t ms) { ms_ += ms; }

 private:
  std::atomic<std::uint64_t> ms_{1000000};
};

}  // namespace airhop::testing
