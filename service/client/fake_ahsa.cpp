/*
 * Implements the in-memory service: each Object it hands out serves IAHSA calls from the shared
 * FakeAHSAService state, appending a Call record and answering from maps the test filled. Objects
 * and the test's setters share one mutex, lock_, so records keep a single order across threads.
 * Every answer passes through Answer: a SetResult value replaces the default result, a SetHResult
 * code replaces S_OK, and a failing code forces the result to 0. Objects keep a raw pointer to the
 * service and use it in their destructor, so the service must outlive every object it made.
 */
#include "service/client/fake_ahsa.h"

#include <algorithm>
#include <cstring>

#include "platform/core/text.h"

namespace airhop {

namespace proto = service::protocol;

namespace {

// Takes the bytes up to the first NUL, or the whole array when it has none; an empty array gives
// an empty string.
std::string Narrow(std::span<const std::uint8_t> array) {
  const auto end = std::find(array.begin(), array.end(), 0);
  return std::string(array.begin(), end);
}

// Reads little-endian UTF-16 units up to a zero unit; an odd trailing byte is ignored. Example:
// bytes 41 00 42 00 00 00 give "AB".
std::string Wide(std::span<const std::uint8_t> array) {
  std::u16string text;
  for (std::size_t i = 0; i + 1 < array.size(); i += 2) {
    const char16_t c = static_cast<char16_t>(array[i] | (array[i + 1] << 8));
    if (c == 0) break;
    text.push_back(c);
  }
  return platform::Utf16ToUtf8(text);
}

}  // namespace

// Carries id_ from NewObject (1 for the first made); its destructor lowers the live count under
// the service's lock.
class FakeAHSAService::Object : public IAHSA {
 public:
  Object(FakeAHSAService* service, std::uint32_t id) : service_(service), id_(id) {}
  ~Object() override {
    std::lock_guard<std::mutex> hold(service_->lock_);
    --service_->objects_live_;
  }

