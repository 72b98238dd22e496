// IAHSA over the service's socket: one connection per object, one request at a time.
//
// A call that cannot reach the service fails with an HRESULT of its own (the server went away,
// nothing serves the socket, no answer in time), and its result is 0. A request the service turns
// down comes back as E_ACCESSDENIED (not allowed for this caller or this name) or E_INVALIDARG
// (malformed, or a value outside the method's limits).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>

#include "platform/ipc/client.h"
#include "service/client/iahsa.h"

namespace airhop {

class AhsaSocketClient : public IAHSA {
 public:
  // Bounds one call, the service's own waits included (a service start may take 30 s).
  static constexpr int kCallTimeoutMs = 60000;

  // Connects to the service's socket and checks that root serves it.
  std::error_code Connect(const std::filesystem::path& socket);
  std::error_code Connect();  // run/airhop/sock/ahsa below the system root

  HRESULT OpenDevice(std::int32_t* plRetVal) override;
  HRESULT OpenNdisDevice(std::span<const std::uint8_t> lpvDriveStr, std::int32_t* plRetVal) override;
  HRESULT GetOIDData(std::uint32_t ulOid, ByteArray* lpvData, std::int32_t lSize, std::int32_t* plRet) override;
  HRESULT SetOIDData(std::uint32_t ulOid, std::span<const std::uint8_t> lpvData, std::int32_t lSize,
                     std::int32_t* plRet) override;
  HRESULT CloseDevice(std::int32_t* plRet) override;
  HRESULT SetIP(std::uint32_t ulIP, std::uint32_t ulSubnet, std::int32_t lDHCP, std::int32_t* plRet) override;
  HRESULT RefreshTcpip(std::int32_t* plRet) override;
  HRESULT GetPnPIDFromGUID(std::span<const std::uint8_t> lpvGUID, std::int32_t* plRet) override;
  HRESULT SCStartService(std::span<const std::uint8_t> lpvServiceName, std::int32_t lEnum, std::int32_t* plRet) override;
  HRESULT SCStopService(std::span<const std::uint8_t> lpvServiceName, std::int32_t lEnum, std::int32_t* plRet) override;
  HRESULT SCIsServiceActiveWIN32(std::span<const std::uint8_t> lpvServiceName, std::int32_t* plRet) override;
  HRESULT SCIsServiceActiveDRIVER(std::span<const std::uint8_t> lpvServiceName, std::int32_t* plRet) override;
  HRESULT DeviceEnableDisable(std::span<const std::uint8_t> lpvDeviceStr, std::int32_t* plRet) override;
  HRESULT DeviceEnable(std::span<const std::uint8_t> lpvDeviceStr, std::int32_t* plRet) override;
  HRESULT DeviceDisable(std::span<const std::uint8_t> lpvDeviceStr, std::int32_t* plRet) override;
  HRESULT FWOn(std::int32_t lOn, std::int32_t* plRet) override;
  HRESULT FWApp(std::span<const std::uint8_t> lpvAppPath, std::span<const std::uint8_t> lpvDisplayName,
                std::int32_t lAdd, std::int32_t* plRet) override;
  HRESULT FWAppEnable(std::span<const std::uint8_t> lpvAppPath, std::int32_t lEnable, std::int32_t* plRet) override;
  HRESULT FWExceptionsNotAllow(std::int32_t lNotAllow, std::int32_t* plRet) override;
  HRESULT AddIPAddressSV(std::uint32_t lIpAddr, std::uint32_t lIpMask, std::int32_t lIndex, std::uint32_t* pNTEContext,
                         std::uint32_t* pNTEInstance, std::int32_t* plRetVal) override;
  HRESULT DeleteIPAddressSV(std::uint32_t ulNTEContext, std::int32_t* plRetVal) override;
  HRESULT CloseAudio(std::int32_t* plRetVal) override;
  HRESULT OpenAudio(std::span<const std::uint8_t> lpvCtlName, std::int32_t* plRetVal) override;
  HRESULT GetBlockSize(std::int32_t* plRetVal) override;
  HRESULT ReadBlock(ByteArray* lpvData, std::int32_t lSize, std::int32_t* plRetVal) override;
  HRESULT EnableAudio(std::int32_t* plRetVal) override;
  HRESULT DisableAudio(std::int32_t* plRetVal) override;
  HRESULT ArpProbe(std::span<const std::uint8_t> adapter, std::uint32_t address, std::uint8_t mac[6],
                   std::int32_t* plRetVal) override;

 private:
  using Fill = std::function<void(platform::ipc::MessageWriter&)>;
  using Extras = std::function<bool(platform::ipc::FieldReader&)>;
  // Sends one request; on success `*result` is the method's result and `extras` has read the rest.
  HRESULT Invoke(std::uint32_t method, const Fill& fill, std::int32_t* result, const Extras& extras = nullptr);

  std::mutex lock_;  // one call at a time, also when an object is shared between threads
  platform::ipc::Client client_;
};

}  // namespace airhop
