/*
 * Builds the adapter list from a table source, turning each table entry into an AdapterRecord. The
 * DHCP flag comes from the NDIS backend, and placeholders fill in missing addresses and gateways.
 * Load refuses to run again until Clear is called. The getters read records by position, and the
 * MAC lookups compare the first six bytes of each record's MAC, taking the first adapter that
 * matches.
 */
#include "app/system/adapter_list.h"

#include <cerrno>
#include <cstring>

namespace airhop {

// With no backend given, Load uses CurrentNdisBackend() each time it loads.
CAdapterList::CAdapterList() : CAdapterList(platform::EnumerateNetAdapters, nullptr) {}

CAdapterList::CAdapterList(Source source, NdisBackend* backend) : m_source(std::move(source)), m_pBackend(backend) {}

int CAdapterList::Load() {
  if (m_bLoaded) return kAlreadyLoaded;
  std::vector<platform::NetAdapter> table;
  // Any error leaves the list as it was. The errors map onto codes; for example, errc::io_error
  // becomes kOtherError.
  if (std::error_code ec = m_source(&table)) {
    if (ec == std::errc::not_enough_memory || ec == std::errc::no_buffer_space) return kNoMemory;
    if (ec == std::errc::address_family_not_supported || ec == std::errc::protocol_not_supported) return kNotSupported;
    return kOtherError;
  }
  if (table.empty()) return kNoAdapters;
  NdisBackend& backend = m_pBackend != nullptr ? *m_pBackend : CurrentNdisBackend();
  std::vector<AdapterRecord> adapters;
  adapters.reserve(table.size());
  for (const auto& a : table) {
    AdapterRecord r;
    r.name = a.name;
    r.description = a.alias.empty() ? a.name : a.alias;
    r.mac = a.mac;
    r.macLength = a.mac_length;
    r.index = static_cast<std::uint32_t>(a.index);
    r.dhcpEnabled = backend.IsDhcpEnabled(a);
    for (const auto& address : a.addresses) r.addresses.push_back({address.address, address.mask});
    if (r.addresses.empty()) r.addresses.push_back({});
    r.gateways = a.gateways;
    if (r.gateways.empty()) r.gateways.push_back(0);
    adapters.push_back(std::move(r));
  }
  // The stored list is replaced only after every entry has been built.
  m_adapters = std::move(adapters);
  m_bLoaded = true;
  return kLoaded;
}

void CAdapterList::Clear() {
  m_adapters.clear();
  m_bLoaded = false;
}

const AdapterRecord* CAdapterList::GetAdapter(int index) const {
  if (index < 0 || index >= GetCount()) return nullptr;
  return &m_adapters[static_cast<std::size_t>(index)];
}

const char* CAdapterList::GetName(int index) const {
  const AdapterRecord* a = GetAdapter(index);
  return a != nullptr ? a->name.c_str() : nullptr;
}

const std::uint8_t* CAdapterList::GetMacAddress(int index) const {
  const AdapterRecord* a = GetAdapter(index);
  return a != nullptr ? a->mac.data() : nullptr;
}

int CAdapterList::GetIpAddress(AddressPair* out, int index, int position) const {
  const AdapterRecord* a = GetAdapter(index);
  if (a == nullptr) return kBadAdapter;
  // Without an output the call asks for the count, and `position` is not checked.
  if (out == nullptr) return static_cast<int>(a->addresses.size());
  if (position < 0 || static_cast<std::size_t>(position) >= a->addresses.size()) return kBadPosition;
  *out = a->addresses[static_cast<std::size_t>(position)];
  return 0;
}

std::uint32_t CAdapterList::GetGateway(int index, int position) const {
  const AdapterRecord* a = GetAdapter(index);
  if (a == nullptr || position < 0 || static_cast<std::size_t>(position) >= a->gateways.size()) return 0;
  return a->gateways[static_cast<std::size_t>(position)];
}

const AdapterRecord* CAdapterList::ByMac(const std::uint8_t* mac) const {
  for (const auto& a : m_adapters) {
    // Records whose MAC is shorter than six bytes never match.
    if (a.macLength >= 6 && std::memcmp(a.mac.data(), mac, 6) == 0) return &a;
  }
  return nullptr;
}

int CAdapterList::FindAddress(AddressPair* out, const std::uint8_t* mac, std::uint32_t address) const {
  if (out == nullptr) return kNoOutput;
  for (const auto& a : m_adapters) {
    if (mac != nullptr && (a.macLength < 6 || std::memcmp(a.mac.data(), mac, 6) != 0)) continue;
    for (const auto& pair : a.addresses) {
      // An `address` of 0 takes the first pair of the first matching adapter.
      if (address == 0 || pair.address == address) {
        *out = pair;
        return kFound;
      }
    }
  }
  return mac != nullptr ? kNotFoundOnMac : kNotFound;
}

std::uint32_t CAdapterList::FindAddressByMac(AddressPair* out, const std::uint8_t* mac, std::uint32_t address) const {
  const AdapterRecord* a = mac != nullptr ? ByMac(mac) : nullptr;
  if (a == nullptr) return kNoSuchMac;
  AddressPair last;
  for (const auto& pair : a->addresses) {
    last = pair;
    if ((address != 0 && pair.address == address) || pair.address == 0) break;
  }
  // `out` is optional; the address is returned either way.
  if (out != nullptr) *out = last;
  return last.address;
}

std::uint32_t CAdapterList::GetGatewayByMac(const std::uint8_t* mac, std::uint32_t address) const {
  const AdapterRecord* a = mac != nullptr ? ByMac(mac) : nullptr;
  if (a == nullptr) return kNoSuchMac;
  std::size_t position = 0;
  if (address != 0) {
    while (position < a->addresses.size() && a->addresses[position].address != address) ++position;
    if (position == a->addresses.size()) return 0;  // not on this adapter: no position to match
  }
  // When there are more addresses than gateways, the later positions have no gateway and read 0.
  return position < a->gateways.size() ? a->gateways[position] : 0;
}

}  // namespace airhop
