/* KVP_AHFW.so: port entries of the connection firewall of each adapter, in the firewall model.
 *
 * Callers load the library by its full path and bind the 17 functions by name, in the order of
 * kRvfwFunctionNames; a missing one fails the binding (RvfwBind). Every function but
 * RVFW_EnumNICInterface takes the adapter's interface name (UTF-8) first. Ports are external ports;
 * protocols are IP protocol numbers (6 TCP, 17 UDP).
 *
 * Results: RVFW_EnumNICInterface and RVFW_EnumPortEntry return a count, below 0 on failure;
 * RVFW_GetNICInterface the adapter's position among the interfaces, below 0 when unknown;
 * RVFW_GetPortEntry and RVFW_GetPortEntryIPProtocol the entry's port or protocol, below 0 for a bad
 * index; RVFW_IsEnablePort and RVFW_IsInternetFirewallEnabled nonzero for yes; RVFW_SaveICFInfo and
 * RVFW_LoadICFInfo nonzero on success; every other function 0 on success and below 0 on failure
 * (-1 unknown adapter or entry, -2 entry exists already, -3 bad argument, -4 the model cannot be read
 * or written). */
#ifndef AIRHOP_OUTSIDE_FIREWALL_KVP_AHFW_H_
#define AIRHOP_OUTSIDE_FIREWALL_KVP_AHFW_H_

#ifdef __cplusplus
extern "C" {
#endif

#define RVFW_EXPORT __attribute__((visibility("default")))

RVFW_EXPORT int RVFW_EnumNICInterface(void);
RVFW_EXPORT int RVFW_GetNICInterface(const char* adapter);
RVFW_EXPORT int RVFW_EnumPortEntry(const char* adapter);
RVFW_EXPORT int RVFW_GetPortEntry(const char* adapter, int index);
RVFW_EXPORT int RVFW_AddPortEntry(const char* adapter, const char* name, int externalPort, int internalPort,
                                  int protocol);
RVFW_EXPORT int RVFW_DelPortEntry(const char* adapter, int port, int protocol);
RVFW_EXPORT int RVFW_EnablePortEntry(const char* adapter, int port, int protocol);
RVFW_EXPORT int RVFW_DisablePortEntry(const char* adapter, int port, int protocol);
RVFW_EXPORT int RVFW_EnableAllPortEntry(const char* adapter);
RVFW_EXPORT int RVFW_DisableAllPortEntry(const char* adapter);
RVFW_EXPORT int RVFW_SaveICFInfo(const char* adapter);
RVFW_EXPORT int RVFW_LoadICFInfo(const char* adapter);
RVFW_EXPORT int RVFW_EnableInternetFirewall(const char* adapter);
RVFW_EXPORT int RVFW_DisableInternetFirewall(const char* adapter);
RVFW_EXPORT int RVFW_GetPortEntryIPProtocol(const char* adapter, int index);
RVFW_EXPORT int RVFW_IsEnablePort(const char* adapter, int port, int protocol);
RVFW_EXPORT int RVFW_IsInternetFirewallEnabled(const char* adapter);

typedef int (*PFN_RVFW_NoAdapter)(void);
typedef int (*PFN_RVFW_Adapter)(const char*);
typedef int (*PFN_RVFW_AdapterIndex)(const char*, int);
typedef int (*PFN_RVFW_AdapterPort)(const char*, int, int);
typedef int (*PFN_RVFW_AddPortEntry)(const char*, const char*, int, int, int);

/* The 17 entry points in the order the callers bind them. */
typedef struct RvfwFunctions {
  PFN_RVFW_NoAdapter EnumNICInterface;
  PFN_RVFW_Adapter GetNICInterface;
  PFN_RVFW_Adapter EnumPortEntry;
  PFN_RVFW_AdapterIndex GetPortEntry;
  PFN_RVFW_AddPortEntry AddPortEntry;
  PFN_RVFW_AdapterPort DelPortEntry;
  PFN_RVFW_AdapterPort EnablePortEntry;
  PFN_RVFW_AdapterPort DisablePortEntry;
  PFN_RVFW_Adapter EnableAllPortEntry;
  PFN_RVFW_Adapter DisableAllPortEntry;
  PFN_RVFW_Adapter SaveICFInfo;
  PFN_RVFW_Adapter LoadICFInfo;
  PFN_RVFW_Adapter EnableInternetFirewall;
  PFN_RVFW_Adapter DisableInternetFirewall;
  PFN_RVFW_AdapterIndex GetPortEntryIPProtocol;
  PFN_RVFW_AdapterPort IsEnablePort;
  PFN_RVFW_Adapter IsInternetFirewallEnabled;
} RvfwFunctions;

#ifdef __cplusplus
}

#include <dlfcn.h>

namespace airhop::outside {

inline constexpr const char* kRvfwFunctionNames[17] = {
    "RVFW_EnumNICInterface",       "RVFW_GetNICInterface",        "RVFW_EnumPortEntry",
    "RVFW_GetPortEntry",           "RVFW_AddPortEntry",           "RVFW_DelPortEntry",
    "RVFW_EnablePortEntry",        "RVFW_DisablePortEntry",       "RVFW_EnableAllPortEntry",
    "RVFW_DisableAllPortEntry",    "RVFW_SaveICFInfo",            "RVFW_LoadICFInfo",
    "RVFW_EnableInternetFirewall", "RVFW_DisableInternetFirewall", "RVFW_GetPortEntryIPProtocol",
    "RVFW_IsEnablePort",           "RVFW_IsInternetFirewallEnabled",
};

// Binds the 17 functions of a loaded library by name, in order. When one is missing every pointer is
// set back to null and the result is false; the caller then frees the library.
inline bool RvfwBind(void* library, RvfwFunctions* out) {
  void* slots[17] = {};
  for (int i = 0; i < 17; ++i) {
    slots[i] = library != nullptr ? ::dlsym(library, kRvfwFunctionNames[i]) : nullptr;
    if (slots[i] == nullptr) {
      *out = RvfwFunctions{};
      return false;
    }
  }
  static_assert(sizeof(RvfwFunctions) == sizeof slots);
  __builtin_memcpy(out, slots, sizeof slots);
  return true;
}

}  // namespace airhop::outside
#endif

#endif  // AIRHOP_OUTSIDE_FIREWALL_KVP_AHFW_H_
