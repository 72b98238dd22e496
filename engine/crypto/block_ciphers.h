// Single DES and AES in ECB mode over whole buffers, with the key store's keys.
//
// The block primitives are Nettle's; what is ours is the key handling. The DES key's bits are mirrored
// within each byte before use (key bit i of a byte takes the place of standard bit 7 - i), the key
// convention of RFB's VNC authentication, which the projectors share; data blocks keep the standard
// bit and byte order. Round keys are derived on every call into storage of the call's own and wiped
// afterwards, so the picture thread and the audio thread never share cipher state.
#pragma once

#include <cstddef>
#include <cstdint>

namespace airhop {

constexpr std::size_t kDesBlockSize = 8;
constexpr std::size_t kAesBlockSize = 16;

// Mirrors the bit order of each of the 8 key bytes into `out`.
void MirrorDesKeyBits(const std::uint8_t key[8], std::uint8_t out[8]);

// In-place ECB with an explicit key. `length` must be a multiple of the block size, else false and
// the buffer is untouched. AES keys of 16, 24 or 32 bytes are accepted; any other size fails.
bool DesEcbEncrypt(const std::uint8_t key[8], std::uint8_t* buffer, std::size_t length);
bool DesEcbDecrypt(const std::uint8_t key[8], std::uint8_t* buffer, std::size_t length);
bool AesEcbEncrypt(const std::uint8_t* key, std::size_t keySize, std::uint8_t* buffer, std::size_t length);
bool AesEcbDecrypt(const std::uint8_t* key, std::size_t keySize, std::uint8_t* buffer, std::size_t length);

// The same with the key store's DES or AES-128 key; false also when the store holds no key.
bool DesEncryptBuffer(std::uint8_t* buffer, std::size_t length);
bool DesDecryptBuffer(std::uint8_t* buffer, std::size_t length);
bool AesEncryptBuffer(std::uint8_t* buffer, std::size_t length);

}  // namespace airhop
