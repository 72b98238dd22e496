// CAPIPAOrgSetting: the manager's one added address and the checks around it: whether an address is
// free (an ARP probe that the privileged service sends from the adapter), a free link-local address,
// and the add and delete through the service, which creates a service object for each call.
#pragma once

#include <cstdint>
#include <string>

#include "app/network/network_wait.h"
#include "app/system/adapter_list.h"

namespace airhop {

class CAPIPAOrgSetting {
 public:
  static constexpr int kLinkLocalTries = 256;
  static constexpr std::uint32_t kLinkLocalPauseMs = 1;

  // `wait` and `random` outlive the object; `adapters`/`ndis` give the adapter list (tests).
  CAPIPAOrgSetting(NetworkWait& wait, RandomSource random, CAdapterList::Source adapters = {},
                   NdisBackend* ndis = nullptr);
  // Deletes the added address, if any.
  ~CAPIPAOrgSetting();
  CAPIPAOrgSetting(const CAPIPAOrgSetting&) = delete;
  CAPIPAOrgSetting& operator=(const CAPIPAOrgSetting&) = delete;

  // A random 169.254.a.b (a from 1 to 254, as link-local addresses must be) that nobody on
  // `adapter` answers; 0 when none was found in 256 tries or a probe could not be made.
  std::uint32_t FindFreeLinkLocal(const std::string& adapter);
  // 1 when nobody answered `address` within the service's wait; 0 when someone answered, the probe
  // failed, or the address is 0 or 255.255.255.255.
  int ArpProbe(std::uint32_t address, const std::string& adapter);
  // Adds the address to the adapter with that MAC through the service; 0 when an address is already
  // added, the adapter is not found or the service refused. The service's token is kept.
  int AddIPAdressFromMacAddr(const std::uint8_t mac[6], std::uint32_t address, std::uint32_t mask,
                             std::uint32_t* context, std::uint32_t* instance);
  // Removes the added address: the service's Win32 result (0 success). 0 when nothing was added.
  // The token is forgotten once the address is gone (deleted, or already gone).
  int DeleteIPAddress();

  std::uint32_t AddedContext() const { return m_dwContext; }
  // A token from an undo record (the next start's recovery).
  void SetAddedContext(std::uint32_t context) { m_dwContext = context; }

 private:
  enum class Probe { kFree, kTaken, kFailed };
  Probe ProbeAddress(std::uint32_t address, const std::string& adapter);

  NetworkWait& m_wait;
  RandomSource m_random;
  CAdapterList::Source m_adapters;
  NdisBackend* m_pNdis;
  std::uint32_t m_dwContext = 0;
};

// Windows error numbers of DeleteIPAddress that mean the address is no longer there.
constexpr int kErrorNotFound = 1168;
constexpr int kErrorInvalidParameter = 87;

}  // namespace airhop
