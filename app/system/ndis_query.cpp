/*
 * Answers driver questions about one named adapter through a pluggable backend: one installed
 * process-wide through an atomic pointer, else a static Linux backend that derives four answers
 * from the enumerated adapter. CNdisQuery binds its backend and opens the adapter in the
 * constructor. Every question goes through Query, which retries general failures. The state
 * helpers first require an 802.3 medium.
 */
#include "app/system/ndis_query.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace airhop {
namespace {

class LinuxBackend : public NdisBackend {
 public:
  // Nothing stays open: success only means the adapter is enumerated now, and each Query looks it
  // up again.
  std::uint32_t Open(const std::string& adapter) override {
    platform::NetAdapter found;
    return Find(adapter, &found) ? ndis::kErrorSuccess : ndis::kErrorFileNotFound;
  }

  std::uint32_t Query(const std::string& adapter, std::uint32_t oid, void* buffer, std::uint32_t* size) override {
    platform::NetAdapter a;
    if (!Find(adapter, &a)) return ndis::kErrorFileNotFound;
    std::uint32_t value = 0;
    switch (oid) {
      case ndis::kOidGenMediaInUse:
        // A six-byte hardware address counts as Ethernet-like; any other length reports WAN, which
        // makes every CNdisQuery state helper answer 0.
        value = a.mac_length == 6 ? ndis::kMedium802_3 : ndis::kMediumWan;
        break;
      case ndis::kOidGenPhysicalMedium:
        value = a.wireless ? ndis::kPhysicalMediumNative802_11 : ndis::kPhysicalMediumUnspecified;
        break;
      case ndis::kOidGenHardwareStatus:
        value = a.up ? ndis::kHardwareStatusReady : ndis::kHardwareStatusNotReady;
        break;
      case ndis::kOidGenMediaConnectStatus:
        value = a.carrier ? ndis::kMediaStateConnected : ndis::kMediaStateDisconnected;
        break;
      default:
        return ndis::kErrorNotSupported;  // the driver version among them: Linux does not tell
    }
    // A buffer under 4 bytes gets the needed size back, e.g. a 2-byte buffer returns insufficient
    // buffer with size set to 4.
    if (*size < sizeof value) {
      *size = sizeof value;
      return ndis::kErrorInsufficientBuffer;
    }
    std::memcpy(buffer, &value, sizeof value);
    *size = sizeof value;
    return ndis::kErrorSuccess;
  }

  bool IsDhcpEnabled(const platform::NetAdapter& adapter) override {
    for (const auto& address : adapter.addresses) {
      if (address.dynamic) return true;
    }
    return false;
  }

 private:
  static bool Find(const std::string& name, platform::NetAdapter* out) {
    std::vector<platform::NetAdapter> adapters;
    // Any failure reported by the enumeration makes the adapter count as absent.
    if (platform::EnumerateNetAdapters(&adapters)) return false;
    for (auto& a : adapters) {
      if (a.name == name) {
        *out = std::move(a);
        return true;
      }
    }
    return false;
  }
};

std::atomic<NdisBackend*> g_backend{nullptr};

}  // namespace

NdisBackend& LinuxNdisBackend() {
  static LinuxBackend backend;
  return backend;
}

NdisBackend& CurrentNdisBackend() {
  NdisBackend* set = g_backend.load();
  return set != nullptr ? *set : LinuxNdisBackend();
}

void SetNdisBackend(NdisBackend* backend) { g_backend.store(backend); }

// The backend is bound once as a reference, so it must outlive this object, and a later
// SetNdisBackend does not reach it.
CNdisQuery::CNdisQuery(std::string adapterName, NdisBackend* backend, unsigned retryDelayMs)
    : m_strAdapter(std::move(adapterName)),
      m_backend(backend != nullptr ? *backend : CurrentNdisBackend()),
      m_nRetryDelayMs(retryDelayMs) {
  m_dwOpenError = m_backend.Open(m_strAdapter);
  m_bOpen = m_dwOpenError == ndis::kErrorSuccess;
}

std::uint32_t CNdisQuery::Query(std::uint32_t oid, void* buffer, std::uint32_t* size) {
  if (!m_bOpen || buffer == nullptr || size == nullptr) return ndis::kErrorInvalidFunction;
  // Each attempt may overwrite *size, so it is restored from this before every call.
  const std::uint32_t capacity = *size;
  std::uint32_t result = ndis::kErrorGenFailure;
  for (unsigned attempt = 0; attempt < kMaxAttempts; ++attempt) {
    // With the defaults there are at most 19 sleeps of 10 ms before the twentieth and last call; a
    // delay of 0 retries at once.
    if (attempt != 0) std::this_thread::sleep_for(std::chrono::milliseconds(m_nRetryDelayMs));
    *size = capacity;
    result = m_backend.Query(m_strAdapter, oid, buffer, size);
    // Only a general failure is retried; success or any other error, such as not supported, is
    // returned at once.
    if (result != ndis::kErrorGenFailure) break;
  }
  return result;
}

bool CNdisQuery::QueryDword(std::uint32_t oid, std::uint32_t* value) {
  std::uint32_t size = sizeof *value;
  *value = 0;
  // A value is accepted only when exactly 4 bytes came back.
  return Query(oid, value, &size) == ndis::kErrorSuccess && size == sizeof *value;
}

bool CNdisQuery::Is802_3() {
  std::uint32_t medium = 0;
  return QueryDword(ndis::kOidGenMediaInUse, &medium) && medium == ndis::kMedium802_3;
}

int CNdisQuery::GetDriverVersion() {
  std::uint16_t version = 0;
  std::uint32_t size = sizeof version;
  // The buffer is 2 bytes: a backend answering 4 bytes gets insufficient buffer and the result is
  // 0, while a 2-byte answer of 0x0600 returns 1536.
  if (Query(ndis::kOidGenDriverVersion, &version, &size) != ndis::kErrorSuccess || size != sizeof version) return 0;
  return version;
}

int CNdisQuery::IsWireless() {
  std::uint32_t physical = 0;
  if (!Is802_3() || !QueryDword(ndis::kOidGenPhysicalMedium, &physical)) return 0;
  return physical == ndis::kPhysicalMediumWirelessLan || physical == ndis::kPhysicalMediumNative802_11;
}

int CNdisQuery::IsReady() {
  std::uint32_t status = 0;
  return Is802_3() && QueryDword(ndis::kOidGenHardwareStatus, &status) && status == ndis::kHardwareStatusReady;
}

int CNdisQuery::IsMediaConnected() {
  std::uint32_t state = 0;
  return Is802_3() && QueryDword(ndis::kOidGenMediaConnectStatus, &state) && state == ndis::kMediaStateConnected;
}

}  // namespace airhop
