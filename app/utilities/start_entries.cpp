/*
 * Finds how a named utility is started at log-in, so it can be started the same way again. The
 * machine's Run key is searched first, then the user's; only when neither matches are the
 * autostart folders searched, the user's folder before the machine's, each folder's .desktop files
 * in sorted path order. A Run value matches when its data contains the name, ignoring ASCII case;
 * an autostart file matches when the program of its Exec= line does. GetProcessPathFromStartUpPath
 * then strips quotes and keeps the find only if the program's FileDescription agrees with the
 * wanted description.
 */
#include "app/utilities/start_entries.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "app/utilities/start_entry_text.h"
#include "common/log/channel_writers.h"
#include "platform/core/sysroot.h"
#include "platform/core/text.h"
#include "platform/process/process_list.h"
#include "platform/registry/reg_key.h"

namespace airhop {

namespace {

namespace fs = std::filesystem;

// Caps the Run-key value enumeration, which otherwise ends at the first index EnumValue fails on.
constexpr std::size_t kMaxRunValues = 65535;
constexpr std::size_t kMaxRunData = 512;        // bytes of a value's data that are read
// Autostart files larger than 64 KiB are refused by ReadSmallFile as a whole, not cut short.
constexpr std::size_t kMaxAutostartFile = 64 * 1024;

// Folds only ASCII a-z; other bytes, including each byte of a multi-byte UTF-8 character, pass
// through unchanged.
std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// For example, "/opt/wn511t.exe -t" contains "WN511T.exe"; an empty needle is found in any text.
bool Contains(std::string_view haystack, std::string_view needle) {
  return Upper(haystack).find(Upper(needle)) != std::string::npos;
}

// The empty-path test runs first, so stat is never called with "". stat follows links, so a link
// to an existing file counts.
bool FileExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

// A value's data as text: UTF-16 for the text types, at most its first 512 bytes, up to a NUL.
std::string RunData(std::uint32_t type, std::vector<std::uint8_t> data) {
  // Any other value type gives empty text, which FindRunKeyEntry skips.
  if (type != platform::kRegSz && type != platform::kRegExpandSz) return {};
  if (data.size() > kMaxRunData) data.resize(kMaxRunData);
  // An odd trailing byte is dropped by the division: 7 bytes give 3 UTF-16 characters.
  std::u16string wide(data.size() / 2, u'\0');
  std::memcpy(wide.data(), data.data(), wide.size() * 2);
  // Text after the first NUL is ignored, so a terminated value and an unterminated one read alike.
  if (const std::size_t nul = wide.find(u'\0'); nul != std::u16string::npos) wide.resize(nul);
  return platform::Utf16ToUtf8(wide);
}

std::string StripQuotes(std::string text) {
  // "\"a b\"" gives "a b", a lone opening quote is removed ("\"a b" gives "a b"), and a closing
  // quote alone is kept.
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') return text.substr(1, text.size() - 2);
  if (!text.empty() && text.front() == '"') text.erase(0, 1);
  return text;
}

// The text of a small regular file, read without following a link.
bool ReadSmallFile(const fs::path& file, std::string* text) {
  // O_NOFOLLOW makes open fail when the last path component is a link; O_NONBLOCK keeps open from
  // waiting on a FIFO, which the S_ISREG check below then rejects.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  // The size is checked before the buffer is allocated, so an oversized file is never read.
  const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) <= kMaxAutostartFile;
  if (ok) {
    text->assign(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t done = 0;
    while (done < text->size()) {
      const ssize_t n = ::read(fd, text->data() + done, text->size() - done);
      // A read error or an early end of file stops the loop; the text is shrunk to the bytes read
      // and the call still succeeds.
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    text->resize(done);
  }
  ::close(fd);
  return ok;
}

}  // namespace

int FindRunKeyEntry(platform::RegRoot root, std::string_view name, std::string* path, std::string* parameters) {
  platform::RegKey run;
  if (run.Open(root, kRunKeyPath, platform::kKeyRead) != platform::kRegOk) return 0;
  std::string value_name;
  std::uint32_t type = 0;
  std::vector<std::uint8_t> data;
  // Values are taken in enumeration order and the first match wins, even if a later value also
  // contains the name.
  for (std::uint32_t i = 0; i < kMaxRunValues && run.EnumValue(i, &value_name, &type, &data) == platform::kRegOk; ++i) {
    const std::string text = RunData(type, data);
    if (text.empty() || !Contains(text, name)) continue;
    // FileExists decides where unquoted data is split; the outputs are written only for the
    // matching value.
    const RunKeyCommand command = SplitRunKeyData(text, FileExists);
    *path = command.program;
    *parameters = command.parameters;
    return 1;
  }
  return 0;
}

std::optional<std::vector<std::string>> ShortcutCommand(const fs::path& shortcut) {
  std::string text;
  if (!ReadSmallFile(shortcut, &text)) return std::nullopt;
  const std::optional<std::string> exec = DesktopEntryExec(text);
  if (!exec) return std::nullopt;
  return ParseDesktopExec(*exec);
}

// ParseDesktopExec never returns an empty vector or an empty first argument, so front() always
// names a program.
int ResolveShortcut(const fs::path& shortcut, std::string* target) {
  const std::optional<std::vector<std::string>> argv = ShortcutCommand(shortcut);
  if (!argv) return 0;
  *target = argv->front();
  return 1;
}

std::vector<fs::path> AutostartFolders() {
  std::vector<fs::path> folders;
  const fs::path user = platform::SysRoot::UserConfigDir();
  if (!user.empty()) folders.push_back(user / "autostart");
  folders.push_back(platform::SysRoot::Root() / "etc/xdg/autostart");
  return folders;
}

int GetProcessPathFromStartUpPath(std::string_view name, std::string_view description, std::string* path,
                                  std::string* parameters, std::string* shortcut) {
  std::string found_path, found_parameters, found_shortcut;
  // The || short-circuits: the user's Run key is read only when the machine's key gave no match.
  bool found = FindRunKeyEntry(platform::RegRoot::kLocalMachine, name, &found_path, &found_parameters) != 0 ||
               FindRunKeyEntry(platform::RegRoot::kCurrentUser, name, &found_path, &found_parameters) != 0;
  // A Run-key match turns the loop into one over an empty vector, so no folder is read.
  for (const fs::path& folder : found ? std::vector<fs::path>{} : AutostartFolders()) {
    std::error_code ec;
    std::vector<fs::path> files;
    // With the error_code form, a folder that is missing or cannot be opened yields no entries
    // instead of throwing.
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
      if (entry.path().extension() == ".desktop") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
      std::string target;
      if (ResolveShortcut(file, &target) == 0 || !Contains(target, name)) continue;
      found_path = target;
      // Parameters are cleared because the autostart file's Exec= line, not a split parameter
      // text, starts the program.
      found_parameters.clear();
      found_shortcut = file.string();
      found = true;
      break;
    }
    if (found) break;
  }
  if (!found) return 0;
  found_path = StripQuotes(found_path);
  // A program named without its folder is not looked for in the current one.
  const std::optional<std::string> own =
      fs::path(found_path).is_absolute() ? platform::FileDescriptionOf(found_path) : std::nullopt;
  if (own) {
    // A description mismatch ends the search with 0; no later Run value or autostart file is
    // tried.
    if (*own != description) return 0;
  } else {
    WriteManagerLog("Get File Description is error. Check File Description is NULL.");
    if (!description.empty()) return 0;
  }
  // Each output pointer may be null, and none is written unless the entry is accepted.
  if (path) *path = found_path;
  if (parameters) *parameters = found_parameters;
  if (shortcut) *shortcut = found_shortcut;
  return 1;
}

}  // namespace airhop
