// CAdapterList: the PC's network adapters with their IPv4 addresses, masks and gateways, in place of
// IP Helper's adapter table. Adapter index = position in the list, in interface order.
//
// As in that table, an adapter without an IPv4 address lists the single address 0.0.0.0/0.0.0.0 and
// one without a default gateway the gateway 0.0.0.0, so that "the first address" and "the first
// gateway" always exist. Addresses and masks are IPv4 in network byte order.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "app/system/ndis_query.h"
#include "platform/netlink/net_adapters.h"

namespace airhop {

struct AddressPair {
  std::uint32_t address = 0;
  std::uint32_t mask = 0;
};

struct AdapterRecord {
  std::string name;         // the adapter's name
  std::string description;  // its alias, or its name when it has none
  std::array<std::uint8_t, 8> mac{};
  unsigned macLength = 0;
  std::uint32_t index = 0;  // the system's interface index
  bool dhcpEnabled = false;
  std::vector<AddressPair> addresses;
  std::vector<std::uint32_t> gateways;
};

class CAdapterList {
 public:
  enum : int {
    kLoaded = 0,
    kAlreadyLoaded = -100,
    kNoMemory = -101,
    kNoAdapters = -102,
    kNotSupported = -103,
    kOtherError = -104,
    kBadAdapter = -105,
    kBadPosition = -106,
  };
  // FindAddress results.
  enum : int { kFound = 0, kNotFound = -1, kNotFoundOnMac = -2, kNoOutput = -3 };
  // FindAddressByMac and GetGatewayByMac when no adapter has the MAC (-1 as a 32-bit value).
  static constexpr std::uint32_t kNoSuchMac = 0xFFFFFFFFu;

  using Source = std::function<std::error_code(std::vector<platform::NetAdapter>*)>;

  // Adapters come from rtnetlink and the DHCP flags from the NDIS backend, unless tests give others.
  CAdapterList();
  CAdapterList(Source source, NdisBackend* backend);

  int Load();
  void Clear();
  int GetCount() const { return static_cast<int>(m_adapters.size()); }

  const AdapterRecord* GetAdapter(int index) const;
  const char* GetName(int index) const;
  const std::uint8_t* GetMacAddress(int index) const;  // 6 bytes
  // With `out`: 0 and the pair at `position`. Without: the number of addresses. kBadAdapter,
  // kBadPosition.
  int GetIpAddress(AddressPair* out, int index, int position) const;
  // The gateway at `position`, 0 when there is none.
  std::uint32_t GetGateway(int index, int position) const;
  // On the adapter with that MAC (or on every adapter without one), the pair whose address equals
  // `address`, or the first pair when `address` is 0.
  int FindAddress(AddressPair* out, const std::uint8_t* mac, std::uint32_t address) const;
  // On the adapter with that MAC, reads the pairs in order until one's address equals `address` or
  // is 0; `out` and the result are the last pair (address) read, the whole list's last one when
  // `address` is 0 or not listed. kNoSuchMac when no adapter has the MAC.
  std::uint32_t FindAddressByMac(AddressPair* out, const std::uint8_t* mac, std::uint32_t address) const;
  // The gateway at the position of `address` (of the first address when it is 0) on the adapter with
  // that MAC; 0 when none; kNoSuchMac when no adapter has the MAC.
  std::uint32_t GetGatewayByMac(const std::uint8_t* mac, std::uint32_t address) const;

 private:
  const AdapterRecord* ByMac(const std::uint8_t* mac) const;

  Source m_source;
  NdisBackend* m_pBackend;
  bool m_bLoaded = false;
  std::vector<AdapterRecord> m_adapters;
};

}  // namespace airhop