  HRESULT OpenDevice(std::int32_t* r) override { return Simple(proto::kOpenDevice, {}, {}, 1, r); }
  HRESULT OpenNdisDevice(std::span<const std::uint8_t> name, std::int32_t* r) override {
    return Simple(proto::kOpenNdisDevice, {Narrow(name)}, {}, 1, r);
  }
  // The whole caller array is zeroed first, then the configured answer is copied in; the result is
  // 1 only when an answer is set for this OID.
  HRESULT GetOIDData(std::uint32_t oid, ByteArray* data, std::int32_t size, std::int32_t* r) override {
    std::lock_guard<std::mutex> hold(service_->lock_);
    Record(proto::kGetOIDData, {}, {oid, size});
    auto it = service_->oid_answers_.find(oid);
    const bool known = it != service_->oid_answers_.end();
    if (data != nullptr) {
      std::fill(data->begin(), data->end(), 0);
      if (known) {
        // A negative lSize counts as 0. Example: an 8-byte array, a 4-byte answer and lSize 6 copy
        // 4 bytes and leave the other 4 zero.
        const std::size_t n = std::min({data->size(), it->second.size(), static_cast<std::size_t>(std::max(size, 0))});
        std::copy_n(it->second.begin(), n, data->begin());
      }
    }
    return Answer(proto::kGetOIDData, known ? 1 : 0, r);
  }
  HRESULT SetOIDData(std::uint32_t oid, std::span<const std::uint8_t> data, std::int32_t size, std::int32_t* r) override {
    std::lock_guard<std::mutex> hold(service_->lock_);
    Record(proto::kSetOIDData, {}, {oid, size});
    // Record just pushed this call, and the held lock keeps other objects from pushing in between,
    // so back() is this call.
    service_->calls_.back().data.assign(data.begin(), data.end());
    return Answer(proto::kSetOIDData, 1, r);
  }
  HRESULT CloseDevice(std::int32_t* r) override { return Simple(proto::kCloseDevice, {}, {}, 1, r); }
  HRESULT SetIP(std::uint32_t ip, std::uint32_t mask, std::int32_t dhcp, std::int32_t* r) override {
    return Simple(proto::kSetIP, {}, {ip, mask, dhcp}, 1, r);
  }
  HRESULT RefreshTcpip(std::int32_t* r) override { return Simple(proto::kRefreshTcpip, {}, {}, 1, r); }
  HRESULT GetPnPIDFromGUID(std::span<const std::uint8_t> guid, std::int32_t* r) override {
    return Simple(proto::kGetPnPIDFromGUID, {Narrow(guid)}, {}, 1, r);
  }
  HRESULT SCStartService(std::span<const std::uint8_t> name, std::int32_t e, std::int32_t* r) override {
    std::lock_guard<std::mutex> hold(service_->lock_);
    Record(proto::kSCStartService, {Narrow(name)}, {e});
    const HRESULT hr = Answer(proto::kSCStartService, 1, r);
    // The set changes only when the answered result is 1, so a SetResult of 0, a failing
    // SetHResult (which forces 0) or a null r leaves it alone; names are lowercased so lookups
    // ignore ASCII case.
    if (r != nullptr && *r == 1) service_->active_services_.insert(platform::AsciiLower(Narrow(name)));
    return hr;
  }
  HRESULT SCStopService(std::span<const std::uint8_t> name, std::int32_t e, std::int32_t* r) override {
    std::lock_guard<std::mutex> hold(service_->lock_);
    Record(proto::kSCStopService, {Narrow(name)}, {e});
    const HRESULT hr = Answer(proto::kSCStopService, 1, r);
    // Same rule as starting: only a result of 1 removes the name.
    if (r != nullptr && *r == 1) service_->active_services_.erase(platform::AsciiLower(Narrow(name)));
    return hr;
  }
  HRESULT SCIsServiceActiveWIN32(std::span<const std::uint8_t> name, std::int32_t* r) override { return Active(proto::kSCIsServiceActiveWIN32, name, r); }
  HRESULT SCIsServiceActiveDRIVER(std::span<const std::uint8_t> name, std::int32_t* r) override { return Active(proto::kSCIsServiceActiveDRIVER, name, r); }
  HRESULT DeviceEnableDisable(std::span<const std::uint8_t> d, std::int32_t* r) override {
    return Simple(proto::kDeviceEnableDisable, {Narrow(d)}, {}, 1, r);
  }
  HRESULT DeviceEnable(std::span<const std::uint8_t> d, std::int32_t* r) override { return Simple(proto::kDeviceEnable, {Narrow(d)}, {}, 1, r); }
  HRESULT DeviceDisable(std::span<const std::uint8_t> d, std::int32_t* r) override { return Simple(proto::kDeviceDisable, {Narrow(d)}, {}, 1, r); }
  HRESULT FWOn(std::int32_t on, std::int32_t* r) override { return Simple(proto::kFWOn, {}, {on}, 1, r); }
  HRESULT FWApp(std::span<const std::uint8_t> path, std::span<const std::uint8_t> name, std::int32_t add, std::int32_t* r) override {
    // Firewall texts are decoded as UTF-16, unlike the other methods' ANSI texts.
    return Simple(proto::kFWApp, {Wide(path), Wide(name)}, {add}, 1, r);
  }
  HRESULT FWAppEnable(std::span<const std::uint8_t> path, std::int32_t enable, std::int32_t* r) override {
    return Simple(proto::kFWAppEnable, {Wide(path)}, {enable}, 1, r);
  }
  HRESULT FWExceptionsNotAllow(std::int32_t not_allow, std::int32_t* r) override {
    return Simple(proto::kFWExceptionsNotAllow, {}, {not_allow}, 1, r);
  }
  HRESULT AddIPAddressSV(std::uint32_t addr, std::uint32_t mask, std::int32_t index, std::uint32_t* context,
                         std::uint32_t* instance, std::int32_t* r) override {
    std::lock_guard<std::mutex> hold(service_->lock_);
    Record(proto::kAddIPAddressSV, {}, {addr, mask, index});
    // The default result 0 counts as added; only then does next_context_ hand out a fresh token
    // (1, then 2, ...) mapped to the address, and both outputs get that same token, or 0 when
    // nothing was added.
    const HRESULT hr = Answer(proto::kAddIPAddressSV, 0, r);
    const bool added = r != nullptr && *r == 0 && SUCCEEDED(hr);
    const std::uint32_t token = added ? service_->next_context_++ : 0;
    if (added) service_->contexts_[token] = addr;
    if (context != nullptr) *context = token;
    if (instance != nullptr) *instance = token;
    return hr;
  }
  HRESULT DeleteIPAddressSV(std::uint32_t context, std::int32_t* r) override {
    std::lock_guard<std::mutex> hold(service_->lock_);
    Record(proto::kDeleteIPAddressSV, {}, {context});
    const bool known = service_->contexts_.erase(context) != 0;
    // Each context can be deleted once; an unknown or already deleted one answers 87.
    return Answer(proto::kDeleteIPAddressSV, known ? 0 : 87, r);
  }
  HRESULT CloseAudio(std::int32_t* r) override { return Simple(proto::kCloseAudio, {}, {}, 1, r); }
  HRESULT OpenAudio(std::span<const std::uint8_t> name, std::int32_t* r) override {
    return Simple(proto::kOpenAudio, {Narrow(name)}, {}, 1, r);
  }
  HRESULT GetBlockSize(std::int32_t* r) override {
    std::lock_guard<std::mutex> hold(service_->lock_);
    Record(proto::kGetBlockSize, {}, {});
    // Reports the front block's size without removing it; 0 when the queue is empty.
    const auto size = service_->blocks_.empty() ? 0 : static_cast<std::int32_t>(service_->blocks_.front().size());
    return Answer(proto::kGetBlockSize, size, r);
  }
  HRESULT ReadBlock(ByteArray* data, std::int32_t size, std::int32_t* r) override {
    std::lock_guard<std::mutex> hold(service_->lock_);
    Record(proto::kReadBlock, {}, {size});
    std::int32_t copied = 0;
    // The front block is consumed only with a non-empty queue, an array and a positive lSize, and
    // then whole, even when less was copied or the array was empty. Example: a 100-byte block, a
    // 64-byte array and lSize 80 copy 64 bytes and drop the block.
    if (!service_->blocks_.empty() && data != nullptr && size > 0) {
      const ByteArray& block = service_->blocks_.front();
      copied = static_cast<std::int32_t>(std::min({block.size(), data->size(), static_cast<std::size_t>(size)}));
      std::copy_n(block.begin(), copied, data->begin());
      service_->blocks_.pop_front();
    }
    return Answer(proto::kReadBlock, copied, r);
  }
  // The audio switches default to 0, not 1.
  HRESULT EnableAudio(std::int32_t* r) override { return Simple(proto::kEnableAudio, {}, {}, 0, r); }
  HRESULT DisableAudio(std::int32_t* r) override { return Simple(proto::kDisableAudio, {}, {}, 0, r); }
  HRESULT ArpProbe(std::span<const std::uint8_t> adapter, std::uint32_t address, std::uint8_t mac[6], std::int32_t* r) override {
    std::lock_guard<std::mutex> hold(service_->lock_);
    Record(proto::kArpProbe, {Narrow(adapter)}, {address});
    auto it = service_->arp_answers_.find(address);
    const bool taken = it != service_->arp_answers_.end();
    if (mac != nullptr) {
      std::memset(mac, 0, 6);
      if (taken) std::memcpy(mac, it->second.data(), 6);
    }
    // Without SetResult this never answers kArpFailed; an unknown address gets kArpFree and a
    // zeroed mac.
    return Answer(proto::kArpProbe, taken ? proto::kArpAnswered : proto::kArpFree, r);
  }

