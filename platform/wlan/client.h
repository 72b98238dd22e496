// A connection to the WLAN simulation (run/airhop/sock/wlansim): one method per request of the
// protocol (protocol.h). Every call returns a Windows error number; a simulation that cannot be
// reached gives ERROR_SERVICE_NOT_ACTIVE, a request it refuses ERROR_ACCESS_DENIED, and a broken
// exchange ERROR_GEN_FAILURE. One client is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ipc/client.h"
#include "platform/wlan/protocol.h"

namespace airhop::platform::wlan {

class SimClient {
 public:
  static constexpr int kCallTimeoutMs = 10000;

  // Connects to the simulation's socket below the system root (checking that root serves it).
  std::uint32_t Connect();
  void Disconnect() { client_.Disconnect(); }
  bool connected() const { return client_.connected(); }

  std::uint32_t ApiOpen(std::uint32_t* handle);
  std::uint32_t ApiClose(std::uint32_t handle);
  std::uint32_t Scan(std::uint32_t handle, const std::string& adapter);
  std::uint32_t ListNetworks(std::uint32_t handle, const std::string& adapter, std::vector<NetworkView>* out);
  std::uint32_t ListBss(std::uint32_t handle, const std::string& adapter, std::vector<BssView>* out);
  std::uint32_t QueryInterface(std::uint32_t handle, const std::string& adapter, InterfaceView* out);
  std::uint32_t SetAutoconf(std::uint32_t handle, const std::string& adapter, bool on);
  std::uint32_t SetRadio(std::uint32_t handle, const std::string& adapter, std::uint32_t phy, RadioState state);
  // `profileXml` is UTF-16LE bytes.
  std::uint32_t Connect(std::uint32_t handle, const std::string& adapter, ConnectionMode mode,
                        const std::string& profileName, const std::string& profileXml, const Ssid& ssid, BssType type);
  std::uint32_t Disconnect(std::uint32_t handle, const std::string& adapter);
  std::uint32_t GetProfile(std::uint32_t handle, const std::string& adapter, const std::string& name,
                           std::string* xmlUtf16le);
  std::uint32_t SetProfile(std::uint32_t handle, const std::string& adapter, const std::string& xmlUtf16le,
                           bool overwrite);

  std::uint32_t NdisOpen(const std::string& adapter);
  std::uint32_t NdisQuery(const std::string& adapter, std::uint32_t oid, std::uint32_t size, std::string* answer);
  std::uint32_t NdisSet(const std::string& adapter, std::uint32_t oid, const std::string& data);

  // Whether the adapter is simulated, and whether its media is connected.
  std::uint32_t AdapterFacts(const std::string& adapter, bool* known, bool* mediaConnected);

  std::uint32_t ServiceUp(const std::string& service);
  std::uint32_t ServiceDown(const std::string& service);
  std::uint32_t Status(std::string* text);
  // Empty `reason` when the event applied.
  std::uint32_t Event(const std::string& line, std::string* reason);

 private:
  // Sends the request and checks the reply's status; `reply` then holds its fields.
  std::uint32_t Call(const ipc::MessageWriter& request, ipc::Message* reply);
  ipc::MessageWriter New(Method method) { return client_.NewRequest(static_cast<std::uint32_t>(method)); }

  ipc::Client client_;
};

}  // namespace airhop::platform::wlan
