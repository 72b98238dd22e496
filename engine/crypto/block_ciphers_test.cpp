/*
 * Checks the block ciphers against published AES and DES vectors, the store's rules for filling
 * and clearing keys, and the refusal of partial blocks and missing keys. Tests that use the store
 * derive from KeyStoreTest, which releases the keys before and after each test, because the store
 * is one object shared by the whole process.
 */
#include "engine/crypto/block_ciphers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/crypto/cipher_key_store.h"

namespace airhop {
namespace {

// Reads pairs of hex digits. An odd trailing digit is dropped.
std::vector<std::uint8_t> Hex(const std::string& hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

class KeyStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { ReleaseCipherKeys(); }
  void TearDown() override { ReleaseCipherKeys(); }
};

TEST(BlockCiphers, AesMatchesPublishedVectorsForEveryKeySize) {
  struct Case {
    const char* key;
    const char* cipher;
  };
  // FIPS-197 appendix C: plaintext 00112233445566778899aabbccddeeff.
  const Case cases[] = {
      {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "8ea2b7ca516745bfeafc49904b496089"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const auto key = Hex(c.key);
    auto block = Hex("00112233445566778899aabbccddeeff");
    // Encrypting and then decrypting with the same key checks both directions of the key-size
    // switch for 16, 24 and 32 bytes.
    ASSERT_TRUE(AesEcbEncrypt(key.data(), key.size(), block.data(), block.size()));
    EXPECT_EQ(block, Hex(c.cipher));
    ASSERT_TRUE(AesEcbDecrypt(key.data(), key.size(), block.data(), block.size()));
    EXPECT_EQ(block, Hex("00112233445566778899aabbccddeeff"));
  }
  auto block = Hex("00112233445566778899aabbccddeeff");
  // A 20-byte key matches none of the three AES sizes, so encryption refuses it.
  const auto key20 = Hex("000102030405060708090a0b0c0d0e0f10111213");
  EXPECT_FALSE(AesEcbEncrypt(key20.data(), key20.size(), block.data(), block.size()));
}

TEST(BlockCiphers, DesTakesKeyBytesWithMirroredBitOrder) {
  // The standard vector (key 133457799bbcdff1, plaintext 0123456789abcdef) passes through when the
  // key is handed over with each byte's bits mirrored.
  const auto standard = Hex("133457799bbcdff1");
  std::uint8_t mirrored[8];
  MirrorDesKeyBits(standard.data(), mirrored);
  EXPECT_EQ(mirrored[0], 0xC8);  // 00010011 -> 11001000
  auto block = Hex("0123456789abcdef");
  // DesEcb mirrors the bytes again, which gives back the standard key, so the standard cipher
  // block must come out.
  ASSERT_TRUE(DesEcbEncrypt(mirrored, block.data(), block.size()));
  EXPECT_EQ(block, Hex("85e813540f0ab405"));
  ASSERT_TRUE(DesEcbDecrypt(mirrored, block.data(), block.size()));
  EXPECT_EQ(block, Hex("0123456789abcdef"));

  // A weak key (all zero) still encrypts, as the projector expects.
  const std::uint8_t zero[8] = {};
  auto z = Hex("0000000000000000");
  ASSERT_TRUE(DesEcbEncrypt(zero, z.data(), z.size()));
  EXPECT_EQ(z, Hex("8ca64de9c1b123a7"));
}

TEST_F(KeyStoreTest, BufferFunctionsRefusePartialBlocksAndMissingKeys) {
  // Twelve bytes are one DES block plus four bytes. This buffer fails first for lack of a key and
  // then, once a key is set, for the partial block.
  std::vector<std::uint8_t> buf(12, 0x42);
  EXPECT_FALSE(DesEncryptBuffer(buf.data(), buf.size()));  // no key yet
  const std::uint8_t key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // An 8-byte key also makes the AES key the same eight bytes twice, so the store now holds a
  // usable key for both ciphers.
  SetCipherKey(key, 8);
  EXPECT_FALSE(DesEncryptBuffer(buf.data(), buf.size()));
  EXPECT_EQ(buf, std::vector<std::uint8_t>(12, 0x42));
  // Twenty-four bytes are 16 plus 8, which is not a whole number of AES blocks, so AES refuses
  // them and the bytes stay 0x42.
  std::vector<std::uint8_t> aes(24, 0x42);
  EXPECT_FALSE(AesEncryptBuffer(aes.data(), aes.size()));
  EXPECT_EQ(aes, std::vector<std::uint8_t>(24, 0x42));

  // ECB: two equal blocks give two equal cipher blocks, and decryption restores them.
  std::vector<std::uint8_t> two(16, 0x42);
  ASSERT_TRUE(DesEncryptBuffer(two.data(), two.size()));
  EXPECT_TRUE(std::equal(two.begin(), two.begin() + 8, two.begin() + 8));
  EXPECT_NE(two, std::vector<std::uint8_t>(16, 0x42));
  // Decryption with the same store key restores the two blocks, so the DES key copied per call is
  // the same each time.
  ASSERT_TRUE(DesDecryptBuffer(two.data(), two.size()));
  EXPECT_EQ(two, std::vector<std::uint8_t>(16, 0x42));
}

TEST_F(KeyStoreTest, SetCipherKeyFillsDesAndBothAesHalves) {
  const std::uint8_t k[8] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'};
  SetCipherKey(k, 8);
  CipherKeys keys;
  CopyCipherKeys(keys);
  EXPECT_TRUE(keys.usable);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(keys.des), 8), "ABCDEFGH");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(keys.aes), 16), "ABCDEFGHABCDEFGH");

  struct Case {
    int length;
    std::string des;
    std::string aes;
  };
  // A shorter key zero-fills the DES key but only overwrites the start of each AES half; a negative
  // length counts as 0 and a longer one as 8.
  const Case cases[] = {
      {3, std::string("xyz\0\0\0\0\0", 8), "xyzDEFGHxyzDEFGH"},
      {-5, std::string(8, '\0'), "ABCDEFGHABCDEFGH"},
      {12, "xyzwvuts", "xyzwvutsxyzwvuts"},
  };
  const std::uint8_t other[12] = {'x', 'y', 'z', 'w', 'v', 'u', 't', 's', '1', '2', '3', '4'};
  CipherKeys now;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    SetCipherKey(k, 8);
    // Each case starts again from ABCDEFGH so that leftover AES bytes show. Length 3 writes xyz
    // over each half, -5 clamps to 0 and only zeroes DES, and 12 clamps to 8.
    SetCipherKey(other, c.length);
    CopyCipherKeys(now);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(now.des), 8), c.des);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(now.aes), 16), c.aes);
  }
  // Before the clear this leaves DES as xyz plus five zeros and AES as xyzDEFGH twice.
  SetCipherKey(k, 8);
  SetCipherKey(other, 3);

  // Only the DES bytes are zeroed. The AES key and the usable flag are unchanged.
  DesClearKey();
  CopyCipherKeys(now);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(now.des), 8), std::string(8, '\0'));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(now.aes), 16), "xyzDEFGHxyzDEFGH");
}

TEST_F(KeyStoreTest, DefaultKeyComesOnlyFromAValidSettingAndReleaseWipesIt) {
  EXPECT_FALSE(HasCipherKey());
  // The empty string, "short", "ninechars" and "has space" (nine characters) all fail the length
  // check. Only the tab case has eight characters, and it fails the 0x21..0x7E range.
  for (const char* bad : {"", "short", "ninechars", "has space", "tab\there"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ConfigureDefaultCipherKey(bad));
    EXPECT_FALSE(HasCipherKey());
  }
  // All eight characters lie in the printable range, so the text becomes the DES key and, written
  // twice, the AES key.
  ASSERT_TRUE(ConfigureDefaultCipherKey("K3y!5678"));
  CipherKeys keys;
  CopyCipherKeys(keys);
  EXPECT_TRUE(keys.usable);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(keys.des), 8), "K3y!5678");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(keys.aes), 16), "K3y!5678K3y!5678");

  // Release zeroes both keys and clears the flag, so the next copy is unusable and all zeros.
  ReleaseCipherKeys();
  CipherKeys after;
  CopyCipherKeys(after);
  EXPECT_FALSE(after.usable);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(after.aes), 16), std::string(16, '\0'));
}

}  // namespace
}  // namespace airhop
