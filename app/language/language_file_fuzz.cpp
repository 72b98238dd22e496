// The language file reader: any bytes as "language.ini", read as the profile reader and the table read
// it. Every text stays within its 1023 units and is valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/language/language_table.h"
#include "platform/core/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto profile = airhop::platform::ProfileFile::Parse(bytes);
  airhop::CLanguageTable table;
  if (!table.LoadFromProfile(profile)) table.LoadDefaultTable();
  for (int n = 0; n <= airhop::CLanguageTable::kMaxNumber; ++n) {
    const std::string text = table.Text(n);
    const std::u16string units = airhop::platform::Utf8ToUtf16(text);
    if (units.size() > airhop::CLanguageTable::kMaxTextLength) std::abort();
    if (airhop::platform::Utf16ToUtf8(units) != text) std::abort();  // no malformed sequence survived
  }
  if (table.charset() != 0 && table.charset() != 128 && table.charset() != 129 && table.charset() != 134) std::abort();
  return 0;
}
