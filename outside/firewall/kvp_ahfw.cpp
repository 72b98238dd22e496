// KVP_AHFW.so on the firewall model (see firewall_model.h).
#include "outside/firewall/kvp_ahfw.h"

#include <string_view>

#include "outside/firewall/firewall_model.h"

namespace {

using airhop::outside::AdapterFirewall;
using airhop::outside::FirewallModel;
using airhop::outside::FirewallState;
using airhop::outside::PortEntry;

// Error results of the exported functions, matching the codes listed in kvp_ahfw.h.
constexpr int kUnknown = -1;
constexpr int kExists = -2;
constexpr int kBadArgument = -3;
constexpr int kModelError = -4;

// These ranges match the ones Parse accepts, so an added entry can always be read back.
bool ValidPort(int port) { return port >= 1 && port <= 65535; }
bool ValidProtocol(int protocol) { return protocol >= 0 && protocol <= 255; }

// Reads the adapter's record; `use` gives the result. kUnknown without such an adapter.
template <typename Use>
int Query(const char* adapter, Use use) {
  if (adapter == nullptr) return kBadArgument;
  FirewallState state;
  // Reads without the writers' lock, so it sees the last state that was completely renamed into
  // place.
  if (!FirewallModel::Load(&state)) return kModelError;
  AdapterFirewall* a = state.FindAdapter(adapter);
  return a != nullptr ? use(*a) : kUnknown;
}

// Changes the adapter's record; `change` returns 0 to store the change or an error to drop it.
template <typename Change>
int Modify(const char* adapter, Change change) {
  if (adapter == nullptr) return kBadArgument;
  // Stays kModelError when Update fails before calling `change` (folder, lock or read), which is
  // how those failures reach the caller.
  int result = kModelError;
  bool stored = FirewallModel::Update([&](FirewallState& state) {
    AdapterFirewall* a = state.FindAdapter(adapter);
    result = a != nullptr ? change(*a) : kUnknown;
    // Returning false for a nonzero result makes Update drop the change without writing.
    return result == 0;
  });
  // Here `change` succeeded but the state could not be written.
  if (result == 0 && !stored) return kModelError;
  return result;
}

int SetPortEnabled(const char* adapter, int port, int protocol, bool enabled) {
  return Modify(adapter, [&](AdapterFirewall& a) {
    PortEntry* entry = a.FindPort(port, protocol);
    if (entry == nullptr) return kUnknown;
    entry->enabled = enabled;
    return 0;
  });
}

int SetAllPortsEnabled(const char* adapter, bool enabled) {
  return Modify(adapter, [&](AdapterFirewall& a) {
    for (auto& entry : a.ports) entry.enabled = enabled;
    return 0;
  });
}

int SetFirewallOn(const char* adapter, bool on) {
  return Modify(adapter, [&](AdapterFirewall& a) {
    a.firewall_on = on;
    return 0;
  });
}

}  // namespace

