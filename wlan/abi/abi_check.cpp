// Compiles the binary-interface headers on their own, so that a layout that drifts fails the build
// even before a library includes it.
#include "wlan/abi/ndis_abi.h"
#include "wlan/abi/rvwl.h"
#include "wlan/abi/rvwlv.h"
#include "wlan/abi/wlanapi_abi.h"
