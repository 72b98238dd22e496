// Networks the wireless adapter scanned, turned into projector records: any SSIDs (as the WLAN-API
// library hands them over, lengths included), over several scans, through the manager's own scan
// (EnumSSIDv), ParseSSID and the records the manager makes of the rapid-start networks.
//
// Input: networks of [SSID length][kind][signal quality][SSID bytes, at most 32]; a length of 255
// ends a scan instead (the manager scans and parses what was listed, and the next networks are the
// next scan's). Kind: bit 0 ad hoc, bit 1 secured, bit 2 seal the SSID as a projector would (its
// length character and check value made right, so that the fuzzer reaches well-formed SSIDs).
//
// After every scan each record made from a rapid-start network must be what the connect sequence
// relies on: its SSID ended within its array and a well-formed rapid-start SSID naming that very
// projector, name, unique info and address as the SSID gives them, the address a host of its
// network, and one record per projector.
#include <arpa/inet.h>
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/faststart/rapid_start.h"
#include "app/manager/projector_manager.h"
#include "app/network/testing/network_fakes.h"
#include "tests/support/own_folder.h"

namespace {

using namespace airhop;

// A broken invariant is a finding: say which before the fuzzer records the input.
void Broken(const char* what, int line) {
  std::fprintf(stderr, "invariant broken (line %d): %s\n", line, what);
  std::abort();
}
#define Check(condition) ((condition) ? void() : Broken(#condition, __LINE__))

// The networks of the scan in progress, as the library lists them.
class ScanLibrary : public IWirelessLanVista {
 public:
  int LoadDLL() override { return 1; }
  int Scan(const char*) override { return 1; }
  int GetESSIDInfo(const char*, int index, wlan::WLAN_AVAILABLE_NETWORK* out, int* count) override {
    if (index == -1) {
      if (count != nullptr) *count = static_cast<int>(networks.size());
      return 1;
    }
    if (index < 0 || static_cast<std::size_t>(index) >= networks.size() || out == nullptr) return 0;
    *out = networks[static_cast<std::size_t>(index)];
    if (count != nullptr) *count = static_cast<int>(networks.size());
    return 1;
  }
  int SetESSIDInfo(const char*, const wlan::WLAN_AVAILABLE_NETWORK*) override { return 0; }
  int Disconnect(const char*) override { return 0; }
  int GetProfile(const char*, char16_t*, int, wlan::BOOL*) override { return 0; }
  int GetWlanPower(const char*, wlan::BOOL*, wlan::BOOL*) override { return 0; }
  int SetWlanPowerOn(const char*) override { return 0; }

