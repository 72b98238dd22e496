// Test fixture: a minimal little-endian ELF64 image with one named section, whose header fields a
// test may spoil before taking the bytes.
#pragma once

#include <elf.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace airhop::platform::testing {

// The fields are public, so a test can change any header value between WithSection and Bytes;
// Bytes lays the image out from them as they stand then.
struct ElfImage {
  Elf64_Ehdr eh{};
  std::vector<Elf64_Shdr> sh;
  std::string names;
  std::string payload;
  std::uint64_t headers_at = 0;  // where Bytes() puts the section headers

  // Sections: 0 null, 1 the section names, 2 `name` holding `contents`.
  static ElfImage WithSection(std::string_view name, std::string_view contents) {
    ElfImage image;
    // The string table starts with the empty name at offset 0 and ".shstrtab" at 1, so the
    // requested name begins at offset 11; sections 1 and 2 below refer to these offsets.
    image.names = std::string("\0.shstrtab\0", 11) + std::string(name) + '\0';
    image.payload = std::string(contents);
    std::memcpy(image.eh.e_ident, ELFMAG, SELFMAG);
    image.eh.e_ident[EI_CLASS] = ELFCLASS64;
    image.eh.e_ident[EI_DATA] = ELFDATA2LSB;
    image.eh.e_ident[EI_VERSION] = EV_CURRENT;
    image.eh.e_type = ET_EXEC;
    image.eh.e_machine = EM_X86_64;
    image.eh.e_version = EV_CURRENT;
    image.eh.e_ehsize = sizeof(Elf64_Ehdr);
    image.eh.e_shentsize = sizeof(Elf64_Shdr);
    image.eh.e_shnum = 3;
    image.eh.e_shstrndx = 1;
    // Layout: the ELF header, then the names, then the contents, then the section header table.
    // With a three-letter name the names take 15 bytes, so 5 bytes of contents put the headers at
    // 64 + 15 + 5 = 84.
    const std::uint64_t names_at = sizeof(Elf64_Ehdr);
    const std::uint64_t payload_at = names_at + image.names.size();
    image.headers_at = payload_at + image.payload.size();
    image.eh.e_shoff = image.headers_at;
    image.sh.resize(3);
    image.sh[1] = {1, SHT_STRTAB, 0, 0, names_at, image.names.size(), 0, 0, 1, 0};
    image.sh[2] = {11, SHT_PROGBITS, SHF_ALLOC, 0, payload_at, image.payload.size(), 0, 0, 1, 0};
    return image;
  }

  std::vector<std::uint8_t> Bytes() const {
    std::vector<std::uint8_t> out(sizeof(eh));
    std::memcpy(out.data(), &eh, sizeof(eh));
    out.insert(out.end(), names.begin(), names.end());
    out.insert(out.end(), payload.begin(), payload.end());
    // Pads with zeros or cuts the data, so the table always starts at headers_at, even when a test
    // has spoiled e_shoff to point elsewhere.
    out.resize(headers_at);
    for (const Elf64_Shdr& h : sh) {
      const auto* p = reinterpret_cast<const std::uint8_t*>(&h);
      out.insert(out.end(), p, p + sizeof(h));
    }
    return out;
  }
};

}  // namespace airhop::platform::testing
