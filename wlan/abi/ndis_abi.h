// The NDIS 802.11 objects that the NDIS wireless LAN library asks for and hands to the main program
// (RVWL_GetBSSIDListEx copies NDIS_WLAN_BSSID_EX items). The layouts are those the NDIS protocol
// driver answers in, defined once in platform/wlan/ndis_80211.h and checked there at compile time.
#pragma once

#include "platform/wlan/ndis_80211.h"
#include "wlan/abi/win_types.h"

namespace airhop::wlan {

using namespace platform::wlan::ndis;  // the OIDs, their values and records

}  // namespace airhop::wlan
