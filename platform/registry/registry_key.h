// CRegistryKey: one registry key named by its root and path, the way every program of the suite
// reads and writes its settings. It keeps no open key: each operation opens the key, does its work
// and closes it again, so an object may live long and be used from any thread.
//
// All operations return 1 for success and 0 for failure. Read operations create a missing key when
// the caller has the right to; writes open the key with read and write access only (never all
// access), which is what desktop users have on the product keys. No operation changes a key's
// security: keys keep the rights they were created with (see KeySecurity).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/reg_key.h"

namespace airhop {

class CRegistryKey {
 public:
  // Longest sub-key name that EnumSubKey returns, in characters.
  static constexpr std::size_t kMaxSubKeyName = 260;

  CRegistryKey(platform::RegRoot root, std::string path) : m_root(root), m_strPath(std::move(path)) {}

  // Reads a value of any type that holds at most 4 bytes; shorter data is zero-extended. A value
  // with no data, or with more than 4 bytes, fails (the caller then uses its default).
  int ReadDword(std::string_view name, std::uint32_t* out) const;
  // The same without creating the key: a missing key fails.
  int ReadDwordNoCreate(std::string_view name, std::uint32_t* out) const;
  int WriteDword(std::string_view name, std::uint32_t value) const;
  int WriteBinary(std::string_view name, const void* data, std::size_t size) const;
  // REG_SZ of (characters + 1) x 2 bytes: UTF-16 with its terminating NUL.
  int WriteString(std::string_view name, std::string_view text) const;
  // A value of any type and length read as UTF-16 text up to its first NUL.
  int ReadString(std::string_view name, std::string* out) const;
  // A text value that holds a secret (a configured key), kept in wiped memory all the way
  // (RegKey::QuerySecretText).
  int ReadSecretString(std::string_view name, platform::WipedBuffer* out) const;
  // A value of any type as its bytes (REG_BINARY records such as the update times).
  int ReadBinary(std::string_view name, std::vector<std::uint8_t>* out) const;
  int ValueExists(std::string_view name) const;
  // 1 when the key opens with read and write access.
  int KeyExists() const;
  // 1 when the value is gone afterwards, also when it never existed (the key is then not opened for
  // writing).
  int DeleteValue(std::string_view name) const;
  // The sub-key number `index` as "<path>\<name>"; 0 past the last one.
  int EnumSubKey(std::uint32_t index, std::string* path) const;
  // Deletes the sub-key `name` (a path below this key) with everything below it.
  int DeleteSubKey(std::string_view name) const;

  platform::RegRoot root() const { return m_root; }
  const std::string& path() const { return m_strPath; }

 private:
  int Read(std::string_view name, bool create, std::vector<std::uint8_t>* data) const;

  platform::RegRoot m_root;
  std::string m_strPath;
};

}  // namespace airhop
