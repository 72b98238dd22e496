/*
 * Keeps the DES and AES keys for the whole process in one static object that is built on first use
 * and guarded by a mutex. Setters write under the lock, and CopyCipherKeys gives each caller its
 * own copy, so encryption never reads the keys while they change. Release, DesClearKey and both
 * destructors zero the key bytes through explicit_bzero.
 */
#include "engine/crypto/cipher_key_store.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string.h>

namespace airhop {
namespace {

struct KeyStore {
  std::mutex lock;
  std::uint8_t des[kDesKeySize] = {};
  std::uint8_t aes[kAesKeySize] = {};
  bool has_key = false;

  ~KeyStore() {
    WipeBytes(des, sizeof des);
    WipeBytes(aes, sizeof aes);
  }
};

// A function-local static is built on its first call and destroyed at exit, where its destructor
// wipes the keys.
KeyStore& Store() {
  static KeyStore store;
  return store;
}

}  // namespace

void WipeBytes(void* data, std::size_t size) { explicit_bzero(data, size); }

CipherKeys::~CipherKeys() {
  WipeBytes(des, sizeof des);
  WipeBytes(aes, sizeof aes);
}

bool SetCipherKey(const std::uint8_t* key, int length) {
  // A null key counts as length 0. std::clamp maps -5 to 0 and 12 to 8.
  const std::size_t n = key == nullptr ? 0 : static_cast<std::size_t>(std::clamp(length, 0, 8));
  KeyStore& s = Store();
  std::lock_guard guard(s.lock);
  // Only the DES key is zeroed first. Each AES half keeps its bytes beyond the first n, so a
  // 3-byte key over ABCDEFGH leaves xyzDEFGH in each half.
  std::memset(s.des, 0, sizeof s.des);
  if (n > 0) {
    std::memcpy(s.des, key, n);
    std::memcpy(s.aes, key, n);
    std::memcpy(s.aes + kDesKeySize, key, n);
  }
  // Set even when n is 0, so a null or empty key still marks the store as holding a key.
  s.has_key = true;
  return true;
}

void DesClearKey() {
  KeyStore& s = Store();
  std::lock_guard guard(s.lock);
  WipeBytes(s.des, sizeof s.des);
}

bool ConfigureDefaultCipherKey(std::string_view text) {
  if (text.size() != kDesKeySize) return false;
  // Both checks run before the lock is taken, so refused text leaves the store exactly as it was.
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x21 && c <= 0x7E; })) return false;
  KeyStore& s = Store();
  std::lock_guard guard(s.lock);
  std::memcpy(s.des, text.data(), kDesKeySize);
  std::memcpy(s.aes, text.data(), kDesKeySize);
  std::memcpy(s.aes + kDesKeySize, text.data(), kDesKeySize);
  s.has_key = true;
  return true;
}

bool HasCipherKey() {
  KeyStore& s = Store();
  std::lock_guard guard(s.lock);
  return s.has_key;
}

void ReleaseCipherKeys() {
  KeyStore& s = Store();
  std::lock_guard guard(s.lock);
  WipeBytes(s.des, sizeof s.des);
  WipeBytes(s.aes, sizeof s.aes);
  s.has_key = false;
}

void CopyCipherKeys(CipherKeys& out) {
  KeyStore& s = Store();
  std::lock_guard guard(s.lock);
  std::memcpy(out.des, s.des, sizeof out.des);
  std::memcpy(out.aes, s.aes, sizeof out.aes);
  out.usable = s.has_key;
}

}  // namespace airhop
