// NIC_INFO and CNICInfoList: the PC's adapters as fixed records, built from the adapter list and the
// NDIS questions on each adapter. The projector manager keeps a vector of such records; the
// installer's firewall clean-up and the settings program's adapter choice use CNICInfoList.
#pragma once

#include <cstdint>
#include <vector>

#include "app/system/adapter_list.h"

namespace airhop {

struct NIC_INFO {
  char szName[260];         // adapter name, NUL-terminated
  char szDescription[132];  // NUL-terminated
  std::uint32_t dwAddress;  // first address, network byte order
  std::uint32_t dwMask;
  std::uint32_t dwGateway;  // first gateway
  std::uint8_t mac[8];      // 6 used
  std::int32_t bWireless;
  std::int32_t bMediaConnected;
  std::int32_t bHardwareReady;
  std::int32_t nDriverVersion;
  std::int32_t bDhcpEnabled;
};
static_assert(sizeof(NIC_INFO) == 432, "NIC_INFO keeps its 432-byte layout");

// The record of one adapter of the list; the NDIS questions go to `backend` (the current backend
// when null). Names longer than their fields are cut at a character boundary of the field.
NIC_INFO MakeNicInfo(const AdapterRecord& adapter, NdisBackend* backend = nullptr,
                     unsigned retryDelayMs = CNdisQuery::kRetryDelayMs);

class CNICInfoList {
 public:
  CNICInfoList() = default;
  // Tests give the adapter source and backend.
  CNICInfoList(CAdapterList::Source source, NdisBackend* backend) : m_source(std::move(source)), m_pBackend(backend) {}

  // Empties the list, fills it afresh and returns the number of adapters (0 when none can be read).
  int Enumerate();
  // The record, or null for an index out of range.
  const NIC_INFO* GetAt(int index) const;
  int GetCount() const { return static_cast<int>(m_records.size()); }

 private:
  CAdapterList::Source m_source;
  NdisBackend* m_pBackend = nullptr;
  std::vector<NIC_INFO> m_records;
};

}  // namespace airhop
