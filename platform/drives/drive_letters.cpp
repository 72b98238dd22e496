/*
 * Reads, parses, formats and rewrites the kept-letters file, and provides the checked file reader
 * that the drive map also uses. ReadKeptLetters goes through ReadTrustedFile and then
 * ParseKeptLetters. WriteKeptLetters formats the text with FormatKeptLetters and writes nothing
 * when the file already holds that text; otherwise it writes a sibling ".new" file and renames it
 * over the target. Mount points are written with EncodeMountEscapes and read back with the drive
 * map's DecodeMountEscapes.
 */
#include "platform/drives/drive_letters.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "platform/drives/drive_map.h"

namespace airhop::platform {

namespace fs = std::filesystem;

std::optional<std::string> ReadTrustedFile(const fs::path& file) {
  // O_NOFOLLOW refuses a symbolic link and O_NONBLOCK keeps open from waiting on a FIFO; fstat on
  // the open descriptor checks the same file that is then read.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  const bool trusted = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_uid == 0 || st.st_uid == ::getuid()) &&
                       (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 && st.st_size <= 64 * 1024;
  std::string text;
  if (trusted) {
    // Sized from fstat and filled by one read: a short read keeps only what was read, and an error
    // leaves empty text.
    text.resize(static_cast<std::size_t>(st.st_size));
    const ssize_t n = ::read(fd, text.data(), text.size());
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  }
  ::close(fd);
  if (!trusted) return std::nullopt;
  return text;
}

std::string EncodeMountEscapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\\') {
      char escaped[5];
      // Each escaped byte becomes a backslash and three octal digits, so a blank gives \040; the
      // buffer holds those four characters and the terminator.
      std::snprintf(escaped, sizeof escaped, "\\%03o", static_cast<unsigned>(static_cast<unsigned char>(c)));
      out += escaped;
    } else {
      out += c;
    }
  }
  return out;
}

std::vector<KeptLetter> ParseKeptLetters(std::string_view text) {
  std::vector<KeptLetter> letters;
  while (!text.empty()) {
    // A last line with no newline ends at the end of the text.
    const std::size_t end = std::min(text.find('\n'), text.size());
    const std::string line(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
    char letter = 0;
    unsigned major = 0, minor = 0;
    int root_at = 0;
    // %n records where the root starts after the blanks; a line with fewer than three fields, or
    // with nothing after them, is skipped. For example, "E 8:17 /media/x" gives E, 8, 17 and the
    // offset of /media/x.
    if (std::sscanf(line.c_str(), "%c %u:%u %n", &letter, &major, &minor, &root_at) != 3 || root_at == 0) continue;
    if (letter < 'D' || letter > 'Z') continue;
    const std::string root = DecodeMountEscapes(std::string_view(line).substr(static_cast<std::size_t>(root_at)));
    if (root.empty() || root.front() != '/') continue;
    bool taken = false;
    for (const KeptLetter& k : letters) taken = taken || k.letter == letter;
    // Only the first line for a letter counts; later lines with the same letter are dropped.
    if (!taken) letters.push_back({letter, ::makedev(major, minor), fs::path(root)});
  }
  return letters;
}

std::string FormatKeptLetters(const std::vector<KeptLetter>& letters) {
  std::string text;
  for (const KeptLetter& k : letters) {
    // Letter, major:minor and the escaped root, in the layout ParseKeptLetters reads back.
    text += std::string(1, k.letter) + " " + std::to_string(::major(k.device)) + ":" + std::to_string(::minor(k.device)) +
            " " + EncodeMountEscapes(k.root.string()) + "\n";
  }
  return text;
}

std::vector<KeptLetter> ReadKeptLetters(const fs::path& file) {
  const std::optional<std::string> text = ReadTrustedFile(file);
  return text ? ParseKeptLetters(*text) : std::vector<KeptLetter>{};
}

bool WriteKeptLetters(const fs::path& file, const std::vector<KeptLetter>& letters) {
  const std::string text = FormatKeptLetters(letters);
  // Equal text skips the write; a missing or untrusted file gives no text, compares unequal, and
  // is replaced.
  if (ReadTrustedFile(file) == text) return true;
  const fs::path temporary = file.string() + ".new";
  ::unlink(temporary.c_str());
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // fchmod sets 0644 whatever the umask is; the whole text must go out in one write.
  bool ok = ::fchmod(fd, 0644) == 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // close is checked too, since a write error can show up there; close runs in every case.
  ok = ::close(fd) == 0 && ok;
  // rename replaces the file in one step, so a reader sees either the old text or the new text,
  // never part of one.
  if (ok && ::rename(temporary.c_str(), file.c_str()) == 0) return true;
  ::unlink(temporary.c_str());
  return false;
}

}  // namespace airhop::platform
