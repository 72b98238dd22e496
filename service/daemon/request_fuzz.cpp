// Any packet a client sends to the service: framed or not, each method's fields taken with their
// limits, the texts read from the arrays without reading past them.
#include <cstddef>
#include <cstdint>

#include "platform/ipc/message.h"
#include "service/daemon/request.h"

using namespace airhop;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  platform::ipc::Message message;
  if (platform::ipc::Parse({data, size}, &message) != platform::ipc::ParseResult::kOk) return 0;
  service::Request request;
  bool known = false;
  if (!service::ParseRequest(message, &request, &known)) return 0;
  for (const auto* array : {&request.first, &request.second}) {
    service::ArrayText(*array, service::kMaxDeviceNameBytes);
    service::ArrayText(*array, 15);
    service::ArrayWideText(*array, service::kMaxFirewallChars);
  }
  return 0;
}
