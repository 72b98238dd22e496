/*
 * Puts the NDIS protocol driver's control device onto the WLAN simulation client.
 * WlanSimNdisProtocolDriver::Open connects a SimClient and hands the open to the fallback driver
 * when no simulation answers. It then requires the service to be running and allows one open
 * device at a time, tracked by open_ under lock_. The device dispatches control codes: bind-wait
 * succeeds at once, open-device binds the handle to one adapter named by a UTF-16 device name, and
 * query and set pass a 4-byte OID and its data to the simulation, mapping its errors to driver
 * errors. Destroying the device clears open_ so the next Open can succeed.
 */
#include "outside/drivers/wlansim_ndis_driver.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/core/text.h"
#include "platform/wlan/client.h"
#include "platform/wlan/protocol.h"
#include "platform/wlan/wlan_types.h"

namespace airhop::outside {
namespace {

// Bind rejects longer names, so a 514-byte name fails with invalid parameter before any copy.
constexpr std::uint32_t kMaxDeviceNameBytes = 512;  // 256 UTF-16 characters
// Compared with the lowercased start of the name, so "\DEVICE\" and "\device\" both match.
constexpr char kDevicePrefix[] = "\\device\\";

// The simulation's Windows errors as the device reports them.
std::uint32_t DeviceError(std::uint32_t error) {
  // Errors the device already reports pass through unchanged; 1168 becomes file-not-found; any
  // other code becomes a general failure.
  switch (error) {
    case kDriverErrorInsufficientBuffer:
    case kDriverErrorNotSupported:
    case kDriverErrorInvalidParameter:
    case kDriverErrorFileNotFound:
      return error;
    case 1168:  // ERROR_NOT_FOUND: no such adapter
      return kDriverErrorFileNotFound;
    default:
      return kDriverErrorGenFailure;
  }
}

}  // namespace

// One open handle: bound once to an adapter, then queries and sets on it.
class WlanSimNdisDevice : public DriverDeviceWithLastError {
 public:
  WlanSimNdisDevice(WlanSimNdisProtocolDriver& driver, std::unique_ptr<platform::wlan::SimClient> sim)
      : driver_(driver), sim_(std::move(sim)) {}
  // driver_ is a reference, so the driver has to outlive every device it opened; the flag is
  // cleared under the same lock Open checks it with.
  ~WlanSimNdisDevice() override {
    std::lock_guard<std::mutex> hold(driver_.lock_);
    driver_.open_ = false;
  }

  bool Control(std::uint32_t code, const void* in, std::uint32_t inSize, void* out, std::uint32_t outSize,
               std::uint32_t* returned) override {
    // Pointers are checked before *returned is written, so a null returned pointer gets invalid
    // parameter and nothing is written.
    if (returned == nullptr || (in == nullptr && inSize != 0) || (out == nullptr && outSize != 0))
      return Fail(kDriverErrorInvalidParameter);
    *returned = 0;
    switch (code) {
      case kIoctlNdisprotBindWait:
        return Ok();  // the simulated adapters are there from the start
      case kIoctlNdisprotOpenDevice:
        return Bind(in, inSize);
      case kIoctlNdisprotQueryOid:
        return Query(in, inSize, out, outSize, returned);
      case kIoctlNdisprotSetOid:
        return Set(in, inSize);
      default:
        return Fail(kDriverErrorInvalidFunction);
    }
  }

 private:
  // The device name is "\DEVICE\<adapter>"; the simulation knows the adapter by its name.
  bool Bind(const void* in, std::uint32_t inSize) {
    // A handle binds once: a second open-device fails with busy, even with the same name.
    if (!adapter_.empty()) return Fail(kDriverErrorBusy);
    // An odd byte count cannot hold whole UTF-16 units, so 9 bytes are rejected, as is an empty
    // name.
    if (inSize == 0 || inSize % 2 != 0 || inSize > kMaxDeviceNameBytes) return Fail(kDriverErrorInvalidParameter);
    std::u16string wide(inSize / 2, u'\0');
    std::memcpy(wide.data(), in, inSize);
    // A terminator inside the counted bytes is rejected, so a name sent with its trailing null
    // fails.
    if (wide.find(u'\0') != std::u16string::npos) return Fail(kDriverErrorInvalidParameter);
    std::string name = platform::Utf16ToUtf8(wide);
    const std::size_t prefix = sizeof kDevicePrefix - 1;
    // The name must be longer than the prefix: "\device\" alone fails with file-not-found, not
    // invalid parameter.
    if (name.size() <= prefix || platform::AsciiLower(name.substr(0, prefix)) != kDevicePrefix)
      return Fail(kDriverErrorFileNotFound);
    name = name.substr(prefix);
    // Braces around the adapter are stripped, so "\DEVICE\{ABC}" binds adapter "ABC".
    if (name.size() >= 2 && name.front() == '{' && name.back() == '}') name = name.substr(1, name.size() - 2);
    // adapter_ is set only on success, so after a failed bind the handle stays unbound and may
    // bind again.
    if (std::uint32_t error = sim_->NdisOpen(name)) return Fail(DeviceError(error));
    adapter_ = name;
    return Ok();
  }

