/*
 * Maps the engine's mode numbers to a frame cipher and encrypts a frame in place. EncryptFrame
 * first checks the cipher, the length, the room and the key, and only then writes to the buffer.
 * It shifts the data one block forward, writes the length block and the zero padding, and encrypts
 * the whole run with its own copy of the store's keys.
 */
#include "engine/crypto/frame_cipher.h"

#include <cstring>
#include <limits>

#include "common/log/log_channels.h"
#include "engine/crypto/block_ciphers.h"
#include "engine/crypto/cipher_key_store.h"

namespace airhop {

FrameCipher FrameCipherForMode(int cryptMode) {
  if (cryptMode == 0) return FrameCipher::kNone;
  // Only mode 2 selects AES. Modes 1, 3 or -3 all select DES.
  return cryptMode == 2 ? FrameCipher::kAes128 : FrameCipher::kDes;
}

std::size_t FrameCipherBlockSize(FrameCipher cipher) {
  switch (cipher) {
    case FrameCipher::kDes:
      return kDesBlockSize;
    case FrameCipher::kAes128:
      return kAesBlockSize;
    case FrameCipher::kNone:
      break;
  }
  return 0;
}

std::size_t EncryptedFrameSize(std::size_t plainLength, FrameCipher cipher) {
  const std::size_t b = FrameCipherBlockSize(cipher);
  if (b == 0) return 0;
  // One length block plus the data rounded up to whole blocks. With DES, 17 bytes give 8 + 24 =
  // 32, and 0 bytes give just the 8-byte length block.
  return b + (plainLength + b - 1) / b * b;
}

std::size_t EncryptFrame(std::uint8_t* buffer, std::size_t plainLength, std::size_t capacity, FrameCipher cipher) {
  const std::size_t b = FrameCipherBlockSize(cipher);
  if (b == 0 || buffer == nullptr) return 0;
  // A larger length would not fit the 32-bit length field.
  if (plainLength > std::numeric_limits<std::uint32_t>::max()) return 0;
  const std::size_t total = EncryptedFrameSize(plainLength, cipher);
  if (capacity < total) return 0;

  CipherKeys keys;
  CopyCipherKeys(keys);
  if (!keys.usable) return 0;
  auto encrypt = [&](std::uint8_t* p, std::size_t n) {
    return cipher == FrameCipher::kAes128 ? AesEcbEncrypt(keys.aes, sizeof keys.aes, p, n)
                                          : DesEcbEncrypt(keys.des, p, n);
  };
  logs::RvcGlobal().Print(cipher == FrameCipher::kAes128 ? "AESによる暗号化" : "DESによる暗号化");

  // Shift the frame one block forward, then fill the length block and the padding in front of and
  // behind it; the whole run from the start is then whole blocks.
  std::memmove(buffer + b, buffer, plainLength);
  // Clears the whole first block, so its bytes after the length are zeros.
  std::memset(buffer, 0, b);
  const auto len = static_cast<std::uint32_t>(plainLength);
  // Written big-endian, so 300 bytes become 00 00 01 2C.
  buffer[0] = static_cast<std::uint8_t>(len >> 24);
  buffer[1] = static_cast<std::uint8_t>(len >> 16);
  buffer[2] = static_cast<std::uint8_t>(len >> 8);
  buffer[3] = static_cast<std::uint8_t>(len);
  // Zeroes from the end of the data up to total. With DES and 17 bytes this pads 7 bytes.
  std::memset(buffer + b + plainLength, 0, total - b - plainLength);
  encrypt(buffer, total);
  return total;
}

}  // namespace airhop
