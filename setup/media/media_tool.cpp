// Build-time helper for the installer's medium and the key's application folder: the manifests that
// travel with the cabinets, the 4-byte version files and the English language file.
//
//   airhop_media_tool manifest <folder> <output> [<excluded name>...]
//   airhop_media_tool dword <value> <output>
//   airhop_media_tool language <output>
//
// A manifest lists every regular file below the folder (names with '/', sorted), mode 0755 for a file
// its owner may run and 0644 for any other; a link or any other kind of entry fails the build, so
// nothing the cabinet would not carry faithfully reaches it.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/language/builtin_texts.h"
#include "platform/cabinet/manifest.h"

namespace fs = std::filesystem;

namespace {

bool ReadWhole(const fs::path& file, std::string* out) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  *out = std::move(text).str();
  return static_cast<bool>(in) || in.eof();
}

bool WriteWhole(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
  out.close();
  return static_cast<bool>(out);
}

int MakeManifest(const fs::path& folder, const fs::path& output, const std::set<std::string>& excluded) {
  airhop::platform::Manifest manifest;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().lexically_relative(folder).generic_string();
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) {
      std::cerr << it->path() << ": cannot stat\n";
      return 1;
    }
    if (S_ISDIR(st.st_mode)) continue;
    if (excluded.count(name) != 0) continue;
    if (!S_ISREG(st.st_mode)) {
      std::cerr << it->path() << ": not a regular file\n";
      return 1;
    }
    std::string bytes;
    if (!ReadWhole(it->path(), &bytes)) {
      std::cerr << it->path() << ": cannot read\n";
      return 1;
    }
    airhop::platform::ManifestEntry entry;
    entry.sha256 = airhop::platform::Sha256Of(bytes);
    entry.size = bytes.size();
    entry.mode = (st.st_mode & S_IXUSR) != 0 ? 0755 : 0644;
    std::string why;
    if (!manifest.Add(name, entry, &why)) {
      std::cerr << name << ": " << why << "\n";
      return 1;
    }
  }
  if (ec) {
    std::cerr << folder << ": " << ec.message() << "\n";
    return 1;
  }
  return WriteWhole(output, manifest.Format()) ? 0 : 1;
}

int MakeDword(const std::string& text, const fs::path& output) {
  char* end = nullptr;
  const unsigned long value = std::strtoul(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || value > 0xFFFFFFFFul) {
    std::cerr << text << ": not a 32-bit number\n";
    return 1;
  }
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return WriteWhole(output, bytes) ? 0 : 1;
}

// The main program reads the installation folder's language file, so the medium carries its table.
int MakeLanguage(const fs::path& output) {
  std::string text = "[SYSTEM]\nLanguage=English\n[MESSAGE]\n";
  for (const auto& entry : airhop::BuiltinTexts(airhop::TextVariant::kMainProgram)) {
    std::string value = entry.text;
    for (std::size_t at = value.find('\n'); at != std::string::npos; at = value.find('\n', at + 2)) {
      value.replace(at, 1, "\\n");  // the file's line break is the two characters '\' 'n'
    }
    text += std::to_string(entry.number) + "=" + value + "\n";
  }
  return WriteWhole(output, text) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 3 && args[0] == "manifest") {
    return MakeManifest(args[1], args[2], std::set<std::string>(args.begin() + 3, args.end()));
  }
  if (args.size() == 3 && args[0] == "dword") return MakeDword(args[1], args[2]);
  if (args.size() == 2 && args[0] == "language") return MakeLanguage(args[1]);
  std::cerr << "usage: airhop_media_tool manifest <folder> <output> [<excluded>...] | dword <value> <output> | "
               "language <output>\n";
  return 2;
}
