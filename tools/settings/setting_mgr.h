// CAHSettingMgr: the settings program's store of the user settings in the product key. Each setting
// has its start value (read once, when the program starts) and its current value. Setters write the
// registry at once; the picture quality, layered-window and audio setters first tell a running engine
// through its window "RV Connection" (messages "TARVO.AH.Setting" and "TARVO.AH.GetGXTypeMessage"),
// but only while the main program runs.
//
// Live sends wait for the engine's answer for at most kSendTimeoutMs: a send that does not complete
// in that time counts as not sent, so a hung engine never blocks the settings program. Only an
// engine window of the caller's own user is ever spoken to (the window channel checks its peer).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/registry/registry_key.h"

namespace airhop {

// The engine's answers and the main program's markers, as the settings program sees them.
inline constexpr char kMainProgramMutex[] = "Global\\TARVO_Airhop_Mutex";
inline constexpr char kAudioToProjectorMutex[] = "Global\\TARVO_DBDBD00C-9235-484b-9C0B-97C7C0B0AB16";
inline constexpr char kAudioOnPcMutex[] = "Global\\TARVO_{B951D14B-211F-401c-BCA9-DB2835401FC4}";
inline constexpr char kUninstallMutex[] = "Global\\TARVO_Airhop_UnInstall_Mutex";
inline constexpr char kSettingMutex[] = "Global\\TARVO_Airhop_Setting_Mutex";

// The values sent to the engine for a picture quality of 0 to 4.
struct QualityParams {
  std::int64_t send_interval;  // PCPARAM_SENDINTERVAL
  std::int64_t natural_image;  // PCPARAM_NATURALIMAGE
};
QualityParams QualityParamsOf(std::uint32_t quality);

class CAHSettingMgr {
 public:
  static constexpr int kSendTimeoutMs = 2000;

  struct Values {
    std::uint32_t encryption = 0;
    std::uint32_t interruption_forbidden = 1;
    std::uint32_t movie_quality = 3;
    std::uint32_t layer_window_transfer = 0;
    std::uint32_t audio_transfer = 1;
    std::string adapter_name;
    bool operator==(const Values&) const = default;
  };

  // `debug` receives the debug-output lines (none when empty).
  explicit CAHSettingMgr(std::function<void(std::string_view)> debug = nullptr);

  void Load();

  static bool IsMainProgramRunning();
  // 1: this session sends its sound to the projector; 0: the sound stays on the PC; 2: neither marker.
  static int GetAudioRouting();
  // Whether a presentation program or media player shows a window (IsMediaAppRunning).
  static bool IsMediaAppRunning();

  // 1 when the engine took the message, else 0.
  int SendAHMessage(std::uint64_t code, std::int64_t value);
  // The engine's GX type, -1 when it cannot be asked.
  int GetGXType();

  int SetEncryption(std::uint32_t value);
  int SetInterruptionForbidden(std::uint32_t value);
  int SetMovieQuality(std::uint32_t value);
  int SetLayerWindowTransfer(std::uint32_t value);
  int SetAudioTransfer(std::uint32_t value);
  int SetUsingNetworkAdapterName(std::string_view name);
  // The two warning flags are read each time and have no start value.
  std::uint32_t GetShowRivalAudioMsg(int which) const;
  int SetShowRivalAudioMsg(int which, std::uint32_t value);

  // Puts back the values of the start, sending the live ones to the engine again.
  void RestoreStartValues();

  const Values& start() const { return start_; }
  const Values& current() const { return current_; }

 private:
  bool CanReachEngine(bool debug);
  int Write(const char* name, std::uint32_t value);
  void Debug(std::string_view line) const {
    if (debug_) debug_(line);
  }

  CRegistryKey key_;
  std::function<void(std::string_view)> debug_;
  Values start_;
  Values current_;
};

}  // namespace airhop
