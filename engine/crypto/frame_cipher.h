// Frame encryption of image and audio frames: a length block, then the frame in ECB blocks.
//
// Frame of L plain bytes with block size B (8 DES, 16 AES-128):
//   block 0:  L as an unsigned 32-bit big-endian number, then B - 4 zero bytes, encrypted
//   then:     the L bytes, zero-padded to whole blocks, encrypted block by block
// Encrypted length: B + ceil(L / B) x B. The receiver decrypts every block, reads L from the first
// four bytes and drops the padding. No IV, no chaining: equal plain blocks give equal cipher blocks.
#pragma once

#include <cstddef>
#include <cstdint>

namespace airhop {

enum class FrameCipher { kNone, kDes, kAes128 };

// The engine's mode numbers: 0 no encryption, 2 AES-128, any other value DES.
FrameCipher FrameCipherForMode(int cryptMode);

// Room that the senders add to a frame's copy before encrypting it in place.
constexpr std::size_t kDesFrameRoom = 108;
constexpr std::size_t kAesFrameRoom = 116;

std::size_t FrameCipherBlockSize(FrameCipher cipher);  // 8, 16, or 0 for kNone

// B + ceil(L / B) x B, or 0 for kNone.
std::size_t EncryptedFrameSize(std::size_t plainLength, FrameCipher cipher);

// Encrypts the `plainLength` bytes at `buffer` in place with the key store's key and returns the
// encrypted length. Returns 0 and leaves the buffer untouched when the cipher is kNone, the store
// holds no key, the length does not fit its 32-bit field, or `capacity` is below the encrypted size.
std::size_t EncryptFrame(std::uint8_t* buffer, std::size_t plainLength, std::size_t capacity, FrameCipher cipher);

}  // namespace airhop
