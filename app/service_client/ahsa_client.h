// CAHSAClient: the main program's small client of the privileged service, for the service
// operations (start, stop, is it active).
//
// Creating it creates a service object (a connection to the service); destroying it releases the
// object. Each operation returns the method's result, or 0 when there is no object, the call
// failed, or the name with its terminating NUL does not fit the 1024-byte array every name travels
// in (such a name is refused here, without a call).
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "service/client/iahsa.h"

namespace airhop {

class CAHSAClient {
 public:
  static constexpr std::size_t kArrayBytes = 1024;

  CAHSAClient();
  ~CAHSAClient();
  CAHSAClient(const CAHSAClient&) = delete;
  CAHSAClient& operator=(const CAHSAClient&) = delete;

  bool IsCreated() const { return m_pAHSA != nullptr; }

  std::int32_t SCStartService(std::string_view name, std::int32_t withDependents);
  std::int32_t SCStopService(std::string_view name, std::int32_t withDependents);
  std::int32_t SCIsServiceActiveWIN32(std::string_view name);
  std::int32_t SCIsServiceActiveDRIVER(std::string_view name);

 private:
  template <typename Method>
  std::int32_t CallWithName(std::string_view name, Method method);

  std::unique_ptr<IAHSA> m_pAHSA;
};

}  // namespace airhop
