#include "engine/support/debug_ini.h"

#include <dlfcn.h>

#include <cctype>
#include <climits>
#include <fstream>

namespace airhop {

namespace {

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Trim(const std::string& text) {
  std::size_t a = 0, b = text.size();
  while (a < b && std::isspace(static_cast<unsigned char>(text[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(text[b - 1]))) --b;
  return text.substr(a, b - a);
}

// The leading decimal integer with an optional sign; digits beyond the range saturate.
int LeadingInt(const std::string& text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT_MAX) value = INT_MAX;
  return static_cast<int>(value);
}

}  // namespace

CDebugIni::CDebugIni(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return;
  std::ifstream in(file);
  if (!in) return;
  exists_ = true;
  std::string line, section;
  while (std::getline(in, line)) {
    line = Trim(line);
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      const std::size_t end = line.find(']');
      section = Lower(Trim(line.substr(1, end == std::string::npos ? std::string::npos : end - 1)));
      continue;
    }
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    // The first occurrence of a key wins, as the Windows reader finds it first.
    values_.emplace(section + "\n" + Lower(Trim(line.substr(0, eq))), Trim(line.substr(eq + 1)));
  }
}

std::filesystem::path CDebugIni::EngineFolder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&CDebugIni::EngineFolder), &info) && info.dli_fname) {
    std::error_code ec;
    auto path = std::filesystem::canonical(info.dli_fname, ec);
    if (!ec) return path.parent_path();
  }
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : self.parent_path();
}

CDebugIni CDebugIni::ForEngine() {
  const auto folder = EngineFolder();
  if (folder.empty()) return CDebugIni(std::filesystem::path());
  return CDebugIni(folder / kFileName);
}

int CDebugIni::GetInt(const std::string& section, const std::string& key, int defaultValue) const {
  auto it = values_.find(Lower(section) + "\n" + Lower(key));
  if (it == values_.end()) return defaultValue;
  return LeadingInt(it->second);
}

}  // namespace airhop
