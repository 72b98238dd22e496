// The adapter's state and the services the take-over starts and stops.
#include <algorithm>
#include <cstring>

#include "app/network/manager_network.h"
#include "app/network/wireless_lan_vista.h"
#include "app/network/wireless_lan_xp.h"
#include "app/service_client/ahsa_client.h"
#include "app/settings/product_keys.h"
#include "app/network/adapter_lookup.h"
#include "common/log/log_channels.h"
#include "platform/process/program_folder.h"
#include "platform/registry/registry_key.h"
#include "service/client/iahsa.h"

namespace airhop {
namespace {

CRegistryKey ProductKey() { return CRegistryKey(platform::RegRoot::kLocalMachine, kProductKeyPath); }

}  // namespace

// The check wait is clamped to 50..5000 ms (10 becomes 50, 9000 becomes 5000), retries to at most
// 10, and AutoIPWait to at most 30 s; SetDummySSID passes through unchanged.
NetworkTunables NetworkTunables::Clamped() const {
  NetworkTunables t = *this;
  t.nESSIDCeeckWait = std::clamp(t.nESSIDCeeckWait, kMinESSIDCheckWaitMs, kMaxESSIDCheckWaitMs);
  t.nRetryCount = std::min(t.nRetryCount, kMaxRetryCount);
  t.AutoIPWait = std::min(t.AutoIPWait, kMaxAutoIPWaitS);
  return t;
}

// Members are built in declaration order, so m_options is filled before m_tunables and m_wait read
// it; `options.wait` must not be null.
CManagerNetwork::CManagerNetwork(ManagerNetworkHost& host, Options options)
    : m_host(host),
      m_options(std::move(options)),
      m_tunables(m_options.tunables.Clamped()),
      m_wait(*m_options.wait),
      m_random(m_options.random ? m_options.random : RandomSource(ProcessRandom)),
      m_apipa(m_wait, m_random, m_options.adapters, m_options.ndis) {}

CManagerNetwork::~CManagerNetwork() = default;

// Hands the error number to the host and returns 0, so callers can return Fail(n) directly.
int CManagerNetwork::Fail(int error) {
  m_host.SetError(error);
  return 0;
}

// An injected library is used when given; otherwise one is created on first use and kept for the
// object's life.
IWirelessLanVista& CManagerNetwork::Vista() {
  if (m_options.vistaLibrary != nullptr) return *m_options.vistaLibrary;
  if (!m_ownVista) m_ownVista = std::make_unique<CWirelessLanVista>(m_options.libraryFolder);
  return *m_ownVista;
}

IWirelessLanXP& CManagerNetwork::Xp() {
  if (m_options.xpLibrary != nullptr) return *m_options.xpLibrary;
  if (!m_ownXp) m_ownXp = std::make_unique<CWirelessLanXP>(m_options.libraryFolder, m_options.adapters, m_options.ndis);
  return *m_ownXp;
}

CAdapterList CManagerNetwork::FreshAdapters() const {
  return LoadAdapters(m_options.adapters, m_options.ndis);
}

// Matches the exact name in a fresh list, takes the first match, and copies its record out.
bool CManagerNetwork::FindAdapterByName(const std::string& name, AdapterRecord* out) const {
  CAdapterList list = FreshAdapters();
  for (int i = 0; i < list.GetCount(); ++i) {
    if (name == list.GetName(i)) {
      if (out != nullptr) *out = *list.GetAdapter(i);
      return true;
    }
  }
  return false;
}

bool CManagerNetwork::AdapterHasAddress(const std::string& name, std::uint32_t address) const {
  AdapterRecord adapter;
  if (!FindAdapterByName(name, &adapter)) return false;
  for (const AddressPair& pair : adapter.addresses) {
    if (pair.address == address) return true;
  }
  return false;
}

bool CManagerNetwork::GetSelected(Selected* out) {
  if (!m_host.GetSelectedAdapter(&out->nic)) return false;
  // The terminator is forced before copying, so an unterminated name field is cut at its last
  // byte.
  out->nic.szName[sizeof out->nic.szName - 1] = 0;
  out->name = out->nic.szName;
  return true;
}

// The adapter is matched by MAC in a fresh list and then queried by its name; an adapter that is
// not found counts as not wireless.
bool CManagerNetwork::IsSelectedAdapterWireless() {
  Selected selected;
  if (!GetSelected(&selected)) return false;
  CAdapterList list = FreshAdapters();
  for (int i = 0; i < list.GetCount(); ++i) {
    if (std::memcmp(list.GetMacAddress(i), selected.nic.mac, 6) == 0) {
      return CNdisQuery(list.GetName(i), m_options.ndis).IsWireless() != 0;
    }
  }
  return false;
}

bool CManagerNetwork::IsSelectedAdapterReady() {
  Selected selected;
  if (!GetSelected(&selected)) return false;
  CAdapterList list = FreshAdapters();
  for (int i = 0; i < list.GetCount(); ++i) {
    if (std::memcmp(list.GetMacAddress(i), selected.nic.mac, 6) == 0) {
      return CNdisQuery(list.GetName(i), m_options.ndis).IsMediaConnected() != 0;
    }
  }
  return false;
}

// When the service is not running it returns 1 without recording anything. When `record` is
// nonzero the marker is written before the stop, so StartWZC restarts the service later even if
// this run dies.
int CManagerNetwork::StopWZC(int record) {
  if (m_options.vista) return 1;
  CAHSAClient service;
  if (service.SCIsServiceActiveWIN32(kServiceWZC) != 1) return 1;
  if (record != 0) ProductKey().WriteDword(regvalue::kWZCSVC, 1);
  if (service.SCStopService(kServiceWZC, 1) != 1) return Fail(28);
  return 1;
}

int CManagerNetwork::StartWZC() {
  if (m_options.vista) return 1;
  std::uint32_t stopped = 0;
  // The service is started only when the marker reads 1. The marker is deleted only after a
  // successful start, so a failure keeps it for the next attempt.
  if (!ProductKey().ReadDwordNoCreate(regvalue::kWZCSVC, &stopped) || stopped != 1) return 1;
  CAHSAClient service;
  if (service.SCStartService(kServiceWZC, 1) != 1) return Fail(27);
  ProductKey().DeleteValue(regvalue::kWZCSVC);
  return 1;
}

int CManagerNetwork::StartWLANSVC() {
  if (!m_options.vista) return 1;
  CAHSAClient service;
  // The marker 0 is written only when the service was not running; the start is attempted either
  // way.
  if (service.SCIsServiceActiveWIN32(kServiceWLAN) != 1) ProductKey().WriteDword(regvalue::kWLANSVC, 0);
  if (service.SCStartService(kServiceWLAN, 1) != 1) return Fail(27);
  return 1;
}

int CManagerNetwork::StopWLANSVC() {
  if (!m_options.vista) return 1;
  std::uint32_t running = 1;
  // The service is stopped only when the marker reads 0, which StartWLANSVC wrote; a missing
  // marker leaves `running` at 1.
  if (!ProductKey().ReadDwordNoCreate(regvalue::kWLANSVC, &running) || running != 0) return 1;
  CAHSAClient service;
  if (service.SCStopService(kServiceWLAN, 1) != 1) return Fail(28);
  ProductKey().DeleteValue(regvalue::kWLANSVC);
  return 1;
}

int CManagerNetwork::StartNdisprot() {
  if (m_options.vista) return 1;
  CAHSAClient service;
  if (service.SCStartService(kServiceNdisprot, 1) != 1) return Fail(27);
  return 1;
}

int CManagerNetwork::StopNdisprot() {
  if (m_options.vista) return 1;
  CAHSAClient service;
  if (service.SCStopService(kServiceNdisprot, 1) != 1) return Fail(28);
  return 1;
}

// Returns 1 without acting on the newer path, outside fast-start mode, or when no adapter is
// selected. It returns 0 when the service cannot be created or the name converts to nothing, and
// the disable's own result is ignored.
int CManagerNetwork::ResetAdapter() {
  // The older configuration service's per-adapter flags do not exist here, so the reset is made
  // whenever an adapter is selected.
  if (m_options.vista || !m_host.IsFastStartMode()) return 1;
  Selected selected;
  if (!GetSelected(&selected)) return 1;
  std::unique_ptr<IAHSA> service = CreateAHSA();
  const ByteArray name = TextArray(selected.name);
  if (service == nullptr || name.empty()) return 0;
  std::int32_t result = 0;
  logs::RvcPrjManag().Print("DeviceDisable %s\r\n", selected.name.c_str());
  service->DeviceDisable(name, &result);
  // Enabled again whatever the wait says: a cancel must not leave the adapter disabled.
  m_wait.Sleep(m_options.timings.resetAdapterMs);
  // The result is cleared first, so a value left by the disable cannot pass as a successful
  // enable.
  result = 0;
  if (FAILED(service->DeviceEnable(name, &result)) || result != 1) return 0;
  return 1;
}

}  // namespace airhop
