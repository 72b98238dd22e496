/*
 * Checks frame encryption by decrypting with the engine's own primitives and, separately, with a
 * Python receiver that uses the cryptography package. The fixture puts kKey in the store before
 * each test and releases it afterwards, so the DES key is kKey and the AES key is kKey twice.
 */
#include "engine/crypto/frame_cipher.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "engine/crypto/block_ciphers.h"
#include "engine/crypto/cipher_key_store.h"
#include "tests/support/temp_sysroot.h"

namespace airhop {
namespace {

constexpr std::uint8_t kKey[8] = {0x31, 0x9A, 0x07, 0xC4, 0x55, 0xE2, 0x10, 0x7F};

class FrameCipherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ReleaseCipherKeys();
    SetCipherKey(kKey, 8);
  }
  void TearDown() override { ReleaseCipherKeys(); }
};

// Fills the buffer with varying bytes, so shifted or misplaced data shows up after decryption.
std::vector<std::uint8_t> Plain(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return v;
}

// Decrypts with our own primitives and checks the framing: length block, data, zero padding.
std::vector<std::uint8_t> Unframe(std::vector<std::uint8_t> frame, FrameCipher cipher) {
  // Builds the AES key the way SetCipherKey does from an 8-byte key: the key twice.
  std::uint8_t aes[16];
  std::copy(kKey, kKey + 8, aes);
  std::copy(kKey, kKey + 8, aes + 8);
  const bool ok = cipher == FrameCipher::kAes128 ? AesEcbDecrypt(aes, 16, frame.data(), frame.size())
                                                 : DesEcbDecrypt(kKey, frame.data(), frame.size());
  EXPECT_TRUE(ok);
  const std::size_t b = FrameCipherBlockSize(cipher);
  // Reads the big-endian length from the first four bytes. The rest of block 0 and everything
  // after the data must then be zeros.
  const std::size_t len = std::size_t(frame[0]) << 24 | frame[1] << 16 | frame[2] << 8 | frame[3];
  for (std::size_t i = 4; i < b; ++i) EXPECT_EQ(frame[i], 0) << "length block byte " << i;
  for (std::size_t i = b + len; i < frame.size(); ++i) EXPECT_EQ(frame[i], 0) << "padding byte " << i;
  return {frame.begin() + b, frame.begin() + b + len};
}

TEST_F(FrameCipherTest, EncryptedLengthsFollowTheFraming) {
  struct Case {
    FrameCipher cipher;
    std::size_t plain;
    std::size_t encrypted;
  };
  // Expected sizes follow B + ceil(L / B) x B. DES 17 gives 8 + 24 = 32, AES 4095 gives 16 + 4096
  // = 4112, DES 100 gives 8 + 104 = 112, and AES 0 gives only the length block.
  const Case cases[] = {
      {FrameCipher::kDes, 0, 8},      {FrameCipher::kAes128, 0, 16},  {FrameCipher::kAes128, 16, 32},
      {FrameCipher::kDes, 17, 32},    {FrameCipher::kDes, 8, 16},     {FrameCipher::kAes128, 1, 32},
      {FrameCipher::kAes128, 4095, 4112}, {FrameCipher::kDes, 100, 112},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plain);
    const auto plain = Plain(c.plain);
    // Adds the senders' room after the data, filled with 0xEE, so any padding left unzeroed would
    // show up in Unframe.
    std::vector<std::uint8_t> buf(c.plain + (c.cipher == FrameCipher::kAes128 ? kAesFrameRoom : kDesFrameRoom), 0xEE);
    std::copy(plain.begin(), plain.end(), buf.begin());
    const std::size_t n = EncryptFrame(buf.data(), c.plain, buf.size(), c.cipher);
    ASSERT_EQ(n, c.encrypted);
    EXPECT_EQ(n, EncryptedFrameSize(c.plain, c.cipher));
    // Trimmed to the encrypted size before decrypting, since the rest of the room is not part of
    // the frame.
    buf.resize(n);
    EXPECT_EQ(Unframe(buf, c.cipher), plain);
  }
}

TEST_F(FrameCipherTest, LastPartialBlockIsZeroPaddedAndEqualBlocksRepeat) {
  // 17 bytes with DES: blocks 1 and 2 are equal plain blocks, block 3 holds one byte and seven zeros.
  std::vector<std::uint8_t> buf(17 + kDesFrameRoom, 0xAA);
  // Plain bytes 0-7 and 8-15 are equal, so under ECB frame blocks 1 and 2 must also be equal.
  std::fill(buf.begin(), buf.begin() + 16, 0x5C);
  buf[16] = 0x77;
  ASSERT_EQ(EncryptFrame(buf.data(), 17, buf.size(), FrameCipher::kDes), 32u);
  EXPECT_TRUE(std::equal(buf.begin() + 8, buf.begin() + 16, buf.begin() + 16));
  std::uint8_t last[8] = {0x77, 0, 0, 0, 0, 0, 0, 0};
  // Encrypting 0x77 and seven zeros on their own must reproduce the last frame block, which shows
  // that the padding is zeros.
  ASSERT_TRUE(DesEcbEncrypt(kKey, last, 8));
  EXPECT_TRUE(std::equal(last, last + 8, buf.begin() + 24));
}

