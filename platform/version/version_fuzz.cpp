// Feeds arbitrary bytes to the ELF section reader and the record parser, as a file on disk would.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/version/elf_section.h"
#include "platform/version/version_block.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace airhop::platform;
  auto read = [data, size](std::uint64_t offset, void* out, std::size_t n) {
    if (offset > size || n > size - offset) return false;
    std::memcpy(out, data + offset, n);
    return true;
  };
  std::vector<std::uint8_t> section;
  if (!ReadElfSection(read, size, kVersionSection, kMaxVersionRecord, section)) {
    if (auto block = VersionBlock::Parse(section)) block->QueryString(u"\\StringFileInfo\\040904b0\\FileDescription");
  }
  if (auto block = VersionBlock::Parse({data, size})) block->QueryString(u"\\StringFileInfo\\040904b0\\Comments");
  return 0;
}
