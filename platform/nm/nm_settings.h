// A NetworkManager connection's settings as the D-Bus API carries them (a{sa{sv}}): setting name ->
// property name -> value. Only the value types Wi-Fi connections use are kept; others are skipped
// when read.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace airhop::platform::nm {

using Bytes = std::vector<std::uint8_t>;
using StringMap = std::map<std::string, std::string>;
using Value = std::variant<std::string, bool, std::uint32_t, std::int32_t, Bytes, std::vector<std::string>, StringMap>;
using Setting = std::map<std::string, Value>;
using Settings = std::map<std::string, Setting>;

// The value of setting.property when it has type T, else nullptr.
template <typename T>
const T* Find(const Settings& settings, const std::string& setting, const std::string& property) {
  auto s = settings.find(setting);
  if (s == settings.end()) return nullptr;
  auto p = s->second.find(property);
  return p == s->second.end() ? nullptr : std::get_if<T>(&p->second);
}

std::string TextOf(const Settings& settings, const std::string& setting, const std::string& property);

// Secrets (as GetSecrets returns them) laid over settings.
void Merge(const Settings& from, Settings* into);

}  // namespace airhop::platform::nm
