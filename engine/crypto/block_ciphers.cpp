/*
 * Runs single DES and AES in ECB mode in place over whole buffers through Nettle, with either a
 * caller's key or a copy of the key store's keys. Every public function passes the work to DesEcb
 * or AesEcb. These check the length first, build the key schedule in a local context, process
 * every block and wipe that context before they return. No cipher state is kept from one call to
 * the next.
 */
#include "engine/crypto/block_ciphers.h"

#include <nettle/aes.h>
#include <nettle/des.h>

#include "engine/crypto/cipher_key_store.h"

namespace airhop {
namespace {

// Reverses the bit order in three swaps: the nibbles, then the bit pairs, then the neighbouring
// bits. For example 0x13 becomes 0x31, then 0xC4, then 0xC8.
std::uint8_t ReverseBits(std::uint8_t b) {
  b = static_cast<std::uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
  b = static_cast<std::uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
  return static_cast<std::uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

bool DesEcb(const std::uint8_t key[8], std::uint8_t* buffer, std::size_t length, bool encrypt) {
  // Checked before anything is written, so a partial block leaves the buffer as it was.
  if (length % kDesBlockSize != 0) return false;
  std::uint8_t mirrored[8];
  // Mirroring is applied on every call, so a caller that passes an already mirrored key gets the
  // standard key back, because mirroring twice restores each byte.
  MirrorDesKeyBits(key, mirrored);
  des_ctx ctx;
  // A weak key is still a key: the projector uses whatever the session key scrambles to.
  des_set_key(&ctx, mirrored);
  if (length > 0) {
    if (encrypt) {
      des_encrypt(&ctx, length, buffer, buffer);
    } else {
      des_decrypt(&ctx, length, buffer, buffer);
    }
  }
  // The mirrored key copy and the round keys are both zeroed before returning.
  WipeBytes(mirrored, sizeof mirrored);
  WipeBytes(&ctx, sizeof ctx);
  return true;
}

bool AesEcb(const std::uint8_t* key, std::size_t keySize, std::uint8_t* buffer, std::size_t length, bool encrypt) {
  if (length % kAesBlockSize != 0 || key == nullptr) return false;
  bool ok = true;
  // The key size selects the AES variant. Any other size reaches default and leaves the buffer
  // untouched. Decryption sets up Nettle's separate decrypt key schedule.
  switch (keySize) {
    case AES128_KEY_SIZE: {
      aes128_ctx ctx;
      encrypt ? aes128_set_encrypt_key(&ctx, key) : aes128_set_decrypt_key(&ctx, key);
      encrypt ? aes128_encrypt(&ctx, length, buffer, buffer) : aes128_decrypt(&ctx, length, buffer, buffer);
      WipeBytes(&ctx, sizeof ctx);
      break;
    }
    case AES192_KEY_SIZE: {
      aes192_ctx ctx;
      encrypt ? aes192_set_encrypt_key(&ctx, key) : aes192_set_decrypt_key(&ctx, key);
      encrypt ? aes192_encrypt(&ctx, length, buffer, buffer) : aes192_decrypt(&ctx, length, buffer, buffer);
      WipeBytes(&ctx, sizeof ctx);
      break;
    }
    case AES256_KEY_SIZE: {
      aes256_ctx ctx;
      encrypt ? aes256_set_encrypt_key(&ctx, key) : aes256_set_decrypt_key(&ctx, key);
      encrypt ? aes256_encrypt(&ctx, length, buffer, buffer) : aes256_decrypt(&ctx, length, buffer, buffer);
      WipeBytes(&ctx, sizeof ctx);
      break;
    }
    default:
      ok = false;
  }
  return ok;
}

}  // namespace

void MirrorDesKeyBits(const std::uint8_t key[8], std::uint8_t out[8]) {
  for (int i = 0; i < 8; ++i) out[i] = ReverseBits(key[i]);
}

bool DesEcbEncrypt(const std::uint8_t key[8], std::uint8_t* buffer, std::size_t length) {
  return DesEcb(key, buffer, length, true);
}
bool DesEcbDecrypt(const std::uint8_t key[8], std::uint8_t* buffer, std::size_t length) {
  return DesEcb(key, buffer, length, false);
}
bool AesEcbEncrypt(const std::uint8_t* key, std::size_t keySize, std::uint8_t* buffer, std::size_t length) {
  return AesEcb(key, keySize, buffer, length, true);
}
bool AesEcbDecrypt(const std::uint8_t* key, std::size_t keySize, std::uint8_t* buffer, std::size_t length) {
  return AesEcb(key, keySize, buffer, length, false);
}

bool DesEncryptBuffer(std::uint8_t* buffer, std::size_t length) {
  CipherKeys keys;
  CopyCipherKeys(keys);
  // Short-circuits, so with no key in the store the buffer is never touched. The copied keys are
  // wiped when `keys` leaves scope.
  return keys.usable && DesEcbEncrypt(keys.des, buffer, length);
}

bool DesDecryptBuffer(std::uint8_t* buffer, std::size_t length) {
  CipherKeys keys;
  CopyCipherKeys(keys);
  return keys.usable && DesEcbDecrypt(keys.des, buffer, length);
}

bool AesEncryptBuffer(std::uint8_t* buffer, std::size_t length) {
  CipherKeys keys;
  CopyCipherKeys(keys);
  return keys.usable && AesEcbEncrypt(keys.aes, sizeof keys.aes, buffer, length);
}

}  // namespace airhop
