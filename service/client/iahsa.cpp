/*
 * Builds the text arrays callers pass, and creates IAHSA objects either from a factory installed
 * with SetAHSAFactory or as a socket client connected to the service's default socket.
 */
#include "service/client/iahsa.h"

#include <algorithm>
#include <mutex>

#include "platform/core/text.h"
#include "service/client/ahsa_socket_client.h"

namespace airhop {
namespace {

std::mutex g_factory_lock;
AHSAFactory g_factory;

}  // namespace

ByteArray TextArray(std::string_view text, std::size_t size) {
  if (text.size() + 1 > size) return {};
  ByteArray array(size, 0);
  std::copy(text.begin(), text.end(), array.begin());
  return array;
}

ByteArray WideTextArray(std::string_view utf8, std::size_t size) {
  const std::u16string wide = platform::Utf8ToUtf16(utf8);
  // Each UTF-16 unit takes two bytes, low byte first, plus two for the NUL: "abc" needs 8 bytes.
  if ((wide.size() + 1) * 2 > size) return {};
  ByteArray array(size, 0);
  for (std::size_t i = 0; i < wide.size(); ++i) {
    array[2 * i] = static_cast<std::uint8_t>(wide[i]);
    array[2 * i + 1] = static_cast<std::uint8_t>(wide[i] >> 8);
  }
  return array;
}

std::unique_ptr<IAHSA> CreateAHSA(std::error_code* error) {
  {
    std::lock_guard<std::mutex> hold(g_factory_lock);
    // The factory runs under g_factory_lock, so SetAHSAFactory waits until a running factory
    // returns.
    if (g_factory) return g_factory(error);
  }
  auto client = std::make_unique<AhsaSocketClient>();
  std::error_code ec = client->Connect();
  if (error != nullptr) *error = ec;
  if (ec) return nullptr;
  return client;
}

void SetAHSAFactory(AHSAFactory factory) {
  std::lock_guard<std::mutex> hold(g_factory_lock);
  g_factory = std::move(factory);
}

}  // namespace airhop
