/*
 * Builds three desktop menu entries, two applications started from the installation folder and a
 * link to the help's start page, and writes each through a temporary file renamed over the entry.
 * DesktopEntryValue cleans the translated names, and Quoted and FileUrl turn paths into an Exec=
 * argument and a file URL. WriteEntry adds each written file to the install record once.
 * CreateMenuEntries tries all three files even after one fails.
 */
#include "setup/engine/menu_entries.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/core/sysroot.h"
#include "platform/net/unique_fd.h"
#include "setup/engine/install_paths.h"

namespace airhop::setup {

namespace {

// An Exec= argument in double quotes, with the characters the desktop entry rules ask to escape.
std::string Quoted(const std::string& path) {
  std::string out = "\"";
  for (char c : path) {
    // Each of these four characters gets two backslashes before it, so /a$b becomes "/a\\$b";
    // spaces pass as they are because the quotes hold the argument together.
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += "\\\\";
    out += c;
  }
  return out + "\"";
}

// Every byte other than ASCII letters, digits and / - _ . ~ becomes %XX in upper-case hex: a
// space, 0x20, gives nibbles 2 and 0, so "%20"; each byte of a UTF-8 character is encoded on its
// own.
std::string FileUrl(const std::string& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : path) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

bool WriteEntry(const std::filesystem::path& file, const std::string& text, InstallRecord* made) {
  const std::filesystem::path temporary = file.string() + ".new";
  ::unlink(temporary.c_str());
  // O_EXCL with O_NOFOLLOW makes the open fail rather than write through a file or link that
  // appeared at the temporary name after the unlink.
  platform::net::UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd.valid()) return false;
  // The mode is set again because the umask may have narrowed 0644 at open; a short write counts
  // as failure.
  if (::fchmod(fd.get(), 0644) != 0 || ::write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    ::unlink(temporary.c_str());
    return false;
  }
  if (::rename(temporary.c_str(), file.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  // Recorded only after the rename, and only once, so a second run leaves one record item per
  // entry.
  if (!made->Contains(InstallRecord::Kind::kFile, file.string())) made->Add(InstallRecord::Kind::kFile, file.string());
  return true;
}

}  // namespace

std::string DesktopEntryValue(std::string_view text) {
  std::string out;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    // Example: a tab, A\B and a newline become " A\\B ", trimmed to "A\\B"; bytes from 0x80 up are
    // kept, so UTF-8 names pass.
    if (u < 0x20 || u == 0x7F) {
      out += ' ';
    } else if (c == '\\') {
      out += "\\\\";
    } else {
      out += c;
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  while (!out.empty() && out.front() == ' ') out.erase(out.begin());
  return out.empty() ? std::string("Airhop Connection") : out;
}

int CreateMenuEntries(const std::filesystem::path& install_folder, const std::string& main_name,
                      const std::string& settings_name, const std::string& help_name, InstallRecord* made) {
  const std::filesystem::path folder = InstallPaths::ApplicationsDir();
  if (!platform::SysRoot::EnsureDir(folder, 0755)) return 0;
  const std::string install = install_folder.string();
  const auto application = [&](const std::string& name, const char* program) {
    return "[Desktop Entry]\nType=Application\nVersion=1.0\nName=" + DesktopEntryValue(name) +
           "\nExec=" + Quoted((install_folder / program).string()) + "\nPath=" + install +
           "\nTerminal=false\nCategories=Network;\n";
  };
  const std::string help = "[Desktop Entry]\nType=Link\nVersion=1.0\nName=" + DesktopEntryValue(help_name) +
                           "\nURL=" + FileUrl((install_folder / kHelpFolder / kHelpStartPage).string()) + "\n";
  bool ok = WriteEntry(folder / kMainEntryFile, application(main_name, kMainProgram), made);
  // The write comes before `&& ok`, so a failed earlier entry does not stop the later ones from
  // being written.
  ok = WriteEntry(folder / kSettingsEntryFile, application(settings_name, kSettingsProgram), made) && ok;
  ok = WriteEntry(folder / kHelpEntryFile, help, made) && ok;
  return ok ? 1 : 0;
}

}  // namespace airhop::setup
