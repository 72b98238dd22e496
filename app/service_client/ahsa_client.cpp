/*
 * Wraps the service object made by CreateAHSA. Each method packs the service name into a
 * fixed-size byte array and calls the matching service method, reducing every failure to 0.
 */
#include "app/service_client/ahsa_client.h"

namespace airhop {

CAHSAClient::CAHSAClient() : m_pAHSA(CreateAHSA()) {}

CAHSAClient::~CAHSAClient() = default;

template <typename Method>
std::int32_t CAHSAClient::CallWithName(std::string_view name, Method method) {
  // 0 comes back for no service object, for a name too long for kArrayBytes with its NUL, or for a
  // failed call, so it cannot be told apart from a result of 0.
  if (m_pAHSA == nullptr) return 0;
  const ByteArray array = TextArray(name, kArrayBytes);
  if (array.empty()) return 0;  // does not fit with its NUL
  std::int32_t result = 0;
  if (FAILED(method(array, &result))) return 0;
  return result;
}

std::int32_t CAHSAClient::SCStartService(std::string_view name, std::int32_t withDependents) {
  // The lambda captures by reference and runs inside CallWithName, before withDependents goes out
  // of scope.
  return CallWithName(name, [&](const ByteArray& a, std::int32_t* r) { return m_pAHSA->SCStartService(a, withDependents, r); });
}

std::int32_t CAHSAClient::SCStopService(std::string_view name, std::int32_t withDependents) {
  return CallWithName(name, [&](const ByteArray& a, std::int32_t* r) { return m_pAHSA->SCStopService(a, withDependents, r); });
}

std::int32_t CAHSAClient::SCIsServiceActiveWIN32(std::string_view name) {
  return CallWithName(name, [&](const ByteArray& a, std::int32_t* r) { return m_pAHSA->SCIsServiceActiveWIN32(a, r); });
}

std::int32_t CAHSAClient::SCIsServiceActiveDRIVER(std::string_view name) {
  return CallWithName(name, [&](const ByteArray& a, std::int32_t* r) { return m_pAHSA->SCIsServiceActiveDRIVER(a, r); });
}

}  // namespace airhop
