// A privileged service in memory for the tests of its callers: hands out IAHSA objects that record
// every call and answer from what the test set up. Install() makes CreateAHSA hand them out.
//
// Defaults, where the test set nothing: every method succeeds (S_OK) with the result a working
// service gives (1 for the yes/no methods, 0 for AddIPAddressSV, DeleteIPAddressSV, EnableAudio and
// DisableAudio); GetOIDData answers from SetOidAnswer (result 0 and zeros without one); audio blocks
// come from QueueBlock; services are active when listed with SetServiceActive; ArpProbe finds the
// addresses of SetArpAnswer taken. SetResult and SetHResult override any method.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "service/client/iahsa.h"

namespace airhop {

class FakeAHSAService {
 public:
  struct Call {
    std::uint32_t object = 0;             // which object (numbered from 1 in creation order)
    std::uint32_t method = 0;             // dispatch id
    std::vector<std::string> texts;       // text arguments, up to their NUL (UTF-16 ones as UTF-8)
    std::vector<std::int64_t> numbers;    // number arguments in order
    ByteArray data;                       // SetOIDData's array
  };

  FakeAHSAService() = default;
  ~FakeAHSAService();
  FakeAHSAService(const FakeAHSAService&) = delete;
  FakeAHSAService& operator=(const FakeAHSAService&) = delete;

  std::unique_ptr<IAHSA> NewObject();
  // CreateAHSA hands out this service's objects (or fails, with `available` false) until the
  // service object is destroyed.
  void Install();
  void set_available(bool available);

  void SetResult(std::uint32_t method, std::int32_t result);
  void SetHResult(std::uint32_t method, HRESULT hr);
  void SetOidAnswer(std::uint32_t oid, ByteArray answer);
  void QueueBlock(ByteArray block);
  void SetServiceActive(const std::string& name, bool active);
  void SetArpAnswer(std::uint32_t address, const std::uint8_t mac[6]);

  std::vector<Call> calls() const;
  std::vector<std::uint32_t> methods() const;  // the dispatch ids called, in order
  std::size_t live_objects() const;

 private:
  class Object;
  friend class Object;

  mutable std::mutex lock_;
  bool available_ = true;
  bool installed_ = false;
  std::uint32_t objects_made_ = 0;
  std::size_t objects_live_ = 0;
  std::vector<Call> calls_;
  std::map<std::uint32_t, std::int32_t> results_;
  std::map<std::uint32_t, HRESULT> hresults_;
  std::map<std::uint32_t, ByteArray> oid_answers_;
  std::deque<ByteArray> blocks_;
  std::set<std::string> active_services_;
  std::map<std::uint32_t, std::vector<std::uint8_t>> arp_answers_;
  std::map<std::uint32_t, std::uint32_t> contexts_;  // NTE context -> address
  std::uint32_t next_context_ = 1;
};

}  // namespace airhop
