/*
 * Checks that CKeyScrambler reproduces the peer's cipher keys for four 8-character session keys,
 * and that a length under 8 is rejected with the output left untouched.
 */
#include "engine/crypto/key_scrambler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace airhop {
namespace {

// Two lowercase hex digits per byte, high nibble first, so 8 bytes give a 16-character string.
std::string Hex(const std::uint8_t* p, std::size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

// Expected keys from the projector peer's own scrambler (tests/peer), an independent implementation.
TEST(KeyScramblerTest, MatchesTheProjectorsTransform) {
  struct Case {
    const char* session;
    const char* cipher;
  };
  // Equal input words give equal output words, so the all-same-digit sessions expect one 16-bit
  // value repeated four times.
  for (const Case& c : {Case{"12345678", "9acbfe12e3bcddf3"}, Case{"00000000", "772c772c772c772c"},
                        Case{"99999999", "43c043c043c043c0"}, Case{"31415926", "394fcb9bd423a7f0"}}) {
    std::uint8_t out[8] = {};
    // The string's 8 characters are the key bytes; its terminator lies past the length passed.
    EXPECT_EQ(CKeyScrambler().scramble(reinterpret_cast<const std::uint8_t*>(c.session), out, 8), 0);
    EXPECT_EQ(Hex(out, 8), c.cipher) << c.session;
  }
}

TEST(KeyScramblerTest, ShortKeyFailsAndWritesNothing) {
  const std::uint8_t key[8] = {'1', '2', '3', '4', '5', '6', '7', '8'};
  std::uint8_t out[8];
  // 0xEE fills the output so that any write made by the failing call would show up below.
  std::memset(out, 0xEE, sizeof out);
  EXPECT_EQ(CKeyScrambler().scramble(key, out, 7), -1);
  for (std::uint8_t b : out) EXPECT_EQ(b, 0xEE);
}

}  // namespace
}  // namespace airhop
