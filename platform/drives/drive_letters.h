// The letters volumes keep while they stay mounted. Letters from the mount table would otherwise
// follow mount order: a volume mounted, or unmounted, ahead of another would move it, and a program
// that holds "E:" would find another volume there or none.
//
// The service (root) writes what it gave to the file run/airhop/letters below the system root after
// each reading of the mount table; every process that builds the map from the mount table reads it,
// so they all give a volume the same letter. One volume a line, known by its device number and
// mount point (escaped as the mount table escapes it):
//     E 8:17 /media/alice/TARVO_PJ_AH
// The file counts only when nobody but root or the caller could have written it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace airhop::platform {

struct KeptLetter {
  char letter = 0;          // 'D' to 'Z'
  std::uint64_t device = 0;  // makedev(major, minor)
  std::filesystem::path root;
  bool operator==(const KeptLetter&) const = default;
};

std::vector<KeptLetter> ParseKeptLetters(std::string_view text);
std::string FormatKeptLetters(const std::vector<KeptLetter>& letters);

// The file's letters; none when it is missing or cannot be trusted.
std::vector<KeptLetter> ReadKeptLetters(const std::filesystem::path& file);
// Replaces the file (atomically) when its letters differ; false when it cannot be written.
bool WriteKeptLetters(const std::filesystem::path& file, const std::vector<KeptLetter>& letters);

// A small regular file's text, read without following a link or waiting on a FIFO, when it is
// root's or the caller's and nobody else may write it; nothing otherwise.
std::optional<std::string> ReadTrustedFile(const std::filesystem::path& file);

// The mount table's escapes (\040 for a blank, \011, \012, \134) put in where they are needed.
std::string EncodeMountEscapes(std::string_view text);

}  // namespace airhop::platform
