// The simulation's request handling, apart from the socket server so that tests and the fuzz target
// can drive it directly: it decodes each request, checks who may make it, applies it to the world,
// and writes the request log.
//
// Logs (all below the log folder, root-only): "requests.log", one line per request (method,
// adapter, connection mode, SSID, OID, result, never a key); "wlansim.log", the world's changes; and
// "profiles/", each temporary profile an adapter was asked to join, as the UTF-16LE bytes received
// (a profile that carries key material is not kept).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "platform/core/event.h"
#include "platform/ipc/message.h"
#include "platform/wlan/world.h"

namespace airhop::platform::wlan {

// What one client connection holds.
struct ClientState {
  uid_t uid = static_cast<uid_t>(-1);
  pid_t pid = 0;
  std::set<std::uint32_t> handles;
  std::set<std::string> services;  // services this connection stands for
};

class Simulation {
 public:
  // `logDir` empty: no log files (tests). The world must outlive the simulation.
  Simulation(World* world, const Clock& clock, std::filesystem::path logDir);
  ~Simulation();
  Simulation(const Simulation&) = delete;
  Simulation& operator=(const Simulation&) = delete;

  // False when the log folder cannot be made; `error` says why.
  bool OpenLogs(std::string* error);

  void Handle(ClientState& client, const ipc::Message& request, ipc::MessageWriter* reply);
  // A connection ends: its handles close and the services it stood for stop.
  void Release(ClientState& client);

  // Lets the world catch up with the clock; returns the milliseconds until its next timed change
  // (-1: none).
  int Tick();
  std::size_t open_handles() const { return openHandles_; }
  // A line for the simulation's own log.
  void Note(const std::string& line);

 private:
  std::uint64_t NowMs() const;
  void Request(const ClientState& client, const std::string& what, std::uint32_t error);
  // Native-interface preamble: the handle is the client's, "wlansvc" runs, the adapter exists.
  std::uint32_t Native(const ClientState& client, std::uint32_t handle, const std::string& adapter,
                       std::size_t* index) const;
  void Capture(const std::string& adapter, std::string_view profile);
  // A native connection request, by profile name, temporary profile or discovery; `what` gets what
  // the request log says of it.
  std::uint32_t Connect(std::size_t index, const std::string& adapter, ConnectionMode mode,
                        const std::string& profileName, const std::string& xml, const Ssid& ssid, BssType type,
                        std::string* what);

  World* world_;
  const Clock& clock_;
  std::uint64_t startMs_;
  std::filesystem::path logDir_;
  std::FILE* requests_ = nullptr;
  std::FILE* notes_ = nullptr;
  std::uint32_t nextHandle_ = 1;
  std::size_t openHandles_ = 0;
  std::uint32_t captures_ = 0;
};

}  // namespace airhop::platform::wlan
