#include "engine/crypto/default_key_setting.h"

#include <string>

#include "engine/crypto/cipher_key_store.h"
#include "engine/support/product_key.h"
#include "platform/registry/registry_key.h"

namespace airhop {

bool LoadDefaultCipherKey() {
  std::string text;
  const CRegistryKey key(platform::RegRoot::kLocalMachine, kEngineProductKey);
  if (key.ReadString(kDefaultCipherKeyValue, &text) != 1) return false;
  const bool ok = ConfigureDefaultCipherKey(text);
  WipeBytes(text.data(), text.size());
  return ok;
}

}  // namespace airhop
