// The simulation's requests on run/airhop/sock/wlansim, in the suite's local framing
// (platform/ipc). Each method's fields, in order:
//
//   native interface (any admitted user; every call but ApiOpen names an open handle; all answer
//   only while "wlansvc" runs):
//     ApiOpen        -                                   -> u32 error, u32 handle
//     ApiClose       u32 handle                          -> u32 error
//     Scan           u32 handle, text adapter            -> u32 error
//     ListNetworks   u32 handle, text adapter            -> u32 error, bytes networks (packed below)
//     ListBss        u32 handle, text adapter            -> u32 error, bytes bss (packed)
//     QueryInterface u32 handle, text adapter            -> u32 error, bytes interface (packed)
//     SetAutoconf    u32 handle, text adapter, u32 on    -> u32 error
//     SetRadio       u32 handle, text adapter, u32 phy, u32 radio state -> u32 error
//     Connect        u32 handle, text adapter, u32 mode, text profile name, bytes profile XML
//                    (UTF-16LE), bytes SSID, u32 BSS type -> u32 error
//     Disconnect     u32 handle, text adapter            -> u32 error
//     GetProfile     u32 handle, text adapter, text name -> u32 error, bytes XML (UTF-16LE)
//     SetProfile     u32 handle, text adapter, bytes XML (UTF-16LE), u32 overwrite (root only)
//                                                         -> u32 error
//   the NDIS protocol driver's requests (root only):
//     NdisOpen       text adapter                        -> u32 error
//     NdisQuery      text adapter, u32 OID, u32 size     -> u32 error, bytes answer
//     NdisSet        text adapter, u32 OID, bytes data   -> u32 error
//   the adapter's driver as the network query sees it (any admitted user):
//     AdapterFacts   text adapter                        -> u32 known, u32 media connected
//   control (root only):
//     ServiceUp      text "wlansvc" or "wzcsvc"          -> u32 error; the service runs while this
//                                                           connection stays open
//     ServiceDown    text "wlansvc" or "wzcsvc"          -> u32 error; the service stopped
//     Status         -                                   -> text
//     Event          text event line                     -> text reason (empty: applied)
//
// Errors are Windows error numbers. Lists travel packed in one bytes field (Packer below), since a
// message holds at most 32 fields.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/wlan/views.h"

namespace airhop::platform::wlan {

inline constexpr char kSocketName[] = "wlansim";

enum class Method : std::uint32_t {
  kApiOpen = 1,
  kApiClose = 2,
  kScan = 3,
  kListNetworks = 4,
  kListBss = 5,
  kQueryInterface = 6,
  kSetAutoconf = 7,
  kSetRadio = 8,
  kConnect = 9,
  kDisconnect = 10,
  kGetProfile = 11,
  kSetProfile = 12,
  kNdisOpen = 20,
  kNdisQuery = 21,
  kNdisSet = 22,
  kAdapterFacts = 30,
  kServiceUp = 40,
  kServiceDown = 43,
  kStatus = 41,
  kEvent = 42,
};

// Limits every side checks.
constexpr std::size_t kMaxAdapterName = 63;
constexpr std::size_t kMaxServiceName = 64;
constexpr std::size_t kMaxEventText = 256;
constexpr std::size_t kMaxProfileNameBytes = 1024;  // UTF-8 of at most 255 UTF-16 units
constexpr std::size_t kMaxWireProfileBytes = 0xC000;
constexpr std::size_t kMaxOidBytes = 0x4000;
constexpr std::size_t kMaxRecords = 1024;

const char* MethodName(Method method);
const char* ConnectionModeName(ConnectionMode mode);

std::string PackNetworks(const std::vector<NetworkView>& networks);
bool UnpackNetworks(std::string_view packed, std::vector<NetworkView>* networks);
std::string PackBss(const std::vector<BssView>& bss);
bool UnpackBss(std::string_view packed, std::vector<BssView>* bss);
std::string PackInterface(const InterfaceView& view);
bool UnpackInterface(std::string_view packed, InterfaceView* view);

}  // namespace airhop::platform::wlan
