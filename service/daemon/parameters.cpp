/*
 * Reads and writes the service's settings as typed registry values under one key, and answers
 * which services and adapters callers may change. Load starts from a default-constructed
 * Parameters and fills in only the values it finds with the expected type, and only when the key
 * it opens is root-only. Write backs both Store and StoreMissing; it sets the values in a fixed
 * order and stops at the first write that fails. The MayChange checks match names against the
 * loaded lists without regard to case.
 */
#include "service/daemon/parameters.h"

#include <cstdlib>
#include <cstring>

#include "platform/core/text.h"
#include "platform/registry/reg_key.h"

namespace airhop::service {
namespace {

using platform::RegKey;
using platform::RegRoot;

// A missing value, or one that is not a MULTI_SZ, gives an empty list, so for Services or Adapters
// it admits nothing.
std::vector<std::string> ReadList(const RegKey& key, std::string_view name) {
  std::uint32_t type = 0;
  std::vector<std::uint8_t> data;
  if (key.QueryValue(name, &type, &data) != platform::kRegOk || type != platform::kRegMultiSz) return {};
  return platform::Utf8FromRegMultiSz(data);
}

std::string ReadText(const RegKey& key, std::string_view name) {
  std::uint32_t type = 0;
  std::vector<std::uint8_t> data;
  if (key.QueryValue(name, &type, &data) != platform::kRegOk || type != platform::kRegSz) return {};
  return platform::Utf8FromRegSz(data);
}

// Leaves *out as it was unless the value is a DWORD of exactly 4 bytes, so the field keeps the
// default Load set, such as 30000 for ServiceWaitMs.
void ReadDword(const RegKey& key, std::string_view name, std::uint32_t* out) {
  std::uint32_t type = 0;
  std::vector<std::uint8_t> data;
  if (key.QueryValue(name, &type, &data) == platform::kRegOk && type == platform::kRegDword && data.size() == 4) {
    std::memcpy(out, data.data(), 4);
  }
}

// Case-insensitive, so an entry "WlanSvc" matches a request for "wlansvc".
bool Contains(const std::vector<std::string>& list, std::string_view name) {
  for (const std::string& entry : list) {
    if (platform::EqualsIgnoreCase(entry, name)) return true;
  }
  return false;
}

}  // namespace

bool Parameters::Load(Parameters* out) {
  *out = Parameters{};
  RegKey key;
  // `out` is reset first, so a false return here leaves every field at its default.
  if (key.Open(RegRoot::kLocalMachine, kParametersKey, platform::kKeyRead) != platform::kRegOk || !key.IsRootOnly()) {
    return false;
  }
  out->services = ReadList(key, "Services");
  out->adapters = ReadList(key, "Adapters");
  // Each entry is kept only if strtoul reads the text to its end and the value lies between 1 and
  // 0xFFFFFFFE; entries such as "0", "12x" or "" are skipped without failing the load.
  for (const std::string& text : ReadList(key, "Uids")) {
    char* end = nullptr;
    const unsigned long uid = std::strtoul(text.c_str(), &end, 10);
    if (!text.empty() && *end == '\0' && uid > 0 && uid < 0xFFFFFFFFul) out->uids.push_back(static_cast<uid_t>(uid));
  }
  out->display = ReadText(key, "Display");
  out->sound_server = ReadText(key, "SoundServer");
  out->console_user = ReadText(key, "ConsoleUser");
  ReadDword(key, "ServiceWaitMs", &out->service_wait_ms);
  ReadDword(key, "ServicePollMs", &out->service_poll_ms);
  ReadDword(key, "ArpWaitMs", &out->arp_wait_ms);
  ReadDword(key, "WatchIntervalMs", &out->watch_interval_ms);
  ReadDword(key, "AbortAfterJournal", &out->abort_after_journal);
  return true;
}

bool Parameters::Store() const { return Write(false); }

bool Parameters::StoreMissing() const { return Write(true); }

bool Parameters::Write(bool only_missing) const {
  RegKey key;
  if (key.Create(RegRoot::kLocalMachine, kParametersKey, platform::kKeyAllAccess) != platform::kRegOk) return false;
  // A value counts as present whenever its query returns anything other than not-found, so
  // StoreMissing also keeps a value that has another type or whose query fails.
  auto keep = [&](std::string_view name) {
    return only_missing && key.QueryValue(name, nullptr, nullptr) != platform::kRegFileNotFound;
  };
  auto list = [&](std::string_view name, const std::vector<std::string>& values) {
    if (keep(name)) return true;
    const auto data = platform::RegMultiSzFromUtf8(values);
    return key.SetValue(name, platform::kRegMultiSz, data.data(), data.size()) == platform::kRegOk;
  };
  auto text = [&](std::string_view name, const std::string& value) {
    if (keep(name)) return true;
    // An empty text deletes the value rather than writing an empty SZ, and Load reads the deleted
    // value back as empty too.
    if (value.empty()) {
      key.DeleteValue(name);
      return true;
    }
    const auto data = platform::RegSzFromUtf8(value);
    return key.SetValue(name, platform::kRegSz, data.data(), data.size()) == platform::kRegOk;
  };
  auto dword = [&](std::string_view name, std::uint32_t value) {
    if (keep(name)) return true;
    return key.SetValue(name, platform::kRegDword, &value, sizeof value) == platform::kRegOk;
  };
  std::vector<std::string> uid_texts;
  // Uids are stored as decimal text, the form Load parses back.
  for (uid_t uid : uids) uid_texts.push_back(std::to_string(uid));
  // Evaluation stops at the first failed write. The final IsRootOnly makes success depend on the
  // key being root-only once writing is done, even when every value was set.
  return list("Services", services) && list("Adapters", adapters) && list("Uids", uid_texts) &&
         text("Display", display) && text("SoundServer", sound_server) && text("ConsoleUser", console_user) &&
         dword("ServiceWaitMs", service_wait_ms) && dword("ServicePollMs", service_poll_ms) &&
         dword("ArpWaitMs", arp_wait_ms) && dword("WatchIntervalMs", watch_interval_ms) &&
         dword("AbortAfterJournal", abort_after_journal) && key.IsRootOnly();
}

bool Parameters::MayChangeService(std::string_view name) const { return Contains(services, name); }

// A "*" entry admits any adapter name in this check.
bool Parameters::MayChangeAdapter(std::string_view name) const {
  return Contains(adapters, "*") || Contains(adapters, name);
}

}  // namespace airhop::service