 private:
  // Takes the lock itself, so it must not be called with the lock held; the methods that lock on
  // their own call Record and Answer directly instead.
  HRESULT Simple(std::uint32_t method, std::vector<std::string> texts, std::vector<std::int64_t> numbers,
                 std::int32_t result, std::int32_t* r) {
    std::lock_guard<std::mutex> hold(service_->lock_);
    Record(method, std::move(texts), std::move(numbers));
    return Answer(method, result, r);
  }
  HRESULT Active(std::uint32_t method, std::span<const std::uint8_t> name, std::int32_t* r) {
    std::lock_guard<std::mutex> hold(service_->lock_);
    const std::string text = Narrow(name);
    Record(method, {text}, {});
    return Answer(method, service_->active_services_.count(platform::AsciiLower(text)) ? 1 : 0, r);
  }
  // Under the service's lock.
  void Record(std::uint32_t method, std::vector<std::string> texts, std::vector<std::int64_t> numbers) {
    // data starts empty; SetOIDData fills it right after.
    service_->calls_.push_back(Call{id_, method, std::move(texts), std::move(numbers), {}});
  }
  // Also under the service's lock. Methods that change state after answering read *r back, so a
  // SetResult or SetHResult override steers those changes too.
  HRESULT Answer(std::uint32_t method, std::int32_t result, std::int32_t* r) {
    auto fixed = service_->results_.find(method);
    if (fixed != service_->results_.end()) result = fixed->second;
    auto hr = service_->hresults_.find(method);
    const HRESULT code = hr != service_->hresults_.end() ? hr->second : proto::kS_OK;
    if (r != nullptr) *r = FAILED(code) ? 0 : result;
    return code;
  }

