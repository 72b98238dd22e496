/*
 * Holds the process-wide driver pointer and the in-memory driver. OpenNdisProtocolDevice goes
 * through g_driver to the driver's Open, which hands out at most one FakeNdisDevice at a time and
 * clears that limit when the device is destroyed, so the driver must outlive its device. A device
 * binds once to one adapter by name. Queries then read that adapter's answers table, and sets
 * either pass through the handler or overwrite the answer; both kinds of set record their data.
 * Every access to the adapter list holds the driver's mutex.
 */
#include "outside/drivers/ndis_protocol_driver.h"

#include <atomic>
#include <cstring>

#include "platform/core/text.h"

namespace airhop::outside {
namespace {

// Atomic so that one thread may set the driver while others open it; the pointer is not owned.
std::atomic<NdisProtocolDriver*> g_driver{nullptr};

// memcpy reads the OID in host byte order from a buffer that may be unaligned.
std::uint32_t ReadOid(const void* data) {
  std::uint32_t oid;
  std::memcpy(&oid, data, sizeof oid);
  return oid;
}

}  // namespace

// With no driver set, the open fails with FileNotFound, as when the driver is missing.
std::unique_ptr<DriverDevice> OpenNdisProtocolDevice(std::uint32_t* error) {
  NdisProtocolDriver* driver = g_driver.load();
  if (driver == nullptr) {
    if (error != nullptr) *error = kDriverErrorFileNotFound;
    return nullptr;
  }
  return driver->Open(error);
}

void SetNdisProtocolDriver(NdisProtocolDriver* driver) { g_driver.store(driver); }

// One open handle of the driver in memory. It must not outlive its driver.
class FakeNdisDevice : public DriverDeviceWithLastError {
 public:
  explicit FakeNdisDevice(FakeNdisProtocolDriver& driver) : driver_(driver) {}
  // Releases the exclusive open so that the next Open succeeds.
  ~FakeNdisDevice() override {
    std::lock_guard<std::mutex> hold(driver_.m_lock);
    driver_.m_open = false;
  }

  bool Control(std::uint32_t code, const void* in, std::uint32_t inSize, void* out, std::uint32_t outSize,
               std::uint32_t* returned) override {
    // Null buffers are accepted only with a size of 0, and this check runs before any state is
    // read.
    if (returned == nullptr || (in == nullptr && inSize != 0) || (out == nullptr && outSize != 0)) {
      return Fail(kDriverErrorInvalidParameter);
    }
    *returned = 0;
    // The handler may call back into the driver, for example SetAnswer, which locks m_lock;
    // std::mutex is not recursive, so Set locks only around its own lookups.
    if (code == kIoctlNdisprotSetOid) return Set(in, inSize);  // takes the lock itself
    std::lock_guard<std::mutex> hold(driver_.m_lock);
    switch (code) {
      case kIoctlNdisprotBindWait:
        // Does not block; it reports m_bound as it is at the time of the call.
        return driver_.m_bound ? Ok() : Fail(kDriverErrorGenFailure);
      case kIoctlNdisprotOpenDevice:
        return Bind(in, inSize);
      case kIoctlNdisprotQueryOid:
        return Query(in, inSize, out, outSize, returned);
      default:
        return Fail(kDriverErrorInvalidFunction);
    }
  }

 private:

  bool Bind(const void* in, std::uint32_t inSize) {
    // Busy once bound, even when the same adapter is asked for again.
    if (!adapter_.empty()) return Fail(kDriverErrorBusy);  // a handle binds once
    // UTF-16 needs an even byte count, and any NUL is refused. "AB" is 4 bytes; with a trailing
    // 0,0 it is 6 bytes that contain u'\0', which gives InvalidParameter.
    if (inSize == 0 || inSize % 2 != 0) return Fail(kDriverErrorInvalidParameter);
    std::u16string wide(inSize / 2, u'\0');
    std::memcpy(wide.data(), in, inSize);
    if (wide.find(u'\0') != std::u16string::npos) return Fail(kDriverErrorInvalidParameter);
    const std::string name = platform::Utf16ToUtf8(wide);
    const auto* adapter = driver_.Find(name);
    if (adapter == nullptr) return Fail(kDriverErrorFileNotFound);
    // Keeps the driver's own spelling of the name; lookups ignore case anyway.
    adapter_ = adapter->name;
    return Ok();
  }

