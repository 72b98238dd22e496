#include "app/settings/ah_settings.h"

#include <new>

#include "app/settings/product_keys.h"

namespace airhop {

CAHSettings::CAHSettings()
    : m_pRegKey(new (std::nothrow) CRegistryKey(platform::RegRoot::kLocalMachine, kProductKeyPath)) {}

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
  if (*out > 1) *out = 0;
  return 1;
}

int CAHSettings::GetMovieQuality(std::uint32_t* out) const {
  if (!ReadOr(regvalue::kMovieQuality, 3, out)) return 0;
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

int CAHSettings::GetAdapterName(std::string* out) const {
  if (!m_pRegKey || out == nullptr) return 0;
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
  if (t.nUDPSendSize < ProjectorManagerTunables::kMinUDPSendSize ||
      t.nUDPSendSize > ProjectorManagerTunables::kMaxUDPSendSize) {
    t.nUDPSendSize = 0;
  }
  return t;
}

}  // namespace airhop
