// The transform of the session key before it becomes the cipher key: each of the four 16-bit
// little-endian words of the 8 key bytes goes through a shift-register scrambler that the engine and
// every projector share.
//
// Transform of one word w: T is the position of the highest set bit of the tap constant; the state
// s starts as w and the result as 0; for (w's low 12 bits + the step offset) steps, the result takes
// the state's output bit from the right and the state shifts left, taking in the parity of the low T
// bits of (s AND the feedback mask). The output is the result's low 16 bits.
#pragma once

#include <cstddef>
#include <cstdint>

namespace airhop {

class CKeyScrambler {
 public:
  // The fixed values of the system.
  static constexpr std::uint32_t kTap = 0x00010000;
  static constexpr std::uint32_t kFeedbackMask = 0x0000B400;
  static constexpr int kStepOffset = 17;
  static constexpr int kOutputBit = 16;

  virtual ~CKeyScrambler() = default;

  // 0, and the 8 transformed bytes in `out`; -1 (and nothing written) when length < 8.
  int scramble(const std::uint8_t* key, std::uint8_t* out, int length) const;
  static std::uint16_t Transform(std::uint16_t word);
};

}  // namespace airhop
