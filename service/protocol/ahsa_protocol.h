// The requests of the privileged service KVP_AHSA on run/airhop/sock/ahsa: the IAHSA methods by
// dispatch id, and the fields each request and reply carries. Both the daemon and its clients build
// on this header; neither owns it.
//
// Every reply of a method carries, in this order: i32 HRESULT, i32 the method's own result
// (`plRetVal` or `plRet`), then the method's further out values listed below. A reply whose status
// is not kOk carries no fields (the client reports a failed call).
//
// Byte arrays travel as the caller's array (`bytes`): text is NUL-terminated in it (ANSI, or UTF-16
// for the firewall methods), and the daemon reads no further than the array. Arrays that the method
// fills ([in, out]) travel as their size alone (u32) and come back whole in the reply.
#pragma once

#include <cstddef>
#include <cstdint>

namespace airhop::service::protocol {

inline constexpr char kSocketName[] = "ahsa";

// Dispatch ids of IAHSA, in its method order; ArpProbe is ours, after the interface's 27.
enum Method : std::uint32_t {
  kOpenDevice = 1,               // -> result
  kOpenNdisDevice = 2,           // bytes name -> result
  kGetOIDData = 3,               // u32 oid, u32 array size, i32 lSize -> result, bytes array
  kSetOIDData = 4,               // u32 oid, bytes array, i32 lSize -> result
  kCloseDevice = 5,              // -> result
  kSetIP = 6,                    // u32 ip, u32 subnet (network order), i32 dhcp -> result
  kRefreshTcpip = 7,             // -> result
  kGetPnPIDFromGUID = 8,         // bytes guid -> result
  kSCStartService = 9,           // bytes name, i32 enum -> result
  kSCStopService = 10,           // bytes name, i32 enum -> result
  kSCIsServiceActiveWIN32 = 11,  // bytes name -> result
  kSCIsServiceActiveDRIVER = 12, // bytes name -> result
  kDeviceEnableDisable = 13,     // bytes device -> result
  kDeviceEnable = 14,            // bytes device -> result
  kDeviceDisable = 15,           // bytes device -> result
  kFWOn = 16,                    // i32 on -> result
  kFWApp = 17,                   // bytes path (UTF-16), bytes display name (UTF-16), i32 add -> result
  kFWAppEnable = 18,             // bytes path (UTF-16), i32 enable -> result
  kFWExceptionsNotAllow = 19,    // i32 not allow -> result
  kAddIPAddressSV = 20,          // u32 address, u32 mask (network order), i32 index -> result, u32 context, u32 instance
  kDeleteIPAddressSV = 21,       // u32 context -> result
  kCloseAudio = 22,              // -> result
  kOpenAudio = 23,               // bytes path -> result
  kGetBlockSize = 24,            // -> result
  kReadBlock = 25,               // u32 array size, i32 lSize -> result, bytes array
  kEnableAudio = 26,             // -> result
  kDisableAudio = 27,            // -> result
  kArpProbe = 28,                // bytes adapter name, u32 address (network order) -> result, bytes mac (6 or 0)
};

inline constexpr std::uint32_t kFirstMethod = kOpenDevice;
inline constexpr std::uint32_t kLastMethod = kArpProbe;

// The largest array a request may carry or name, and the data limit of the NDIS and audio methods.
inline constexpr std::size_t kMaxArrayBytes = 0x8000;
inline constexpr std::int32_t kMaxDataSize = 0x4000;

// ArpProbe results.
inline constexpr std::int32_t kArpFree = 0;       // nobody answered
inline constexpr std::int32_t kArpAnswered = 1;   // the address is in use; the reply carries the MAC
inline constexpr std::int32_t kArpFailed = -1;    // no such adapter, or the probe could not be sent

// HRESULT values the methods return.
inline constexpr std::int32_t kS_OK = 0;
inline constexpr std::int32_t kS_FALSE = 1;
inline constexpr std::int32_t kE_FAIL = static_cast<std::int32_t>(0x80004005u);
inline constexpr std::int32_t kE_ACCESSDENIED = static_cast<std::int32_t>(0x80070005u);
inline constexpr std::int32_t kE_INVALIDARG = static_cast<std::int32_t>(0x80070057u);
inline constexpr std::int32_t kE_OUTOFMEMORY = static_cast<std::int32_t>(0x8007000Eu);
// RPC_E_DISCONNECTED: the server went away during the call.
inline constexpr std::int32_t kRPC_E_DISCONNECTED = static_cast<std::int32_t>(0x80010108u);
// HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE): nothing serves the socket.
inline constexpr std::int32_t kRPC_SERVER_UNAVAILABLE = static_cast<std::int32_t>(0x800706BAu);
// HRESULT_FROM_WIN32(ERROR_TIMEOUT).
inline constexpr std::int32_t kE_TIMEOUT = static_cast<std::int32_t>(0x800705B4u);

}  // namespace airhop::service::protocol