  std::vector<wlan::WLAN_AVAILABLE_NETWORK> networks;
};

// Makes the length character and the check value of an SSID right, as a projector writes them.
void Seal(std::uint8_t* ssid, std::size_t length) {
  static const char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz@_";
  if (length < 17 || length > 32) return;
  ssid[length - 3] = static_cast<std::uint8_t>(kAlphabet[length]);
  std::uint16_t crc = 0;
  if (rs_pri_crc12(ssid, length - 2, &crc) != 0) return;
  ssid[length - 2] = static_cast<std::uint8_t>(kAlphabet[(crc >> 6) & 63]);
  ssid[length - 1] = static_cast<std::uint8_t>(kAlphabet[crc & 63]);
}

bool IsRapidStartRecord(const CProjectorProp& r) { return r.displayType == 9 || r.displayType == 383; }

void CheckRecords(const std::vector<CProjectorProp>& records) {
  std::set<std::pair<std::string, std::string>> projectors;
  for (const CProjectorProp& r : records) {
    Check(IsRapidStartRecord(r));
    const std::size_t ssid_length = strnlen(r.ssid, sizeof(r.ssid));
    Check(ssid_length < sizeof(r.ssid));
    RapidStartInput in{};
    std::memcpy(in.ssid, r.ssid, ssid_length);
    in.ssid_length = static_cast<std::int32_t>(ssid_length);
    RapidStartOutput out{};
    Check(rs_pub_parse_rapid_start_ssid_v10(&in, &out) == 0);
    Check(out.reason == kRapidStartWellFormed);
    Check(r.name == std::string(out.name, static_cast<std::size_t>(out.name_length)));
    Check(!r.name.empty() && r.name.size() <= 16);
    for (char c : r.name) Check(c >= 0x20 && c <= 0x7E);
    Check(std::memcmp(r.uniqueInfo, out.unique_info, 6) == 0);
    Check(r.address == out.address && r.subnetMask == out.mask);
    const std::uint32_t host = ntohl(r.address) & ~ntohl(r.subnetMask);
    Check(host != 0 && host != ~ntohl(r.subnetMask));
    Check(r.status == kStatusNotFound || r.status == kStatusSeenOnNetwork);
    Check(projectors.emplace(r.name, std::string(reinterpret_cast<const char*>(r.uniqueInfo), 6)).second);
  }
}

// The PC's one wireless adapter, whose driver answers every query at once: the NDIS layer tries a
// failed query again after a pause, which would only slow the fuzzer down.
class Adapters : public testing::FakeAdapters {
 public:
  std::uint32_t Query(const std::string& adapter, std::uint32_t oid, void* buffer, std::uint32_t* size) override {
    const std::uint32_t result = FakeAdapters::Query(adapter, oid, buffer, size);
    return result == ndis::kErrorGenFailure ? ndis::kErrorNotSupported : result;
  }
};

struct Manager {
  Manager() {
    adapters.Add(1, {{testing::Ip("192.0.2.10"), testing::Ip("255.255.255.0"), true}});
    CProjectorManager::Options o;
    o.adapterSource = adapters.Source();
    o.ndis = &adapters;
    o.haveTunables = true;
    o.wait = [](std::uint32_t) { return false; };
    o.network.vistaLibrary = &library;
    manager = std::make_unique<CProjectorManager>(o);
    manager->SetConnectionMode(kModeFastStart);
    Check(manager->EnumNetworkAdapterInto() == 1);
    Check(manager->SelectAdapter(0) == 1);
  }
  void ScanAndCheck() {
    manager->ScanEnumCase(kScanEnumCaseAhFirst);
    library.networks.clear();
    CheckRecords(manager->CopyProjectors());
  }

  Adapters adapters;
  ScanLibrary library;
  std::unique_ptr<CProjectorManager> manager;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The manager's registry and named objects (its log ring) below a root of this process's own.
  static const airhop::testing::OwnFolder root("airhop-parse-ssid-fuzz");
  ::setenv("AIRHOP_SYSROOT", root.path().c_str(), 1);
  ::setenv("AIRHOP_WINVER", "7", 1);
  rs_set_diagnostic_stream(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Manager m;
  std::size_t pos = 0;
  while (pos < size) {
    const std::uint8_t length = data[pos++];
    if (length == 255) {
      m.ScanAndCheck();
      continue;
    }
    if (pos + 2 > size) break;
    const std::uint8_t kind = data[pos];
    const std::uint8_t quality = data[pos + 1];
    pos += 2;
    wlan::WLAN_AVAILABLE_NETWORK n{};
    const std::size_t copied = std::min<std::size_t>({length, sizeof(n.dot11Ssid.ucSSID), size - pos});
    std::memcpy(n.dot11Ssid.ucSSID, data + pos, copied);
    pos += copied;
    if ((kind & 4) != 0) Seal(n.dot11Ssid.ucSSID, length);
    n.dot11Ssid.uSSIDLength = length;
    n.dot11BssType = (kind & 1) != 0 ? wlan::kDot11BssTypeIndependent : wlan::kDot11BssTypeInfrastructure;
    n.bSecurityEnabled = (kind & 2) != 0 ? 1 : 0;
    n.wlanSignalQuality = quality % 101;
    m.library.networks.push_back(n);
  }
  m.ScanAndCheck();
  return 0;
}
