/*
 * Builds fixed-size adapter records. CNICInfoList loads the adapter table from its source, or the
 * default one, and turns each entry into a NIC_INFO through MakeNicInfo. MakeNicInfo copies the
 * table's fields and asks a fresh CNdisQuery for the driver answers.
 */
#include "app/system/nic_info.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace airhop {
namespace {

// Copies UTF-8 text into a fixed field, NUL-terminated, never splitting a character.
template <std::size_t N>
void CopyText(char (&field)[N], std::string_view text) {
  // The loop below steps back over UTF-8 continuation bytes (10xxxxxx) at the cut, so a cut inside
  // a two-byte character keeps neither byte.
  std::size_t length = std::min(text.size(), N - 1);
  while (length > 0 && length < text.size() && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
  std::memcpy(field, text.data(), length);
  // Zeroing the rest keeps the field NUL-terminated for any length.
  std::memset(field + length, 0, N - length);
}

}  // namespace

NIC_INFO MakeNicInfo(const AdapterRecord& adapter, NdisBackend* backend, unsigned retryDelayMs) {
  NIC_INFO info{};
  CopyText(info.szName, adapter.name);
  CopyText(info.szDescription, adapter.description);
  // The record was value-initialized, so an adapter without addresses or gateways keeps 0 there.
  if (!adapter.addresses.empty()) {
    info.dwAddress = adapter.addresses.front().address;
    info.dwMask = adapter.addresses.front().mask;
  }
  if (!adapter.gateways.empty()) info.dwGateway = adapter.gateways.front();
  std::memcpy(info.mac, adapter.mac.data(), sizeof info.mac);
  // An adapter that cannot be opened yields 0 for all four driver answers.
  CNdisQuery query(adapter.name, backend, retryDelayMs);
  info.bWireless = query.IsWireless();
  info.bMediaConnected = query.IsMediaConnected();
  info.bHardwareReady = query.IsReady();
  info.nDriverVersion = query.GetDriverVersion();
  info.bDhcpEnabled = adapter.dhcpEnabled;
  return info;
}

int CNICInfoList::Enumerate() {
  // Cleared first, so a failed load leaves an empty list.
  m_records.clear();
  CAdapterList list = m_source ? CAdapterList(m_source, m_pBackend) : CAdapterList();
  if (list.Load() != CAdapterList::kLoaded) return 0;
  for (int i = 0; i < list.GetCount(); ++i) m_records.push_back(MakeNicInfo(*list.GetAdapter(i), m_pBackend));
  return list.GetCount();
}

const NIC_INFO* CNICInfoList::GetAt(int index) const {
  if (index < 0 || index >= GetCount()) return nullptr;
  return &m_records[static_cast<std::size_t>(index)];
}

}  // namespace airhop
