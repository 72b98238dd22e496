/*
 * Loads one file's version block and reads its strings through the block's first translation. Load
 * frees any earlier block before reading. translation_ points into block_, so Free clears the
 * pointer along with the block. GetString builds the "\StringFileInfo\<language><codepage>\<name>"
 * query and copies the value into a fixed-size buffer.
 */
#include "common/log/file_version_info.h"

#include <algorithm>
#include <cstdio>

#include "platform/core/text.h"

namespace airhop {

int CFileVersionInfo::Load(const std::filesystem::path& path) {
  // Freeing first means a failed load never leaves the previous block in place.
  Free();
  block_ = platform::VersionBlock::Read(path);
  if (!block_ || block_->Translations().empty()) {
    Free();
    return 0;
  }
  // Points into block_; valid only until block_ is reset.
  translation_ = &block_->Translations().front();
  return 1;
}

int CFileVersionInfo::GetString(std::u16string_view name, std::span<char16_t, kStringBuffer> buffer) const {
  // The buffer is emptied first, so every failure also leaves an empty string.
  buffer[0] = u'\0';
  if (!block_ || translation_ == nullptr) return 0;
  char table[16];
  // Language and code page become eight hex digits, e.g. 0411 and 03a4 give "041103a4".
  std::snprintf(table, sizeof(table), "%04x%04x", translation_->language, translation_->codePage);
  const std::u16string query = u"\\StringFileInfo\\" + platform::Utf8ToUtf16(table) + u"\\" + std::u16string(name);
  const std::u16string* value = block_->QueryString(query);
  if (value == nullptr) return 0;
  // A value longer than the buffer is cut, never written past it.
  const std::size_t length = std::min(value->size(), buffer.size() - 1);
  std::copy_n(value->begin(), length, buffer.begin());
  buffer[length] = u'\0';
  return 1;
}

void CFileVersionInfo::Free() {
  translation_ = nullptr;
  block_.reset();
}

}  // namespace airhop
