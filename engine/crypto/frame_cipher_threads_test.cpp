// The picture thread and the audio thread encrypt at the same time from the one key store: neither
// may see the other's cipher state, and the store may be re-keyed between sessions meanwhile.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine/crypto/block_ciphers.h"
#include "engine/crypto/cipher_key_store.h"
#include "engine/crypto/frame_cipher.h"

namespace airhop {
namespace {

TEST(FrameCipherThreads, ConcurrentFramesDecryptWithTheirOwnCipher) {
  const std::uint8_t key[8] = {9, 8, 7, 6, 5, 4, 3, 2};
  SetCipherKey(key, 8);
  std::uint8_t aes[16];
  std::copy(key, key + 8, aes);
  std::copy(key, key + 8, aes + 8);
  std::atomic<int> failures{0};
  auto worker = [&](FrameCipher cipher, std::size_t length) {
    std::vector<std::uint8_t> plain(length);
    for (std::size_t i = 0; i < length; ++i) plain[i] = static_cast<std::uint8_t>(i ^ length);
    for (int round = 0; round < 300; ++round) {
      std::vector<std::uint8_t> buf = plain;
      buf.resize(length + kAesFrameRoom);
      const std::size_t n = EncryptFrame(buf.data(), length, buf.size(), cipher);
      buf.resize(n);
      const bool ok = cipher == FrameCipher::kAes128 ? AesEcbDecrypt(aes, 16, buf.data(), n) : DesEcbDecrypt(key, buf.data(), n);
      const std::size_t b = FrameCipherBlockSize(cipher);
      if (!ok || n != EncryptedFrameSize(length, cipher) || !std::equal(plain.begin(), plain.end(), buf.begin() + b)) ++failures;
    }
  };
  std::thread picture(worker, FrameCipher::kAes128, 4099);
  std::thread audio(worker, FrameCipher::kDes, 1763);
  // Another session's projector being added with the same key while both run.
  for (int i = 0; i < 100; ++i) SetCipherKey(key, 8);
  picture.join();
  audio.join();
  EXPECT_EQ(failures.load(), 0);
  ReleaseCipherKeys();
}

}  // namespace
}  // namespace airhop