  bool Query(const void* in, std::uint32_t inSize, void* out, std::uint32_t outSize, std::uint32_t* returned) {
    // Before a bind, query and set both fail with invalid function.
    if (adapter_.empty()) return Fail(kDriverErrorInvalidFunction);
    // The first 4 input bytes hold the OID; the output keeps 4 bytes to echo it back ahead of the
    // answer.
    if (inSize < 4 || outSize < 4) return Fail(kDriverErrorInvalidParameter);
    std::uint32_t oid = 0;
    std::memcpy(&oid, in, 4);
    std::string answer;
    // Room beyond the largest answer the simulation gives is not asked for.
    const auto room = static_cast<std::uint32_t>(std::min<std::size_t>(outSize - 4, platform::wlan::kMaxOidBytes));
    if (std::uint32_t error = sim_->NdisQuery(adapter_, oid, room, &answer)) return Fail(DeviceError(error));
    // Checked again after the simulation answers, so an answer longer than the room left fails
    // with insufficient buffer and is never copied.
    if (answer.size() > outSize - 4) return Fail(kDriverErrorInsufficientBuffer);
    auto* bytes = static_cast<std::uint8_t*>(out);
    std::memcpy(bytes, &oid, 4);
    if (!answer.empty()) std::memcpy(bytes + 4, answer.data(), answer.size());
    *returned = static_cast<std::uint32_t>(4 + answer.size());
    return Ok();
  }

  bool Set(const void* in, std::uint32_t inSize) {
    if (adapter_.empty()) return Fail(kDriverErrorInvalidFunction);
    if (inSize < 4) return Fail(kDriverErrorInvalidParameter);
    std::uint32_t oid = 0;
    std::memcpy(&oid, in, 4);
    // Everything after the OID is its data, empty when inSize is exactly 4.
    const std::string data(static_cast<const char*>(in) + 4, inSize - 4);
    if (std::uint32_t error = sim_->NdisSet(adapter_, oid, data)) return Fail(DeviceError(error));
    return Ok();
  }

  WlanSimNdisProtocolDriver& driver_;
  std::unique_ptr<platform::wlan::SimClient> sim_;
  std::string adapter_;
};

WlanSimNdisProtocolDriver::WlanSimNdisProtocolDriver(platform::ServiceManager* services, NdisProtocolDriver* fallback)
    : services_(services), fallback_(fallback) {}

std::unique_ptr<DriverDevice> WlanSimNdisProtocolDriver::Open(std::uint32_t* error) {
  // The error is written only when the caller passed somewhere to put it.
  auto fail = [&](std::uint32_t e) -> std::unique_ptr<DriverDevice> {
    if (error != nullptr) *error = e;
    return nullptr;
  };
  auto sim = std::make_unique<platform::wlan::SimClient>();
  // With no simulation the fallback's Open decides the result and sets the error itself; with no
  // fallback the device is not found.
  if (sim->Connect() != 0) {
    if (fallback_ != nullptr) return fallback_->Open(error);
    return fail(kDriverErrorFileNotFound);
  }
  platform::ServiceStatus status;
  // Checked after connecting: with no service manager, a failed query or a service that is not
  // running, the connected client is dropped and the device is not found.
  if (services_ == nullptr || services_->Query(platform::wlan::kServiceNdisprot, &status) != 0 ||
      status.state != platform::ServiceState::kRunning)
    return fail(kDriverErrorFileNotFound);
  std::lock_guard<std::mutex> hold(lock_);
  // One device at a time: a second Open fails with sharing violation until the first device is
  // destroyed.
  if (open_) return fail(kDriverErrorSharingViolation);
  open_ = true;
  if (error != nullptr) *error = kDriverErrorSuccess;
  // The client moves into the device, so each device owns the connection it talks through.
  return std::make_unique<WlanSimNdisDevice>(*this, std::move(sim));
}

}  // namespace airhop::outside
