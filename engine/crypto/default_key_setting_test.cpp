/*
 * Checks, inside a temporary system root and starting from a released store, that
 * LoadDefaultCipherKey yields a key only from a valid configured value.
 */
#include "engine/crypto/default_key_setting.h"

#include <gtest/gtest.h>

#include "engine/crypto/cipher_key_store.h"
#include "engine/support/product_key.h"
#include "platform/registry/registry_key.h"
#include "tests/support/temp_sysroot.h"

namespace airhop {
namespace {

TEST(DefaultKeySetting, OnlyAValidConfiguredValueGivesADefaultKey) {
  testing::TempSysRoot root;
  ReleaseCipherKeys();
  EXPECT_FALSE(LoadDefaultCipherKey());  // nothing configured: no key, nothing built in
  EXPECT_FALSE(HasCipherKey());

  const CRegistryKey product(platform::RegRoot::kLocalMachine, kEngineProductKey);
  // Five characters fail the length check, so no key is set.
  ASSERT_EQ(product.WriteString(kDefaultCipherKeyValue, "short"), 1);
  EXPECT_FALSE(LoadDefaultCipherKey());
  EXPECT_FALSE(HasCipherKey());

  ASSERT_EQ(product.WriteString(kDefaultCipherKeyValue, "Pr0j#Key"), 1);
  ASSERT_TRUE(LoadDefaultCipherKey());
  CipherKeys keys;
  CopyCipherKeys(keys);
  EXPECT_TRUE(keys.usable);
  // The accepted eight characters fill the AES key twice over.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(keys.aes), 16), "Pr0j#KeyPr0j#Key");
  ReleaseCipherKeys();
}

}  // namespace
}  // namespace airhop
