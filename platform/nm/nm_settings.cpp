/*
 * Reads a string property, giving an empty string when it is absent or has another type. Lays one
 * Settings map over another property by property.
 */
#include "platform/nm/nm_settings.h"

namespace airhop::platform::nm {

std::string TextOf(const Settings& settings, const std::string& setting, const std::string& property) {
  const std::string* text = Find<std::string>(settings, setting, property);
  return text ? *text : std::string();
}

void Merge(const Settings& from, Settings* into) {
  for (const auto& [name, setting] : from)
    for (const auto& [property, value] : setting) (*into)[name][property] = value;
}

}  // namespace airhop::platform::nm
