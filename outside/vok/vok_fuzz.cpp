// Feeds arbitrary bytes to the decoder: it must reject or decode them without reading or writing
// outside its buffers, and a decoded image must encode and decode back to the same pixels.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "outside/vok/vok.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return 0;
  int w = 0, h = 0, bpp = 0;
  if (VokvGetImageInfo(data, static_cast<int>(size), &w, &h, &bpp) == 0) return 0;
  const std::size_t need = static_cast<std::size_t>(w) * h * (bpp / 8);
  // A few bytes of copied rows can stand for a large image; large ones cost the fuzzer time
  // without reaching other code.
  if (need > (1u << 20)) return 0;
  std::vector<std::uint8_t> pixels(need);
  const int n = VokvDec(data, static_cast<int>(size), pixels.data(), static_cast<int>(pixels.size()));
  if (n == 0) return 0;
  std::vector<std::uint8_t> again(static_cast<std::size_t>(VOKV_MAX_ENCODED_SIZE(w, h, bpp)));
  const int len = VokvEnc(w, h, pixels.data(), again.data(), 0, bpp);
  std::vector<std::uint8_t> back(need);
  if (len == 0 || VokvDec(again.data(), len, back.data(), static_cast<int>(back.size())) != n ||
      std::memcmp(back.data(), pixels.data(), need) != 0) {
    __builtin_trap();
  }
  return 0;
}
