/*
 * Builds a manager network over the fakes and rebuilds it on demand. The constructor wires the
 * fakes to one another before the first Make, and Make hands those same fakes to every operations
 * object it creates.
 */
#include "app/network/testing/network_fixture.h"

namespace airhop::testing {

NetworkFixture::NetworkFixture(bool isVista, std::vector<std::uint32_t> random)
    : vista(isVista), numbers(std::move(random)) {
  service.Install();
  adapters.Add(1, {{Ip("192.0.2.10"), Ip("255.255.255.0"), true}});
  host.adapters = &adapters;
  host.clock = &clock;
  host.selected = "wlan1";
  vistaLib.nic = &adapters.nics.front();
  xpLib.adapters = &adapters;
  Restart();
}

NetworkFixture::~NetworkFixture() { network.reset(); }

void NetworkFixture::Restart() {
  // The old object is destroyed first, so two operations objects never run over the same fakes at
  // once.
  network.reset();
  network = Make();
}

std::unique_ptr<CManagerNetwork> NetworkFixture::Make() {
  CManagerNetwork::Options options;
  options.vista = vista;
  options.vistaLibrary = &vistaLib;
  options.xpLibrary = &xpLib;
  options.adapters = adapters.Source();
  options.ndis = &adapters;
  options.wait = &clock;
  if (!numbers.empty()) {
    // With numbers {7, 9}, the generator yields 7, then 9, then 0 on every later call; it is left
    // unset when no numbers are given.
    options.random = [this] { return next < numbers.size() ? numbers[next++] : 0u; };
  }
  options.tunables = tunables;
  return std::make_unique<CManagerNetwork>(host, options);
}

std::vector<std::uint32_t> NetworkFixture::Methods(std::uint32_t method) const {
  std::vector<std::uint32_t> out;
  for (const auto& call : service.calls()) {
    if (call.method == method) out.push_back(call.object);
  }
  return out;
}

}  // namespace airhop::testing
