// The reader of the virtual audio driver's blocks, and the switch of the PC's playback to the
// projector's audio device while sound goes to the projector.
//
// Open(path, direct) opens the driver's control device itself when `direct` is set; from Windows
// Vista on it also opens the service's audio operations, which switch the playback endpoint (and
// read the blocks when not direct). Below Vista the reader switches the preferred playback device
// itself. EnableAudio reports whether the switch happened; only a switch that happened is undone by
// DisableAudio and RecoveryAudioDriver, so a failed switch leaves the PC's playback as it was.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "engine/audio/audio_block_source.h"
#include "engine/audio/playback_switch.h"
#include "outside/drivers/driver_device.h"

namespace airhop {

// What the reader opens and talks to; the defaults are the driver stand-in, the sound server and the
// service (see audio_backends.h).
struct AudioReaderBackends {
  bool vista = true;  // Windows major version above 5
  std::function<std::unique_ptr<outside::DriverDevice>(const std::string& path, std::uint32_t* error)> openDevice;
  std::function<std::unique_ptr<PreferredPlayback>()> preferredPlayback;
  // Null when the service cannot be reached.
  std::function<std::unique_ptr<AudioEndpointService>()> createService;
};

class CWaveStreamBlockReader : public AudioBlockSource {
 public:
  // The description of the projector's audio device as the preferred-device switch looks for it.
  static constexpr char kProjectorDeviceName[] = "TARVO Projector AH Audio";

  explicit CWaveStreamBlockReader(AudioReaderBackends backends);
  ~CWaveStreamBlockReader() override;
  CWaveStreamBlockReader(const CWaveStreamBlockReader&) = delete;
  CWaveStreamBlockReader& operator=(const CWaveStreamBlockReader&) = delete;

  bool Open(const std::string& path, bool direct);
  std::uint32_t GetBlockSize() override;
  std::uint32_t ReadBlock(std::uint8_t* buffer) override;
  // True when the PC's playback now goes to the projector's device.
  bool EnableAudio();
  bool DisableAudio();
  // Undoes a switch that EnableAudio made and DisableAudio has not undone.
  void RecoveryAudioDriver();
  void Close();

  bool IsRecovery() const { return m_bIsRecovery; }

 private:
  AudioReaderBackends backends_;
  std::string m_strPath;
  std::unique_ptr<outside::DriverDevice> m_device;
  bool m_bIsRecovery = false;
  std::unique_ptr<AudioEndpointService> m_service;
  bool m_bDirect = false;
  std::string m_strRestoreDevice;
  bool m_bVista = true;
  std::unique_ptr<PreferredPlayback> m_preferred;
};

}  // namespace airhop
