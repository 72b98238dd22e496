// CAHSettings: the main program's typed reader of the user settings in the product key, with each
// value's range and default applied; and the projector manager's tunables, read once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/registry/registry_key.h"

namespace airhop {

class CAHSettings {
 public:
  CAHSettings();

  // Each getter fails only without a key object or an output, except GetFullScreenStream, which also
  // fails when the value is missing (the caller then uses 0).
  int GetFullScreenStream(std::uint32_t* out) const;      // any value
  int GetEncryption(std::uint32_t* out) const;            // 0/1, others 0; missing 0
  int GetMovieQuality(std::uint32_t* out) const;          // 0 to 4, others 3; missing 3
  int GetLayerWindowTransfer(std::uint32_t* out) const;   // 0/1, others 0; missing 0
  int GetInterruptionForbidden(std::uint32_t* out) const;  // any value; missing 1
  int GetAudioTransfer(std::uint32_t* out) const;         // any value; missing 1

  // `which` 1 or 2 selects "ShowChkRivalAudioAppMsg1" or "...2"; missing reads as 1.
  int GetShowRivalAudioMessage(int which, std::uint32_t* out) const;
  int SetShowRivalAudioMessage(int which, std::uint32_t value) const;

  // "AccessKeyword": the four decimal digits given to every projector as its keyword. There is no
  // built-in keyword: a missing or malformed value reads as empty (a projector that asks for a
  // keyword then refuses the connection). Never logged.
  int GetAccessKeyword(std::string* out) const;

  // "UsingNetworkAdapterNameEasy": the adapter chosen for fast start; empty when none was chosen.
  int GetAdapterName(std::string* out) const;
  int SetAdapterName(std::string_view name) const;

 private:
  int ReadOr(const char* name, std::uint32_t fallback, std::uint32_t* out) const;

  std::unique_ptr<CRegistryKey> m_pRegKey;
};

// The projector manager's tunables in the product key, with their defaults.
struct ProjectorManagerTunables {
  std::uint32_t nCheckKeyNotCheckTime = 0;  // seconds
  std::uint32_t nESSIDCeeckWait = 300;      // ms
  std::uint32_t nPJCheckCount = 3;
  std::uint32_t nSerachWait = 100;  // ms
  std::uint32_t nSerachCount = 5;
  std::uint32_t nRetryCount = 1;
  std::uint32_t nUDPSendSize = 0;  // bytes; 0 unless 94 to 1024
  std::uint32_t AutoIPWait = 0;    // seconds
  std::uint32_t SetDummySSID = 0;
  std::uint32_t nKeepAliveInterval = 1000;  // ms

  static constexpr std::uint32_t kMinUDPSendSize = 94;
  static constexpr std::uint32_t kMaxUDPSendSize = 1024;
  // Bounds of the values read from the key (the key is writable by desktop users).
  static constexpr std::uint32_t kMaxCount = 50;
  static constexpr std::uint32_t kMaxWaitMs = 5000;
  static constexpr std::uint32_t kMaxAutoIPWaitS = 30;
  static constexpr std::uint32_t kMinKeepAliveMs = 1000;
};

// Reads every tunable of `key` once; a missing or unreadable value keeps its default, and a value out
// of its bounds is brought within them.
ProjectorManagerTunables ReadProjectorManagerTunables(const CRegistryKey& key);

}  // namespace airhop