extern "C" {

int RVFW_EnumNICInterface(void) {
  FirewallState state;
  if (!FirewallModel::Load(&state)) return kModelError;
  return static_cast<int>(state.adapters.size());
}

int RVFW_GetNICInterface(const char* adapter) {
  if (adapter == nullptr) return kBadArgument;
  FirewallState state;
  if (!FirewallModel::Load(&state)) return kModelError;
  // The position is the adapter's order in the state file.
  for (std::size_t i = 0; i < state.adapters.size(); ++i) {
    if (state.adapters[i].name == adapter) return static_cast<int>(i);
  }
  return kUnknown;
}

int RVFW_EnumPortEntry(const char* adapter) {
  return Query(adapter, [](AdapterFirewall& a) { return static_cast<int>(a.ports.size()); });
}

int RVFW_GetPortEntry(const char* adapter, int index) {
  return Query(adapter, [&](AdapterFirewall& a) {
    // An index out of range, including a negative one, gives kUnknown.
    return index >= 0 && static_cast<std::size_t>(index) < a.ports.size() ? a.ports[index].external_port : kUnknown;
  });
}

int RVFW_GetPortEntryIPProtocol(const char* adapter, int index) {
  return Query(adapter, [&](AdapterFirewall& a) {
    return index >= 0 && static_cast<std::size_t>(index) < a.ports.size() ? a.ports[index].protocol : kUnknown;
  });
}

int RVFW_AddPortEntry(const char* adapter, const char* name, int externalPort, int internalPort, int protocol) {
  // The name is checked before locking because a tab or line break in it could not be stored as
  // one record.
  if (name == nullptr || !airhop::outside::IsModelText(name) || !ValidPort(externalPort) || !ValidPort(internalPort) ||
      !ValidProtocol(protocol)) {
    return kBadArgument;
  }
  return Modify(adapter, [&](AdapterFirewall& a) {
    // Entries are unique by external port and protocol. A new entry starts disabled.
    if (a.FindPort(externalPort, protocol) != nullptr) return kExists;
    a.ports.push_back(PortEntry{protocol, externalPort, internalPort, false, name});
    return 0;
  });
}

int RVFW_DelPortEntry(const char* adapter, int port, int protocol) {
  return Modify(adapter, [&](AdapterFirewall& a) {
    // Removes only the first match. When there is no match the result is kUnknown and nothing is
    // written.
    for (auto it = a.ports.begin(); it != a.ports.end(); ++it) {
      if (it->external_port == port && it->protocol == protocol) {
        a.ports.erase(it);
        return 0;
      }
    }
    return kUnknown;
  });
}

int RVFW_EnablePortEntry(const char* adapter, int port, int protocol) {
  return SetPortEnabled(adapter, port, protocol, true);
}

int RVFW_DisablePortEntry(const char* adapter, int port, int protocol) {
  return SetPortEnabled(adapter, port, protocol, false);
}

int RVFW_EnableAllPortEntry(const char* adapter) { return SetAllPortsEnabled(adapter, true); }
int RVFW_DisableAllPortEntry(const char* adapter) { return SetAllPortsEnabled(adapter, false); }

int RVFW_SaveICFInfo(const char* adapter) {
  // `== 0` turns every error code into 0 and success into 1, matching the nonzero-for-success
  // result.
  return Modify(adapter, [](AdapterFirewall& a) {
           a.has_saved = true;
           a.saved_firewall_on = a.firewall_on;
           a.saved_ports = a.ports;
           return 0;
         }) == 0;
}

int RVFW_LoadICFInfo(const char* adapter) {
  return Modify(adapter, [](AdapterFirewall& a) {
           // Without an earlier RVFW_SaveICFInfo nothing is restored and the result is 0.
           if (!a.has_saved) return kUnknown;
           a.firewall_on = a.saved_firewall_on;
           a.ports = a.saved_ports;
           return 0;
         }) == 0;
}

int RVFW_EnableInternetFirewall(const char* adapter) { return SetFirewallOn(adapter, true); }
int RVFW_DisableInternetFirewall(const char* adapter) { return SetFirewallOn(adapter, false); }

int RVFW_IsEnablePort(const char* adapter, int port, int protocol) {
  return Query(adapter, [&](AdapterFirewall& a) {
           const PortEntry* entry = a.FindPort(port, protocol);
           // Errors such as an unknown adapter are not equal to 1, so they read as no.
           return entry != nullptr && entry->enabled ? 1 : 0;
         }) == 1;
}

#ifndef AIRHOP_FIREWALL_DROP_ONE_FOR_TEST
// Building with AIRHOP_FIREWALL_DROP_ONE_FOR_TEST leaves this function out, so RvfwBind finds a
// name missing and fails.
int RVFW_IsInternetFirewallEnabled(const char* adapter) {
  return Query(adapter, [](AdapterFirewall& a) { return a.firewall_on ? 1 : 0; }) == 1;
}
#endif

}  // extern "C"
