/*
 * Finds a named section in a little-endian ELF image through a caller-supplied reader, and wraps
 * that for a regular file on disk. The public entry checks the identification bytes and hands off
 * by ELF class to Find. Find reads the file header, resolves extended section numbering and
 * locates the section-name string table. It then scans the section headers in index order and
 * stops at the first one whose name matches. Each offset and size is checked with InFile before it
 * is read, and out is cleared on entry and keeps bytes only on success.
 */
#include "platform/version/elf_section.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>

namespace airhop::platform {
namespace {

static_assert(std::endian::native == std::endian::little, "the reader takes little-endian fields as they are");

std::error_code Error(std::errc e) { return std::make_error_code(e); }

// The fields of a section header the search needs, whatever the class.
struct Section {
  std::uint32_t name = 0;
  std::uint32_t type = 0;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint32_t link = 0;
};

// Compares size with fileSize - offset only after checking offset, so offset + size never
// overflows: offset 10 with size 2^64-1 in a 100-byte file is rejected rather than wrapping around
// to 9.
bool InFile(std::uint64_t offset, std::uint64_t size, std::uint64_t fileSize) {
  return offset <= fileSize && size <= fileSize - offset;
}

template <typename Shdr>
bool ReadSection(const ElfReadAt& read, std::uint64_t at, Section& s) {
  Shdr h{};
  if (!read(at, &h, sizeof(h))) return false;
  s = {h.sh_name, h.sh_type, h.sh_offset, h.sh_size, h.sh_link};
  return true;
}

template <typename Ehdr, typename Shdr>
std::error_code Find(const ElfReadAt& read, std::uint64_t fileSize, std::string_view name, std::size_t maxSize,
                     std::vector<std::uint8_t>& out) {
  Ehdr eh{};
  if (fileSize < sizeof(eh) || !read(0, &eh, sizeof(eh))) return Error(std::errc::invalid_argument);
  // An e_shoff of 0 means there is no section header table, which is reported as no such section.
  if (eh.e_shoff == 0) return Error(std::errc::no_such_file_or_directory);
  // A smaller entry size would make each read run into the next entry; a larger one is allowed,
  // and its extra bytes are skipped.
  if (eh.e_shentsize < sizeof(Shdr)) return Error(std::errc::invalid_argument);

  auto header_at = [&](std::uint64_t index, Section& s) {
    const std::uint64_t at = eh.e_shoff + index * eh.e_shentsize;  // index < 2^32, entsize < 2^16
    return InFile(at, sizeof(Shdr), fileSize) && ReadSection<Shdr>(read, at, s);
  };

  // Extended numbering keeps the real count and string table index in section 0.
  std::uint64_t count = eh.e_shnum;
  std::uint64_t names_index = eh.e_shstrndx;
  if (count == 0 || names_index == SHN_XINDEX) {
    Section zero;
    if (!header_at(0, zero)) return Error(std::errc::invalid_argument);
    if (count == 0) count = zero.size;
    if (names_index == SHN_XINDEX) names_index = zero.link;
  }
  // Caps the count at the entries that fit between e_shoff and the end of the file, so a huge
  // count taken from section 0 cannot drive a long loop; dividing avoids multiplying count by the
  // entry size.
  if (eh.e_shoff > fileSize || count > (fileSize - eh.e_shoff) / eh.e_shentsize) return Error(std::errc::invalid_argument);
  if (names_index >= count) return Error(std::errc::invalid_argument);

  Section names;
  // The string table must have bytes in the file: an SHT_NOBITS section occupies none, and its
  // offset refers to nothing there.
  if (!header_at(names_index, names) || names.type == SHT_NOBITS || !InFile(names.offset, names.size, fileSize)) {
    return Error(std::errc::invalid_argument);
  }

  // One byte longer than the name, so a match also needs the NUL right after it: a search for
  // ".abc" does not match ".abcd".
  std::vector<char> candidate(name.size() + 1);
  // Section 0 is skipped: it is the null entry or holds the extended counts.
  for (std::uint64_t i = 1; i < count; ++i) {
    Section s;
    if (!header_at(i, s)) return Error(std::errc::invalid_argument);
    // The name must fit in the string table, NUL included.
    if (s.name >= names.size || names.size - s.name < candidate.size()) continue;
    if (!read(names.offset + s.name, candidate.data(), candidate.size())) return Error(std::errc::invalid_argument);
    if (candidate.back() != '\0' || std::string_view(candidate.data(), name.size()) != name) continue;

    // The first header with the name decides: if that section has no contents in the file, the
    // result is no such section, and later headers are not searched.
    if (s.type == SHT_NOBITS || s.type == SHT_NULL) return Error(std::errc::no_such_file_or_directory);
    if (!InFile(s.offset, s.size, fileSize)) return Error(std::errc::invalid_argument);
    if (s.size > maxSize) return Error(std::errc::file_too_large);
    // The cast cannot truncate, because the size was just checked to be at most maxSize.
    out.assign(static_cast<std::size_t>(s.size), 0);
    if (!out.empty() && !read(s.offset, out.data(), out.size())) {
      out.clear();
      return Error(std::errc::invalid_argument);
    }
    return {};
  }
  return Error(std::errc::no_such_file_or_directory);
}

}  // namespace

std::error_code ReadElfSection(const ElfReadAt& read, std::uint64_t fileSize, std::string_view name,
                               std::size_t maxSize, std::vector<std::uint8_t>& out) {
  out.clear();
  unsigned char ident[EI_NIDENT] = {};
  // Only the identification bytes are read at first, because the header's size depends on the
  // class they give.
  if (name.empty() || fileSize < EI_NIDENT || !read(0, ident, sizeof(ident))) return Error(std::errc::invalid_argument);
  if (std::memcmp(ident, ELFMAG, SELFMAG) != 0 || ident[EI_DATA] != ELFDATA2LSB) return Error(std::errc::invalid_argument);
  if (ident[EI_CLASS] == ELFCLASS64) return Find<Elf64_Ehdr, Elf64_Shdr>(read, fileSize, name, maxSize, out);
  if (ident[EI_CLASS] == ELFCLASS32) return Find<Elf32_Ehdr, Elf32_Shdr>(read, fileSize, name, maxSize, out);
  return Error(std::errc::invalid_argument);
}

std::error_code ReadElfSection(const std::filesystem::path& path, std::string_view name, std::size_t maxSize,
                               std::vector<std::uint8_t>& out) {
  out.clear();
  // O_CLOEXEC keeps the descriptor out of any program started by an exec before it is closed.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {errno, std::generic_category()};
  struct stat st {};
  std::error_code ec;
  if (::fstat(fd, &st) != 0) {
    ec = {errno, std::generic_category()};
  } else if (!S_ISREG(st.st_mode)) {
    // Only a regular file's st_size is a file size that can bound the reads, so directories,
    // devices and pipes are refused.
    ec = Error(std::errc::invalid_argument);
  } else {
    auto read = [fd](std::uint64_t offset, void* buffer, std::size_t size) {
      auto* bytes = static_cast<std::uint8_t*>(buffer);
      // Loops over short reads and retries on EINTR; a read that returns 0 bytes means the file
      // ended before the requested range, which is a failure.
      while (size > 0) {
        const ssize_t got = ::pread(fd, bytes, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        bytes += got;
        size -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
      }
      return true;
    };
    ec = ReadElfSection(read, static_cast<std::uint64_t>(st.st_size), name, maxSize, out);
  }
  ::close(fd);
  return ec;
}

}  // namespace airhop::platform
