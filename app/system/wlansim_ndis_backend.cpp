/*
 * Overrides two driver answers for adapters the WLAN simulation knows: the physical medium reads
 * as native 802.11, and the connect state follows the simulation's report. Opening, every other
 * OID, unknown adapters and the DHCP flag go to the fallback, which is bound once at construction.
 */
#include "app/system/wlansim_ndis_backend.h"

#include <cstring>

#include "platform/wlan/client.h"

namespace airhop {
namespace {

// Asks the simulation; false when it does not know the adapter (or does not answer).
bool Simulated(const std::string& adapter, bool* mediaConnected) {
  // A client is made for each question; nothing is cached between queries.
  platform::wlan::SimClient client;
  bool known = false;
  return client.AdapterFacts(adapter, &known, mediaConnected) == 0 && known;
}

std::uint32_t Dword(std::uint32_t value, void* buffer, std::uint32_t* size) {
  if (*size < sizeof value) {
    *size = sizeof value;
    return ndis::kErrorInsufficientBuffer;
  }
  std::memcpy(buffer, &value, sizeof value);
  *size = sizeof value;
  return ndis::kErrorSuccess;
}

}  // namespace

WlanSimNdisBackend::WlanSimNdisBackend(NdisBackend* fallback)
    : fallback_(fallback != nullptr ? *fallback : LinuxNdisBackend()) {}

// Opening goes to the fallback, so a simulated adapter must also be known to it.
std::uint32_t WlanSimNdisBackend::Open(const std::string& adapter) { return fallback_.Open(adapter); }

std::uint32_t WlanSimNdisBackend::Query(const std::string& adapter, std::uint32_t oid, void* buffer,
                                        std::uint32_t* size) {
  if (oid == ndis::kOidGenPhysicalMedium || oid == ndis::kOidGenMediaConnectStatus) {
    bool connected = false;
    // If the simulation does not know the adapter or does not answer, the fallback decides.
    if (Simulated(adapter, &connected)) {
      if (oid == ndis::kOidGenPhysicalMedium) return Dword(ndis::kPhysicalMediumNative802_11, buffer, size);
      return Dword(connected ? ndis::kMediaStateConnected : ndis::kMediaStateDisconnected, buffer, size);
    }
  }
  return fallback_.Query(adapter, oid, buffer, size);
}

bool WlanSimNdisBackend::IsDhcpEnabled(const platform::NetAdapter& adapter) { return fallback_.IsDhcpEnabled(adapter); }

}  // namespace airhop
