/*
 * Each CRegistryKey method opens a fresh RegKey on m_root and m_strPath for one operation and
 * reduces the RegResult to 1 or 0, so the reason for a failure is not passed on. The value reads
 * share Read, which like most other methods creates the key when it is missing; ReadDwordNoCreate,
 * ValueExists, KeyExists and EnumSubKey only open it. Writes create the key with read and write
 * access. Strings pass through RegSzFromUtf8 and Utf8FromRegSz, while secrets bypass Read so that
 * their bytes stay in wiped buffers.
 */
#include "platform/registry/registry_key.h"

#include "platform/registry/value_file.h"

namespace airhop {

using platform::kKeyRead;
using platform::kKeyReadWrite;
using platform::kRegOk;
using platform::RegKey;

int CRegistryKey::Read(std::string_view name, bool create, std::vector<std::uint8_t>* data) const {
  RegKey key;
  // Even when creating, the handle asks only for read access, as a query needs no more.
  const auto opened = create ? key.Create(m_root, m_strPath, kKeyRead) : key.Open(m_root, m_strPath, kKeyRead);
  if (opened != kRegOk) return 0;
  return key.QueryValue(name, nullptr, data) == kRegOk ? 1 : 0;
}

// Assembles 1 to 4 bytes, low byte first: {0x05, 0x01} gives 0x105, 261; empty or longer data
// gives 0 and leaves *out unchanged.
static int ToDword(const std::vector<std::uint8_t>& data, std::uint32_t* out) {
  if (data.empty() || data.size() > 4) return 0;
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < data.size(); ++i) value |= static_cast<std::uint32_t>(data[i]) << (8 * i);
  *out = value;
  return 1;
}

int CRegistryKey::ReadDword(std::string_view name, std::uint32_t* out) const {
  std::vector<std::uint8_t> data;
  if (out == nullptr || !Read(name, true, &data)) return 0;
  return ToDword(data, out);
}

int CRegistryKey::ReadDwordNoCreate(std::string_view name, std::uint32_t* out) const {
  std::vector<std::uint8_t> data;
  if (out == nullptr || !Read(name, false, &data)) return 0;
  return ToDword(data, out);
}

int CRegistryKey::ReadString(std::string_view name, std::string* out) const {
  std::vector<std::uint8_t> data;
  if (out == nullptr || !Read(name, true, &data)) return 0;
  *out = platform::Utf8FromRegSz(data);
  return 1;
}

int CRegistryKey::ReadSecretString(std::string_view name, platform::WipedBuffer* out) const {
  RegKey key;
  if (out == nullptr || key.Create(m_root, m_strPath, kKeyRead) != kRegOk) return 0;
  return key.QuerySecretText(name, out) == kRegOk ? 1 : 0;
}

int CRegistryKey::ReadBinary(std::string_view name, std::vector<std::uint8_t>* out) const {
  if (out == nullptr) return 0;
  return Read(name, true, out);
}

int CRegistryKey::WriteDword(std::string_view name, std::uint32_t value) const {
  // Low byte first, so 0x01020304 is stored as 04 03 02 01, the order ToDword reads back.
  const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                 static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
  RegKey key;
  if (key.Create(m_root, m_strPath, kKeyReadWrite) != kRegOk) return 0;
  return key.SetValue(name, platform::kRegDword, bytes, sizeof bytes) == kRegOk ? 1 : 0;
}

int CRegistryKey::WriteBinary(std::string_view name, const void* data, std::size_t size) const {
  RegKey key;
  if (key.Create(m_root, m_strPath, kKeyReadWrite) != kRegOk) return 0;
  return key.SetValue(name, platform::kRegBinary, data, size) == kRegOk ? 1 : 0;
}

int CRegistryKey::WriteString(std::string_view name, std::string_view text) const {
  const std::vector<std::uint8_t> data = platform::RegSzFromUtf8(text);
  RegKey key;
  if (key.Create(m_root, m_strPath, kKeyReadWrite) != kRegOk) return 0;
  return key.SetValue(name, platform::kRegSz, data.data(), data.size()) == kRegOk ? 1 : 0;
}

int CRegistryKey::ValueExists(std::string_view name) const {
  RegKey key;
  if (key.Open(m_root, m_strPath, kKeyRead) != kRegOk) return 0;
  return key.QueryValue(name, nullptr, nullptr) == kRegOk ? 1 : 0;
}

int CRegistryKey::KeyExists() const {
  RegKey key;
  // Asks for read and write access, so a key the caller may only read reports 0.
  return key.Open(m_root, m_strPath, kKeyReadWrite) == kRegOk ? 1 : 0;
}

int CRegistryKey::DeleteValue(std::string_view name) const {
  // A missing value counts as deleted; kRegFileNotFound is accepted too, for a value that
  // disappears between this check and the delete.
  if (!ValueExists(name)) return 1;
  RegKey key;
  if (key.Open(m_root, m_strPath, kKeyReadWrite) != kRegOk) return 0;
  const auto result = key.DeleteValue(name);
  return result == kRegOk || result == platform::kRegFileNotFound ? 1 : 0;
}

int CRegistryKey::EnumSubKey(std::uint32_t index, std::string* path) const {
  RegKey key;
  std::string name;
  if (path == nullptr || key.Open(m_root, m_strPath, kKeyRead) != kRegOk) return 0;
  // A name longer than kMaxSubKeyName gives 0, just as the end of the enumeration does.
  if (key.EnumKey(index, &name) != kRegOk || name.size() > kMaxSubKeyName) return 0;
  *path = m_strPath + "\\" + name;
  return 1;
}

int CRegistryKey::DeleteSubKey(std::string_view name) const {
  RegKey key;
  if (key.Open(m_root, m_strPath, kKeyReadWrite) != kRegOk) return 0;
  // Uses DeleteTree, so everything below the named sub-key goes too, unlike RegKey::DeleteSubKey.
  return key.DeleteTree(name) == kRegOk ? 1 : 0;
}

}  // namespace airhop