  bool Query(const void* in, std::uint32_t inSize, void* out, std::uint32_t outSize, std::uint32_t* returned) {
    if (adapter_.empty()) return Fail(kDriverErrorInvalidFunction);
    // 4 bytes are needed to read the OID and 4 to echo it back.
    if (inSize < 4 || outSize < 4) return Fail(kDriverErrorInvalidParameter);
    const std::uint32_t oid = ReadOid(in);
    // The adapter is found again on each call because AddAdapter may reallocate the vector, so no
    // pointer is kept between calls.
    const auto* adapter = driver_.Find(adapter_);
    if (adapter == nullptr) return Fail(kDriverErrorFileNotFound);
    auto it = adapter->answers.find(oid);
    if (it == adapter->answers.end()) return Fail(kDriverErrorNotSupported);
    // outSize - 4 cannot wrap after the check above. For an 8-byte answer with outSize 8, 8 > 4
    // gives InsufficientBuffer.
    if (it->second.size() > outSize - 4) return Fail(kDriverErrorInsufficientBuffer);
    auto* bytes = static_cast<std::uint8_t*>(out);
    std::memcpy(bytes, &oid, 4);
    if (!it->second.empty()) std::memcpy(bytes + 4, it->second.data(), it->second.size());
    *returned = static_cast<std::uint32_t>(4 + it->second.size());
    return Ok();
  }

  // The handler runs without the driver's lock, so that it may change the driver's answers.
  bool Set(const void* in, std::uint32_t inSize) {
    if (in == nullptr || inSize < 4) return Fail(kDriverErrorInvalidParameter);
    const std::uint32_t oid = ReadOid(in);
    const auto* bytes = static_cast<const std::uint8_t*>(in);
    // The data is whatever follows the OID and may be empty.
    std::vector<std::uint8_t> data(bytes + 4, bytes + inSize);
    FakeNdisProtocolDriver::SetOidHandler handler;
    std::string adapter;
    {
      std::lock_guard<std::mutex> hold(driver_.m_lock);
      if (adapter_.empty()) return Fail(kDriverErrorInvalidFunction);
      const auto* known = driver_.Find(adapter_);
      if (known == nullptr) return Fail(kDriverErrorFileNotFound);
      adapter = known->name;
      handler = driver_.m_handler;
    }
    if (handler && !handler(adapter, oid, data)) return Fail(kDriverErrorGenFailure);
    std::lock_guard<std::mutex> hold(driver_.m_lock);
    // Looked up again because the adapter list may have changed while unlocked.
    auto* known = driver_.Find(adapter);
    if (known == nullptr) return Fail(kDriverErrorFileNotFound);
    // With a handler, the answer changes only if the handler changes it; sets record the data
    // either way.
    if (!handler) known->answers[oid] = data;
    known->sets[oid] = std::move(data);
    return Ok();
  }

  FakeNdisProtocolDriver& driver_;
  std::string adapter_;
};

// A linear scan without case that returns the first match.
FakeNdisProtocolDriver::Adapter* FakeNdisProtocolDriver::Find(const std::string& name) {
  for (auto& a : m_adapters) {
    if (platform::EqualsIgnoreCase(a.name, name)) return &a;
  }
  return nullptr;
}

const FakeNdisProtocolDriver::Adapter* FakeNdisProtocolDriver::Find(const std::string& name) const {
  return const_cast<FakeNdisProtocolDriver*>(this)->Find(name);
}

void FakeNdisProtocolDriver::AddAdapter(const std::string& deviceName) {
  std::lock_guard<std::mutex> hold(m_lock);
  // A name already known, in any case, is ignored.
  if (Find(deviceName) == nullptr) m_adapters.push_back(Adapter{deviceName, {}, {}});
}

void FakeNdisProtocolDriver::SetAnswer(const std::string& deviceName, std::uint32_t oid, std::vector<std::uint8_t> data) {
  std::lock_guard<std::mutex> hold(m_lock);
  // An answer for an unknown adapter is dropped without an error.
  if (Adapter* a = Find(deviceName)) a->answers[oid] = std::move(data);
}

void FakeNdisProtocolDriver::SetHandler(SetOidHandler handler) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_handler = std::move(handler);
}

void FakeNdisProtocolDriver::SetBound(bool bound) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_bound = bound;
}

// Returns a copy taken under the lock.
std::vector<std::uint8_t> FakeNdisProtocolDriver::LastSet(const std::string& deviceName, std::uint32_t oid) const {
  std::lock_guard<std::mutex> hold(m_lock);
  const Adapter* a = Find(deviceName);
  if (a == nullptr) return {};
  auto it = a->sets.find(oid);
  return it != a->sets.end() ? it->second : std::vector<std::uint8_t>{};
}

std::unique_ptr<DriverDevice> FakeNdisProtocolDriver::Open(std::uint32_t* error) {
  std::lock_guard<std::mutex> hold(m_lock);
  // A second open fails with SharingViolation until the first device is destroyed.
  if (m_open) {
    if (error != nullptr) *error = kDriverErrorSharingViolation;
    return nullptr;
  }
  m_open = true;
  if (error != nullptr) *error = kDriverErrorSuccess;
  return std::make_unique<FakeNdisDevice>(*this);
}

}  // namespace airhop::outside
