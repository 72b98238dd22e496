/*
 * Parses an INI file once into a map keyed by the lower-cased section and key joined with a
 * newline, then answers integer lookups from it. Every line is trimmed; blank and ';' lines are
 * skipped, and a '[' line sets the section for the lines after it, with keys before any header
 * under the empty section. Lines without '=' are ignored and emplace keeps the first value of a
 * repeated key.
 */
#include "app/manager/connect_ini.h"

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

}  // namespace

ConnectIni::ConnectIni(const std::filesystem::path& folder) {
  if (folder.empty()) return;
  const std::filesystem::path file = folder / kFileName;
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
      // A header without ']' takes the rest of the line as its name.
      section = Lower(Trim(line.substr(1, end == std::string::npos ? std::string::npos : end - 1)));
      continue;
    }
    const std::size_t eq = line.find('=');
    if (eq != std::string::npos) values_.emplace(section + "\n" + Lower(Trim(line.substr(0, eq))), Trim(line.substr(eq + 1)));
  }
}

int ConnectIni::GetInt(const std::string& section, const std::string& key, int defaultValue) const {
  const auto it = values_.find(Lower(section) + "\n" + Lower(key));
  if (it == values_.end()) return defaultValue;
  const std::string& text = it->second;
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    // Capping at INT_MAX + 1 keeps the sum from overflowing and lets "-2147483648" reach INT_MIN;
    // text without digits such as "abc" gives 0, not the default.
    value = std::min<long long>(value * 10 + (text[i] - '0'), static_cast<long long>(INT_MAX) + 1);
  }
  if (negative) value = -value;
  return static_cast<int>(std::min<long long>(value, INT_MAX));
}

}  // namespace airhop
