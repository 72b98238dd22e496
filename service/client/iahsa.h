// IAHSA: the privileged service's interface as its clients call it (the main program, the engine
// library, the NDIS wireless library, the installer).
//
// One object is one connection to the service; what a client chose on its object (the adapter of
// SetIP, the NDIS adapter, the audio device and its endpoint switch) belongs to that object alone
// and is put right by the service when the object goes away. Methods return an HRESULT and give
// their own result in the last parameter, which the caller reads only when the HRESULT is not
// negative. Byte arrays are the SAFEARRAYs of VT_UI1 the Windows callers pass: text is
// NUL-terminated inside them (ANSI, or UTF-16 for the firewall methods), and [in, out] arrays keep
// their size and are filled by the service.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <system_error>
#include <vector>

#include "service/protocol/ahsa_protocol.h"

namespace airhop {

using HRESULT = std::int32_t;
using ByteArray = std::vector<std::uint8_t>;

inline bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
inline bool FAILED(HRESULT hr) { return hr < 0; }

class IAHSA {
 public:
  virtual ~IAHSA() = default;

  // NDIS channel.
  virtual HRESULT OpenDevice(std::int32_t* plRetVal) = 0;
  virtual HRESULT OpenNdisDevice(std::span<const std::uint8_t> lpvDriveStr, std::int32_t* plRetVal) = 0;
  virtual HRESULT GetOIDData(std::uint32_t ulOid, ByteArray* lpvData, std::int32_t lSize, std::int32_t* plRet) = 0;
  virtual HRESULT SetOIDData(std::uint32_t ulOid, std::span<const std::uint8_t> lpvData, std::int32_t lSize,
                             std::int32_t* plRet) = 0;
  virtual HRESULT CloseDevice(std::int32_t* plRet) = 0;

  // Adapter TCP/IP.
  virtual HRESULT SetIP(std::uint32_t ulIP, std::uint32_t ulSubnet, std::int32_t lDHCP, std::int32_t* plRet) = 0;
  virtual HRESULT RefreshTcpip(std::int32_t* plRet) = 0;
  virtual HRESULT GetPnPIDFromGUID(std::span<const std::uint8_t> lpvGUID, std::int32_t* plRet) = 0;

  // Services and devices.
  virtual HRESULT SCStartService(std::span<const std::uint8_t> lpvServiceName, std::int32_t lEnum, std::int32_t* plRet) = 0;
  virtual HRESULT SCStopService(std::span<const std::uint8_t> lpvServiceName, std::int32_t lEnum, std::int32_t* plRet) = 0;
  virtual HRESULT SCIsServiceActiveWIN32(std::span<const std::uint8_t> lpvServiceName, std::int32_t* plRet) = 0;
  virtual HRESULT SCIsServiceActiveDRIVER(std::span<const std::uint8_t> lpvServiceName, std::int32_t* plRet) = 0;
  virtual HRESULT DeviceEnableDisable(std::span<const std::uint8_t> lpvDeviceStr, std::int32_t* plRet) = 0;
  virtual HRESULT DeviceEnable(std::span<const std::uint8_t> lpvDeviceStr, std::int32_t* plRet) = 0;
  virtual HRESULT DeviceDisable(std::span<const std::uint8_t> lpvDeviceStr, std::int32_t* plRet) = 0;

  // Firewall.
  virtual HRESULT FWOn(std::int32_t lOn, std::int32_t* plRet) = 0;
  virtual HRESULT FWApp(std::span<const std::uint8_t> lpvAppPath, std::span<const std::uint8_t> lpvDisplayName,
                        std::int32_t lAdd, std::int32_t* plRet) = 0;
  virtual HRESULT FWAppEnable(std::span<const std::uint8_t> lpvAppPath, std::int32_t lEnable, std::int32_t* plRet) = 0;
  virtual HRESULT FWExceptionsNotAllow(std::int32_t lNotAllow, std::int32_t* plRet) = 0;

  // Addresses.
  virtual HRESULT AddIPAddressSV(std::uint32_t lIpAddr, std::uint32_t lIpMask, std::int32_t lIndex,
                                 std::uint32_t* pNTEContext, std::uint32_t* pNTEInstance, std::int32_t* plRetVal) = 0;
  virtual HRESULT DeleteIPAddressSV(std::uint32_t ulNTEContext, std::int32_t* plRetVal) = 0;

  // Audio.
  virtual HRESULT CloseAudio(std::int32_t* plRetVal) = 0;
  virtual HRESULT OpenAudio(std::span<const std::uint8_t> lpvCtlName, std::int32_t* plRetVal) = 0;
  virtual HRESULT GetBlockSize(std::int32_t* plRetVal) = 0;
  virtual HRESULT ReadBlock(ByteArray* lpvData, std::int32_t lSize, std::int32_t* plRetVal) = 0;
  virtual HRESULT EnableAudio(std::int32_t* plRetVal) = 0;
  virtual HRESULT DisableAudio(std::int32_t* plRetVal) = 0;

  // An RFC 5227 probe for `address` (network order) from `adapter` (a NUL-terminated name in the
  // array): protocol::kArpFree, kArpAnswered (with the answering MAC in `mac`) or kArpFailed.
  virtual HRESULT ArpProbe(std::span<const std::uint8_t> adapter, std::uint32_t address, std::uint8_t mac[6],
                           std::int32_t* plRetVal) = 0;
};

// Text in a byte array as the Windows callers build it: `size` bytes, the text and its NUL at the
// front, zeros after. Empty when the text and its NUL do not fit.
ByteArray TextArray(std::string_view text, std::size_t size = 1024);
// UTF-16 text (from UTF-8) with its NUL in a byte array of `size` bytes, for the firewall methods.
ByteArray WideTextArray(std::string_view utf8, std::size_t size = 1024);

// Creates a service object: a connection to the service, checked to be served by root. Null when
// the service does not answer; `error` (when given) tells why.
std::unique_ptr<IAHSA> CreateAHSA(std::error_code* error = nullptr);

// Tests of the service's callers replace what CreateAHSA makes, process-wide; an empty function
// restores the socket client.
using AHSAFactory = std::function<std::unique_ptr<IAHSA>(std::error_code* error)>;
void SetAHSAFactory(AHSAFactory factory);

}  // namespace airhop
