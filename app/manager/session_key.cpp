/*
 * Fills the key with eight decimal digits from getrandom. Bytes of 250 and above are dropped so
 * that each digit is equally likely, and the scratch pool is wiped, as are the digits on failure.
 */
#include "app/manager/session_key.h"

#include <string.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdint>

namespace airhop {

bool SessionKey::Draw() {
  Wipe();
  std::size_t filled = 0;
  std::uint8_t pool[32];
  while (filled < kSize) {
    const ssize_t got = ::getrandom(pool, sizeof(pool), 0);
    if (got < 0) {
      // Interrupted reads retry.
      if (errno == EINTR) continue;
      explicit_bzero(pool, sizeof(pool));
      Wipe();
      return false;
    }
    // Bytes of 250 and above would make the low digits more likely: drawn again.
    for (ssize_t i = 0; i < got && filled < kSize; ++i) {
      if (pool[i] < 250) digits_[filled++] = static_cast<char>('0' + pool[i] % 10);
    }
  }
  explicit_bzero(pool, sizeof(pool));
  set_ = true;
  return true;
}

void SessionKey::Wipe() {
  explicit_bzero(digits_, sizeof(digits_));
  set_ = false;
}

}  // namespace airhop
