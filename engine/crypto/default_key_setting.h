// Where the configured default cipher key lives: the string value "CryptDefaultKey" of the product
// key (HKLM), 8 printable characters. The engine ships no value; without one, a projector added with
// encryption but without a session key is refused.
#pragma once

namespace airhop {

inline constexpr char kDefaultCipherKeyValue[] = "CryptDefaultKey";

// Reads the setting into the key store (ConfigureDefaultCipherKey). False when the value is missing
// or not a valid key; the store is then left as it was. The value is never logged.
bool LoadDefaultCipherKey();

}  // namespace airhop
