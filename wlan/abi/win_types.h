// The Windows scalar types of the wireless LAN libraries' binary interface, with their Windows
// widths: BOOL and LONG are 32-bit (long is 64-bit here), wide text is UTF-16 (char16_t).
#pragma once

#include <cstdint>

namespace airhop::wlan {

using BOOL = std::int32_t;
using BOOLEAN = std::uint8_t;
using BYTE = std::uint8_t;
using UCHAR = std::uint8_t;
using USHORT = std::uint16_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using DWORD = std::uint32_t;
using ULONGLONG = std::uint64_t;
using WCHAR = char16_t;

// Windows error numbers the libraries and the simulation report.
constexpr DWORD kErrorSuccess = 0;
constexpr DWORD kErrorAccessDenied = 5;
constexpr DWORD kErrorInvalidHandle = 6;
constexpr DWORD kErrorNotEnoughMemory = 8;
constexpr DWORD kErrorGenFailure = 31;
constexpr DWORD kErrorNotSupported = 50;
constexpr DWORD kErrorInvalidParameter = 87;
constexpr DWORD kErrorInsufficientBuffer = 122;
constexpr DWORD kErrorAlreadyExists = 183;
constexpr DWORD kErrorInvalidData = 13;
constexpr DWORD kErrorServiceNotActive = 1062;
constexpr DWORD kErrorNotFound = 1168;
constexpr DWORD kErrorBadProfile = 1206;
constexpr DWORD kErrorInvalidState = 5023;
constexpr DWORD kErrorNdisDot11PowerStateInvalid = 0x80342002;

}  // namespace airhop::wlan
