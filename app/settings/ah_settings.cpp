/*
 * Reads the user settings through one CRegistryKey on the product key, created when the object is
 * constructed, and reads the projector manager's tunables from a key the caller passes. The
 * getters share ReadOr, which puts a default in place of a missing value, and each getter then
 * narrows the value to its range. The setters write straight to the key. The key object is
 * allocated with nothrow, so if that allocation fails every getter and setter returns 0.
 */
#include "app/settings/ah_settings.h"

#include <algorithm>
#include <new>

#include "app/settings/product_keys.h"

namespace airhop {

CAHSettings::CAHSettings()
    : m_pRegKey(new (std::nothrow) CRegistryKey(platform::RegRoot::kLocalMachine, kProductKeyPath)) {}

// Returns 0 only without a key object or an output. Otherwise it always writes the output, so a
// missing value and a stored value equal to the fallback read the same.
int CAHSettings::ReadOr(const char* name, std::uint32_t fallback, std::uint32_t* out) const {
  if (!m_pRegKey || out == nullptr) return 0;
  std::uint32_t value = 0;
  *out = m_pRegKey->ReadDword(name, &value) ? value : fallback;
  return 1;
}

int CAHSettings::GetFullScreenStream(std::uint32_t* out) const {
  if (!m_pRegKey || out == nullptr) return 0;
  return m_pRegKey->ReadDword(regvalue::kFullScreenStream, out);
}

int CAHSettings::GetEncryption(std::uint32_t* out) const {
  if (!ReadOr(regvalue::kEncryption, 0, out)) return 0;
  // For example, a stored 2 reads as 0; a missing value already gets 0 from ReadOr.
  if (*out > 1) *out = 0;
  return 1;
}

int CAHSettings::GetMovieQuality(std::uint32_t* out) const {
  if (!ReadOr(regvalue::kMovieQuality, 3, out)) return 0;
  // For example, a stored 7 reads as 3, while 0 and 4 are kept.
  if (*out > 4) *out = 3;
  return 1;
}

int CAHSettings::GetLayerWindowTransfer(std::uint32_t* out) const {
  if (!ReadOr(regvalue::kLayerWindowTransfer, 0, out)) return 0;
  if (*out > 1) *out = 0;
  return 1;
}

int CAHSettings::GetInterruptionForbidden(std::uint32_t* out) const {
  return ReadOr(regvalue::kInterruptionForbidden, 1, out);
}

int CAHSettings::GetAudioTransfer(std::uint32_t* out) const { return ReadOr(regvalue::kAudioTransfer, 1, out); }

static const char* RivalAudioValue(int which) {
  if (which == 1) return regvalue::kShowChkRivalAudioAppMsg1;
  if (which == 2) return regvalue::kShowChkRivalAudioAppMsg2;
  // Any `which` other than 1 or 2 gives no name, so both GetShowRivalAudioMessage and
  // SetShowRivalAudioMessage return 0 without touching the key.
  return nullptr;
}

int CAHSettings::GetShowRivalAudioMessage(int which, std::uint32_t* out) const {
  const char* name = RivalAudioValue(which);
  return name != nullptr ? ReadOr(name, 1, out) : 0;
}

int CAHSettings::SetShowRivalAudioMessage(int which, std::uint32_t value) const {
  const char* name = RivalAudioValue(which);
  if (!m_pRegKey || name == nullptr) return 0;
  return m_pRegKey->WriteDword(name, value);
}

int CAHSettings::GetAccessKeyword(std::string* out) const {
  if (!m_pRegKey || out == nullptr) return 0;
  std::string value;
  const bool read = m_pRegKey->ReadString(regvalue::kAccessKeyword, &value) != 0;
  // Only exactly four characters, each 0 to 9, pass. "4711" and "0000" pass; "471", "47111",
  // "47a1" and " 4711" do not.
  const bool digits = value.size() == 4 && value.find_first_not_of("0123456789") == std::string::npos;
  *out = read && digits ? value : std::string();
  return 1;
}

int CAHSettings::GetAdapterName(std::string* out) const {
  if (!m_pRegKey || out == nullptr) return 0;
  // A failed read empties the output rather than leaving the caller's text in it.
  if (!m_pRegKey->ReadString(regvalue::kUsingNetworkAdapterNameEasy, out)) out->clear();
  return 1;
}

int CAHSettings::SetAdapterName(std::string_view name) const {
  if (!m_pRegKey) return 0;
  return m_pRegKey->WriteString(regvalue::kUsingNetworkAdapterNameEasy, name);
}

ProjectorManagerTunables ReadProjectorManagerTunables(const CRegistryKey& key) {
  ProjectorManagerTunables t;
  auto read = [&](const char* name, std::uint32_t& field) {
    std::uint32_t value = 0;
    // The field is written only when the read succeeds, so a missing value keeps the struct's
    // default.
    if (key.ReadDword(name, &value)) field = value;
  };
  read(regvalue::kCheckKeyNotCheckTime, t.nCheckKeyNotCheckTime);
  read(regvalue::kESSIDCheckWait, t.nESSIDCeeckWait);
  read(regvalue::kPJCheckCount, t.nPJCheckCount);
  read(regvalue::kSearchWait, t.nSerachWait);
  read(regvalue::kSearchCount, t.nSerachCount);
  read(regvalue::kRetryCount, t.nRetryCount);
  read(regvalue::kUDPSendSize, t.nUDPSendSize);
  read(regvalue::kAutoIPWait, t.AutoIPWait);
  read(regvalue::kSetDummySSID, t.SetDummySSID);
  read(regvalue::kKeepAliveInterval, t.nKeepAliveInterval);
  // The size check runs on the value as read: 93 and 1025 become 0, while 94 and 1024 are kept.
  if (t.nUDPSendSize < ProjectorManagerTunables::kMinUDPSendSize ||
      t.nUDPSendSize > ProjectorManagerTunables::kMaxUDPSendSize) {
    t.nUDPSendSize = 0;
  }
  // Desktop users may write these values: a count or a wait taken as it stands could keep a search
  // or a switch going for days, and a keep-alive interval of 0 would flood the projectors.
  using T = ProjectorManagerTunables;
  // For example, a stored 1000000 for nPJCheckCount reads as 50; smaller counts, 0 included, are
  // kept.
  for (std::uint32_t* count : {&t.nPJCheckCount, &t.nSerachCount, &t.nRetryCount}) *count = std::min(*count, T::kMaxCount);
  for (std::uint32_t* wait : {&t.nESSIDCeeckWait, &t.nSerachWait}) *wait = std::min(*wait, T::kMaxWaitMs);
  t.AutoIPWait = std::min(t.AutoIPWait, T::kMaxAutoIPWaitS);
  // Both ends apply: a stored 0 becomes 1000 and a stored 600000 becomes 5000.
  t.nKeepAliveInterval = std::clamp(t.nKeepAliveInterval, T::kMinKeepAliveMs, T::kMaxWaitMs);
  return t;
}

}  // namespace airhop
