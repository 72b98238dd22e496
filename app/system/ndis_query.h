// CNdisQuery: questions to one adapter's network driver, in place of IOCTL_NDIS_QUERY_GLOBAL_STATS on
// "\\.\<adapter>".
//
// Linux has no such device, so the questions go to an NdisBackend. The default backend answers from
// rtnetlink what Linux can tell (the medium of an Ethernet-like adapter, up as hardware ready,
// carrier as media connected, a wireless PHY as native 802.11) and reports the rest (the driver
// version) as not supported; the wireless simulation replaces it process-wide with SetNdisBackend.
// The backend also gives the adapter table's DHCP flag, which Linux does not keep per adapter.
#pragma once

#include <cstdint>
#include <string>

#include "platform/netlink/net_adapters.h"

namespace airhop {

// The NDIS object identifiers and values the suite asks about.
namespace ndis {
constexpr std::uint32_t kOidGenHardwareStatus = 0x00010102;
constexpr std::uint32_t kOidGenMediaInUse = 0x00010104;
constexpr std::uint32_t kOidGenDriverVersion = 0x00010110;
constexpr std::uint32_t kOidGenMediaConnectStatus = 0x00010114;
constexpr std::uint32_t kOidGenPhysicalMedium = 0x00010202;

constexpr std::uint32_t kMedium802_3 = 0;
constexpr std::uint32_t kMediumWan = 3;
constexpr std::uint32_t kPhysicalMediumUnspecified = 0;
constexpr std::uint32_t kPhysicalMediumWirelessLan = 1;
constexpr std::uint32_t kPhysicalMediumNative802_11 = 9;
constexpr std::uint32_t kHardwareStatusReady = 0;
constexpr std::uint32_t kHardwareStatusNotReady = 4;
constexpr std::uint32_t kMediaStateConnected = 0;
constexpr std::uint32_t kMediaStateDisconnected = 1;

// Windows error numbers the query reports.
constexpr std::uint32_t kErrorSuccess = 0;
constexpr std::uint32_t kErrorInvalidFunction = 1;
constexpr std::uint32_t kErrorFileNotFound = 2;
constexpr std::uint32_t kErrorGenFailure = 31;
constexpr std::uint32_t kErrorNotSupported = 50;
constexpr std::uint32_t kErrorInsufficientBuffer = 122;
}  // namespace ndis

class NdisBackend {
 public:
  virtual ~NdisBackend() = default;
  // Opens the adapter's device: 0, or a Windows error (kErrorFileNotFound for no such adapter).
  virtual std::uint32_t Open(const std::string& adapter) = 0;
  // One query on an opened adapter. `size` holds the buffer's size and receives the bytes written
  // (or needed, with kErrorInsufficientBuffer). 0 or a Windows error.
  virtual std::uint32_t Query(const std::string& adapter, std::uint32_t oid, void* buffer, std::uint32_t* size) = 0;
  // The adapter table's DHCP-enabled flag for this adapter.
  virtual bool IsDhcpEnabled(const platform::NetAdapter& adapter) = 0;
};

// The Linux backend described above. DHCP counts as enabled when an address of the adapter has a
// limited lifetime (it came from a lease).
NdisBackend& LinuxNdisBackend();
// The backend in use: the one set with SetNdisBackend, or the Linux backend. Set it before threads
// that query adapters start; the caller keeps ownership.
NdisBackend& CurrentNdisBackend();
void SetNdisBackend(NdisBackend* backend);

class CNdisQuery {
 public:
  static constexpr unsigned kRetryDelayMs = 10;  // after ERROR_GEN_FAILURE
  static constexpr unsigned kMaxAttempts = 20;

  // Opens the adapter's device; on failure the error is kept and there is no handle.
  explicit CNdisQuery(std::string adapterName, NdisBackend* backend = nullptr, unsigned retryDelayMs = kRetryDelayMs);
  CNdisQuery(const CNdisQuery&) = delete;
  CNdisQuery& operator=(const CNdisQuery&) = delete;

  // 0 or the error; 1 without handle, buffer or size. ERROR_GEN_FAILURE is tried again after
  // kRetryDelayMs, up to kMaxAttempts calls in all.
  std::uint32_t Query(std::uint32_t oid, void* buffer, std::uint32_t* size);
  // OID_GEN_DRIVER_VERSION (2 bytes); 0 on failure.
  int GetDriverVersion();
  // Medium 802.3 and physical medium wireless LAN or native 802.11.
  int IsWireless();
  // Medium 802.3 and hardware status ready.
  int IsReady();
  // Medium 802.3 and media connect status connected.
  int IsMediaConnected();

  bool HasHandle() const { return m_bOpen; }
  std::uint32_t GetLastOpenError() const { return m_dwOpenError; }

 private:
  bool QueryDword(std::uint32_t oid, std::uint32_t* value);
  bool Is802_3();

  std::string m_strAdapter;
  NdisBackend& m_backend;
  unsigned m_nRetryDelayMs;
  bool m_bOpen = false;
  std::uint32_t m_dwOpenError = 0;
};

}  // namespace airhop
