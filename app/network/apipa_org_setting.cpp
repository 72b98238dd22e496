/*
 * Adds and deletes one extra address through the privileged service and tests addresses with ARP
 * probes, creating a new service object for every call. The service's token, m_dwContext, ties the
 * pieces together: AddIPAdressFromMacAddr sets it and refuses while it is set, DeleteIPAddress
 * clears it once the address is gone, and the destructor deletes whatever is still held.
 * ProbeAddress makes the ARP call; ArpProbe checks one given address with it, and
 * FindFreeLinkLocal draws random 169.254.a.b candidates until one is free.
 */
#include "app/network/apipa_org_setting.h"

#include <arpa/inet.h>

#include <cstring>
#include <string>

#include "app/network/adapter_lookup.h"
#include "common/log/log_channels.h"
#include "service/client/iahsa.h"

namespace airhop {

namespace proto = service::protocol;

CAPIPAOrgSetting::CAPIPAOrgSetting(NetworkWait& wait, RandomSource random, CAdapterList::Source adapters,
                                   NdisBackend* ndis)
    : m_wait(wait), m_random(std::move(random)), m_adapters(std::move(adapters)), m_pNdis(ndis) {}

// The delete's result is discarded.
CAPIPAOrgSetting::~CAPIPAOrgSetting() {
  if (m_dwContext != 0) DeleteIPAddress();
}

CAPIPAOrgSetting::Probe CAPIPAOrgSetting::ProbeAddress(std::uint32_t address, const std::string& adapter) {
  auto& log = logs::RvcPrjManag();
  std::unique_ptr<IAHSA> service = CreateAHSA();
  const ByteArray name = TextArray(adapter);
  if (service == nullptr || name.empty()) {
    log.Print("ARP result hr[%X].", static_cast<unsigned>(proto::kRPC_SERVER_UNAVAILABLE));
    return Probe::kFailed;
  }
  std::uint8_t mac[6] = {};
  std::int32_t result = proto::kArpFailed;
  const HRESULT hr = service->ArpProbe(name, address, mac, &result);
  log.Print("ARP result hr[%X].", static_cast<unsigned>(hr));
  // A failed call and the service's failed result both count as no usable answer, which is
  // distinct from free. Any other result means a device answered, and it is logged with its MAC.
  if (FAILED(hr) || result == proto::kArpFailed) return Probe::kFailed;
  if (result == proto::kArpFree) return Probe::kFree;
  log.Print("ARP result mac[%02X:%02X:%02X:%02X:%02X:%02X].", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  return Probe::kTaken;
}

int CAPIPAOrgSetting::ArpProbe(std::uint32_t address, const std::string& adapter) {
  if (address == 0 || address == 0xFFFFFFFFu) return 0;
  return ProbeAddress(address, adapter) == Probe::kFree ? 1 : 0;
}

std::uint32_t CAPIPAOrgSetting::FindFreeLinkLocal(const std::string& adapter) {
  for (int i = 0; i < kLinkLocalTries; ++i) {
    // Bits 4 to 11 of each random number give one octet.
    const std::uint32_t a = (m_random() >> 4) & 0xFF;
    const std::uint32_t b = (m_random() >> 4) & 0xFF;
    // 169.254.0.x and 169.254.255.x are reserved (RFC 3927).
    if (a == 0 || a == 255) continue;
    const std::uint32_t address = htonl((169u << 24) | (254u << 16) | (a << 8) | b);
    const Probe probe = ProbeAddress(address, adapter);
    if (probe == Probe::kFree) return address;
    if (probe == Probe::kFailed) return 0;  // no answer we can trust: not "free"
    // Only a taken address pauses before the next pick; a Sleep that returns true ends the search
    // with 0.
    if (m_wait.Sleep(kLinkLocalPauseMs)) return 0;
  }
  return 0;
}

int CAPIPAOrgSetting::AddIPAdressFromMacAddr(const std::uint8_t mac[6], std::uint32_t address, std::uint32_t mask,
                                              std::uint32_t* context, std::uint32_t* instance) {
  auto& log = logs::RvcPrjManag();
  // One added address at a time: a held token refuses a second add.
  if (m_dwContext != 0 || mac == nullptr) return 0;
  CAdapterList list = LoadAdapters(m_adapters, m_pNdis);
  const AdapterRecord* adapter = nullptr;
  for (int i = 0; i < list.GetCount() && adapter == nullptr; ++i) {
    if (std::memcmp(list.GetMacAddress(i), mac, 6) == 0) adapter = list.GetAdapter(i);
  }
  if (adapter == nullptr) return 0;
  std::unique_ptr<IAHSA> service = CreateAHSA();
  if (service == nullptr) {
    log.Print("\tError AddIP: %s", "the service is not available");
    return 0;
  }
  std::uint32_t nte = 0, nteInstance = 0;
  std::int32_t result = 0;
  const HRESULT hr = service->AddIPAddressSV(address, mask, static_cast<std::int32_t>(adapter->index), &nte,
                                             &nteInstance, &result);
  // A zero token counts as failure, since 0 means no address is held.
  if (FAILED(hr) || result != 0 || nte == 0) {
    const std::string text = FAILED(hr) ? "the call failed" : "Win32 error " + std::to_string(result);
    log.Print("\tError AddIP: %s", text.c_str());
    return 0;
  }
  m_dwContext = nte;
  if (context != nullptr) *context = nte;
  if (instance != nullptr) *instance = nteInstance;
  return 1;
}

int CAPIPAOrgSetting::DeleteIPAddress() {
  auto& log = logs::RvcPrjManag();
  if (m_dwContext == 0) {
    log.Print("[DeleteIPAddress] ip is not added.");
    return 0;
  }
  std::unique_ptr<IAHSA> service = CreateAHSA();
  if (service == nullptr) return static_cast<int>(proto::kRPC_SERVER_UNAVAILABLE);
  std::int32_t result = 0;
  const HRESULT hr = service->DeleteIPAddressSV(m_dwContext, &result);
  if (FAILED(hr)) return static_cast<int>(hr);
  // Deleted, already gone, or a token the service no longer knows: nothing is left to undo.
  if (result == 0 || result == kErrorNotFound || result == kErrorInvalidParameter) m_dwContext = 0;
  // Returns the raw result. 0 is also what the no-token case returns, so callers check
  // AddedContext rather than this value.
  return result;
}

}  // namespace airhop
