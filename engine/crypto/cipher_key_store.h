// The engine's process-wide cipher key store: one 8-byte DES key and one 16-byte AES-128 key.
//
// `PCON_AddProjector` sets the key from the scrambled session key; the picture and audio threads only
// read it, each frame copying the key into its own storage. There is no key compiled into the engine:
// a default key exists only when the user configured one (8 printable characters; the AES default is
// the DES default written twice). Without a session key and without a configured default the store
// holds no usable key and encryption is refused. Keys are wiped when the engine releases them and
// never logged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace airhop {

constexpr std::size_t kDesKeySize = 8;
constexpr std::size_t kAesKeySize = 16;

// A copy of the store taken for one encryption; wiped when it goes out of scope.
struct CipherKeys {
  std::uint8_t des[kDesKeySize] = {};
  std::uint8_t aes[kAesKeySize] = {};
  bool usable = false;

  CipherKeys() = default;
  CipherKeys(const CipherKeys&) = delete;
  CipherKeys& operator=(const CipherKeys&) = delete;
  ~CipherKeys();
};

// Clamps `length` to 0..8 (a negative length counts as 0); the DES key becomes 8 zero bytes with the
// first `length` key bytes over them, and the same bytes go over the start of each AES half (the
// rest of each half keeps its value). An 8-byte key K makes the DES key K and the AES key K K.
// Marks the store as holding a session key. Returns true.
bool SetCipherKey(const std::uint8_t* key, int length);

// Sets the DES key to zeros (the AES key and the key state are unchanged).
void DesClearKey();

// Configures the default key from the setting: exactly 8 printable ASCII characters (0x21..0x7E).
// Anything else is refused and leaves the store unchanged. A session key set earlier is replaced.
bool ConfigureDefaultCipherKey(std::string_view text);

// True when a session key was set or a default key configured since the last release.
bool HasCipherKey();

// Wipes both keys and forgets any default: the state of a fresh engine.
void ReleaseCipherKeys();

// Copies the store into `out` (out.usable mirrors HasCipherKey()).
void CopyCipherKeys(CipherKeys& out);

// Overwrites `size` bytes at `data` with zeros in a way the compiler keeps.
void WipeBytes(void* data, std::size_t size);

}  // namespace airhop
