// The NDIS protocol driver that relays 802.11 requests to an adapter: its names, its control codes
// and the layout of their buffers, and a driver in memory that keeps that contract.
//
// The service opens the control device for reading and writing without sharing, waits until the
// driver is bound to the adapters, binds its handle to one adapter by the adapter's device name
// (UTF-16 without the terminating NUL), and queries or sets OIDs: a query's buffer begins with the
// 32-bit OID followed by room for the answer, which comes back right after the OID; a set's buffer is
// the OID followed by the data. Linux has no such driver: the driver in memory answers from OID
// tables that the wireless simulation (or a test) fills, and is installed process-wide with
// SetNdisProtocolDriver. Without one the device does not open, as when the driver is missing.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "outside/drivers/driver_device.h"

namespace airhop::outside {

inline constexpr char kNdisprotControlDevice[] = "\\\\.\\AHNdisProt";
inline constexpr char kNdisprotServiceName[] = "AHNdisprot";
inline constexpr char kNdisprotInfFile[] = "KVP_AHWD.inf";
inline constexpr char kNdisprotComponentId[] = "KVP_AH_Ndisprot";

constexpr std::uint32_t kIoctlNdisprotOpenDevice = 0x12C800;
constexpr std::uint32_t kIoctlNdisprotQueryOid = 0x12C804;
constexpr std::uint32_t kIoctlNdisprotBindWait = 0x12C810;
constexpr std::uint32_t kIoctlNdisprotSetOid = 0x12C814;

class NdisProtocolDriver {
 public:
  virtual ~NdisProtocolDriver() = default;
  // Opens the control device; null with the reason in `error` when it cannot be opened.
  virtual std::unique_ptr<DriverDevice> Open(std::uint32_t* error) = 0;
};

// The driver in use: the one set with SetNdisProtocolDriver, or none (the device does not open).
// The caller keeps ownership and sets it before threads open the device.
std::unique_ptr<DriverDevice> OpenNdisProtocolDevice(std::uint32_t* error);
void SetNdisProtocolDriver(NdisProtocolDriver* driver);

class FakeNdisProtocolDriver : public NdisProtocolDriver {
 public:
  // Called for a set on an adapter; returns false to fail the request. Without one, the data becomes
  // the OID's answer to later queries.
  using SetOidHandler = std::function<bool(const std::string& adapter, std::uint32_t oid, const std::vector<std::uint8_t>& data)>;

  // Makes an adapter known by its device name (as "\DEVICE\{GUID}"); names compare without case.
  void AddAdapter(const std::string& deviceName);
  void SetAnswer(const std::string& deviceName, std::uint32_t oid, std::vector<std::uint8_t> data);
  void SetHandler(SetOidHandler handler);
  // Until bound, the bind wait fails.
  void SetBound(bool bound);
  // The data last set for an OID on an adapter, empty when none.
  std::vector<std::uint8_t> LastSet(const std::string& deviceName, std::uint32_t oid) const;

  std::unique_ptr<DriverDevice> Open(std::uint32_t* error) override;

 private:
  friend class FakeNdisDevice;
  struct Adapter {
    std::string name;
    std::map<std::uint32_t, std::vector<std::uint8_t>> answers;
    std::map<std::uint32_t, std::vector<std::uint8_t>> sets;
  };
  Adapter* Find(const std::string& name);
  const Adapter* Find(const std::string& name) const;

  mutable std::mutex m_lock;
  std::vector<Adapter> m_adapters;
  SetOidHandler m_handler;
  bool m_bound = true;
  bool m_open = false;  // the device is opened without sharing
};

}  // namespace airhop::outside
