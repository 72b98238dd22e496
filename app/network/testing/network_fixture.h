// A manager network on fakes: a system root of its own, one wireless adapter "wlan1" on DHCP with
// 192.0.2.10/24, the fake service installed, the fake clock, and the library fakes of both kinds.
#pragma once

#include <memory>

#include "app/network/manager_network.h"
#include "app/network/testing/network_fakes.h"
#include "service/client/fake_ahsa.h"
#include "tests/support/temp_sysroot.h"

namespace airhop::testing {

struct NetworkFixture {
  explicit NetworkFixture(bool vista = true, std::vector<std::uint32_t> random = {});
  ~NetworkFixture();
  // A fresh operations object over the same fakes (a next start); Restart replaces the fixture's.
  std::unique_ptr<CManagerNetwork> Make();
  void Restart();
  std::vector<std::uint32_t> Methods(std::uint32_t method) const;  // the calls of one service method

  TempSysRoot root;
  FakeAHSAService service;
  FakeClock clock;
  FakeAdapters adapters;
  FakeHost host;
  FakeVistaLibrary vistaLib;
  FakeXpLibrary xpLib;
  bool vista;
  // Random numbers handed out in turn, then 0s; the process's generator when none are given.
  std::vector<std::uint32_t> numbers;
  std::size_t next = 0;
  NetworkTunables tunables;
  std::unique_ptr<CManagerNetwork> network;
};

}  // namespace airhop::testing
