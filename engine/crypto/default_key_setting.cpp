#include "engine/crypto/default_key_setting.h"

#include "engine/crypto/cipher_key_store.h"
#include "engine/support/product_key.h"
#include "platform/registry/registry_key.h"

namespace airhop {

bool LoadDefaultCipherKey() {
  // Read through the registry's secret path: no copy of the key is left in freed memory.
  platform::WipedBuffer text;
  const CRegistryKey key(platform::RegRoot::kLocalMachine, kEngineProductKey);
  if (key.ReadSecretString(kDefaultCipherKeyValue, &text) != 1) return false;
  return ConfigureDefaultCipherKey(text.view());
}

}  // namespace airhop
