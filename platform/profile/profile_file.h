// Profile (INI) files read the way GetPrivateProfileStringW and GetPrivateProfileIntW read them.
//
// Encoding: UTF-16LE when the file starts with its byte-order mark FF FE, else UTF-8 (a UTF-8 mark is
// skipped); a malformed sequence becomes U+FFFD. Lines end at CR, LF or both. A line "[name]" starts a
// section, a line beginning with ';' is a comment, any other line "key=value" (or a bare "key") is a
// key of the section above it. Section and key names are trimmed and compare without case; the first
// section of a name and the first key of a name in it win. Values are trimmed of blanks and lose one
// pair of enclosing quotes ('...' or "..."). Text comes back as UTF-8.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace airhop::platform {

class ProfileFile {
 public:
  // Larger files are not read (they are no profile file of ours).
  static constexpr std::size_t kMaxFileSize = 4 * 1024 * 1024;

  ProfileFile() = default;

  // Reads a regular file; nothing when it is missing, not a regular file, too large or unreadable.
  static std::optional<ProfileFile> Load(const std::filesystem::path& file);
  // Parses the bytes of a file.
  static ProfileFile Parse(std::string_view bytes);

  // The value of `key` in `section`; nothing when either is missing.
  std::optional<std::string> Get(std::string_view section, std::string_view key) const;
  // GetPrivateProfileStringW with a default.
  std::string GetString(std::string_view section, std::string_view key, std::string_view fallback) const;
  // GetPrivateProfileIntW: the value's leading decimal integer (optional sign; 0 without digits;
  // saturated at the int range); `fallback` when the key is missing.
  int GetInt(std::string_view section, std::string_view key, int fallback) const;

 private:
  struct Key {
    std::string name;
    std::string value;
  };
  struct Section {
    std::string name;
    std::vector<Key> keys;
  };
  std::vector<Section> sections_;
};

// Decodes a profile file's bytes to UTF-8 by the rules above (byte-order mark, U+FFFD).
std::string DecodeProfileText(std::string_view bytes);

}  // namespace airhop::platform