TEST_F(FrameCipherTest, RefusesWithoutKeyRoomOrCipher) {
  const auto plain = Plain(40);
  auto buf = plain;
  buf.resize(40 + kAesFrameRoom);
  auto untouched = buf;
  // Forty bytes under AES need 16 + 3 x 16 = 64, so a capacity of 63 fails.
  EXPECT_EQ(EncryptFrame(buf.data(), 40, 63, FrameCipher::kAes128), 0u);  // needs 16 + 48
  EXPECT_EQ(EncryptFrame(buf.data(), 40, buf.size(), FrameCipher::kNone), 0u);
  ReleaseCipherKeys();
  EXPECT_EQ(EncryptFrame(buf.data(), 40, buf.size(), FrameCipher::kAes128), 0u);
  // None of the three refusals changed a byte.
  EXPECT_EQ(buf, untouched);
  EXPECT_EQ(FrameCipherForMode(0), FrameCipher::kNone);
  EXPECT_EQ(FrameCipherForMode(2), FrameCipher::kAes128);
  // Any mode other than 0 and 2, negative ones included, gives DES.
  EXPECT_EQ(FrameCipherForMode(1), FrameCipher::kDes);
  EXPECT_EQ(FrameCipherForMode(-3), FrameCipher::kDes);
}

// A second implementation of the receiving side, in Python with the cryptography package: it
// mirrors the DES key bits itself, decrypts and unframes. Agreement with it checks the key order,
// the block order and the framing independently of our primitives.
TEST_F(FrameCipherTest, IndependentReceiverRecoversTheFrame) {
  airhop::testing::TempSysRoot root;
  const std::string script = R"PY(
import sys, warnings
warnings.filterwarnings("ignore")
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
mode, key, path = sys.argv[1], bytes.fromhex(sys.argv[2]), sys.argv[3]
data = open(path, "rb").read()
if mode == "des":
    key = bytes(int(f"{b:08b}"[::-1], 2) for b in key)
    algo, bs = algorithms.TripleDES(key), 8
else:
    algo, bs = algorithms.AES(key + key), 16
assert len(data) % bs == 0
d = Cipher(algo, modes.ECB()).decryptor()
plain = d.update(data) + d.finalize()
n = int.from_bytes(plain[:4], "big")
assert plain[4:bs] == bytes(bs - 4) and len(plain) == bs + (n + bs - 1) // bs * bs
assert plain[bs + n:] == bytes(len(plain) - bs - n)
sys.stdout.write(plain[bs:bs + n].hex())
)PY";
  const auto py = root.path() / "receiver.py";
  // The script reverses each key byte's bits as text. It runs TripleDES with one 8-byte key, which
  // repeats that key in all three stages and so works as single DES.
  std::ofstream(py) << script;
  std::string key_hex;
  char tmp[3];
  // The key is passed as hex on the command line.
  for (std::uint8_t b : kKey) {
    std::snprintf(tmp, sizeof tmp, "%02x", b);
    key_hex += tmp;
  }
  for (FrameCipher cipher : {FrameCipher::kDes, FrameCipher::kAes128}) {
    for (std::size_t len : {std::size_t(0), std::size_t(5), std::size_t(64), std::size_t(1001)}) {
      const bool des = cipher == FrameCipher::kDes;
      SCOPED_TRACE(std::string(des ? "des " : "aes ") + std::to_string(len));
      const auto plain = Plain(len);
      auto buf = plain;
      // The AES room is the larger of the two, so it serves both ciphers.
      buf.resize(len + kAesFrameRoom);
      const std::size_t n = EncryptFrame(buf.data(), len, buf.size(), cipher);
      ASSERT_GT(n, 0u);
      const auto frame = root.path() / "frame.bin";
      std::ofstream(frame, std::ios::binary).write(reinterpret_cast<const char*>(buf.data()), static_cast<std::streamsize>(n));
      // The receiver takes the mode, the key in hex and the path of the frame file.
      const std::string cmd = "/usr/bin/python3 " + py.string() + (des ? " des " : " aes ") + key_hex + " " + frame.string();
      FILE* p = popen(cmd.c_str(), "r");
      ASSERT_NE(p, nullptr);
      std::string out;
      char chunk[4096];
      while (std::size_t got = std::fread(chunk, 1, sizeof chunk, p)) out.append(chunk, got);
      // A failed assertion in the script ends it with a non-zero status, which pclose returns.
      ASSERT_EQ(pclose(p), 0);
      std::string expect;
      for (std::uint8_t b : plain) {
        std::snprintf(tmp, sizeof tmp, "%02x", b);
        expect += tmp;
      }
      // The lengths 0, 5, 64 and 1001 cover an empty frame, a partial block and whole blocks. With
      // DES, 1001 bytes become 8 + 1008 = 1016.
      EXPECT_EQ(out, expect);
    }
  }
}

}  // namespace
}  // namespace airhop
