/*
 * Creates the parent key and then the product key, applies the product keys' rights to each, and
 * stops at the first failure.
 */
#include "app/settings/product_keys.h"

namespace airhop {

platform::RegResult CreateProductKeys() {
  for (const char* path : {kProductParentKeyPath, kProductKeyPath}) {
    platform::RegKey key;
    platform::RegResult result = key.Create(platform::RegRoot::kLocalMachine, path, platform::kKeyAllAccess,
                                            platform::KeySecurity::kProductKey);
    if (result == platform::kRegOk) result = key.ApplySecurity(platform::KeySecurity::kProductKey);
    if (result != platform::kRegOk) return result;
  }
  return platform::kRegOk;
}

}  // namespace airhop