  FakeAHSAService* service_;
  const std::uint32_t id_;
};

// The installed factory captures this, so it is cleared here; a factory set by someone else is
// left alone.
FakeAHSAService::~FakeAHSAService() {
  if (installed_) SetAHSAFactory(nullptr);
}

// Ids come from ++objects_made_, so they start at 1 and never repeat even after objects are
// destroyed.
std::unique_ptr<IAHSA> FakeAHSAService::NewObject() {
  std::lock_guard<std::mutex> hold(lock_);
  ++objects_live_;
  return std::make_unique<Object>(this, ++objects_made_);
}

void FakeAHSAService::Install() {
  installed_ = true;
  // available_ is copied out and the lock released before NewObject, which takes the same lock
  // again.
  SetAHSAFactory([this](std::error_code* error) -> std::unique_ptr<IAHSA> {
    bool available;
    {
      std::lock_guard<std::mutex> hold(lock_);
      available = available_;
    }
    // When unavailable, the caller sees connection_refused and gets null, the way an unreachable
    // service looks.
    if (error != nullptr) *error = available ? std::error_code{} : std::make_error_code(std::errc::connection_refused);
    return available ? NewObject() : nullptr;
  });
}

void FakeAHSAService::set_available(bool available) {
  std::lock_guard<std::mutex> hold(lock_);
  available_ = available;
}

void FakeAHSAService::SetResult(std::uint32_t method, std::int32_t result) {
  std::lock_guard<std::mutex> hold(lock_);
  results_[method] = result;
}

void FakeAHSAService::SetHResult(std::uint32_t method, HRESULT hr) {
  std::lock_guard<std::mutex> hold(lock_);
  hresults_[method] = hr;
}

void FakeAHSAService::SetOidAnswer(std::uint32_t oid, ByteArray answer) {
  std::lock_guard<std::mutex> hold(lock_);
  oid_answers_[oid] = std::move(answer);
}

void FakeAHSAService::QueueBlock(ByteArray block) {
  std::lock_guard<std::mutex> hold(lock_);
  blocks_.push_back(std::move(block));
}

void FakeAHSAService::SetServiceActive(const std::string& name, bool active) {
  std::lock_guard<std::mutex> hold(lock_);
  if (active) {
    // Stored lowercased, matching the lookups in Active and the start and stop methods.
    active_services_.insert(platform::AsciiLower(name));
  } else {
    active_services_.erase(platform::AsciiLower(name));
  }
}

void FakeAHSAService::SetArpAnswer(std::uint32_t address, const std::uint8_t mac[6]) {
  std::lock_guard<std::mutex> hold(lock_);
  // Exactly six bytes are read from mac.
  arp_answers_[address] = std::vector<std::uint8_t>(mac, mac + 6);
}

std::vector<FakeAHSAService::Call> FakeAHSAService::calls() const {
  std::lock_guard<std::mutex> hold(lock_);
  // Returns a copy, so the test can inspect it while objects keep calling.
  return calls_;
}

std::vector<std::uint32_t> FakeAHSAService::methods() const {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<std::uint32_t> ids;
  for (const Call& c : calls_) ids.push_back(c.method);
  return ids;
}

std::size_t FakeAHSAService::live_objects() const {
  std::lock_guard<std::mutex> hold(lock_);
  return objects_live_;
}

}  // namespace airhop
