// The virtual audio driver's stand-in: a PulseAudio null sink whose monitor is the captured sound.
//
// The driver's playback device is the null sink "airhop_vad" (description "TARVO Projector AH Audio
// Device"); whatever plays to it is captured from its monitor and handed out through the control
// device "\\.\DEREDAD" in blocks of at most 4096 bytes:
//   bytes 0-3   the block's sequence number (little-endian), counting from 0 per opened device
//   bytes 4-21  WAVEFORMATEX of the PCM: PCM tag, channels, rate, bytes per second, block align,
//               bits per sample, 0
//   bytes 22-23 0
//   bytes 24-   the PCM, whole frames
// Control codes: 0x9C402402 gives in 4 bytes the size of the next block (0 when none waits);
// 0x9C402406 gives that block (nothing when none waits); 0x9C40240A gives in 4 bytes a nonzero value
// while the device is in use: something plays to the sink or records from its monitor (other than
// this device's own capture). Capture starts with the first block request and keeps at most
// kMaxQueuedBlocks blocks, dropping the oldest, so a reader that stalls hears the latest sound.
// The sound arrives every kCapturePeriodMs, as a driver's period, and is cut into blocks then: a
// reader that takes what waits once a period finds it without the capture waking in between.
// A sink that is missing (the driver is not installed) makes the device fail to open.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "outside/drivers/driver_device.h"

namespace airhop::outside {

inline constexpr char kVirtualAudioControlDevice[] = "\\\\.\\DEREDAD";
inline constexpr char kVirtualAudioHardwareId[] = "*TRPVADAHSimple";
inline constexpr char kVirtualAudioInf[] = "KVP_AHAU.inf";
inline constexpr char kVirtualAudioInf64[] = "x64driver\\KVP_AHAU.inf";
inline constexpr char kVirtualAudioSys[] = "KVP_AHAU.sys";
inline constexpr char kVirtualAudioDescription[] = "TARVO Projector AH Audio Device";

constexpr std::uint32_t kIoctlAudioNextBlockSize = 0x9C402402;
constexpr std::uint32_t kIoctlAudioReadBlock = 0x9C402406;
constexpr std::uint32_t kIoctlAudioInUse = 0x9C40240A;

constexpr std::uint32_t kAudioMaxBlockBytes = 4096;
constexpr std::uint32_t kAudioBlockHeaderBytes = 24;

// The captured PCM: signed 16-bit samples at this rate and channel count.
struct AudioFormat {
  std::uint32_t rate = 48000;
  std::uint16_t channels = 2;
};

class VirtualAudioDriver {
 public:
  static constexpr char kSinkName[] = "airhop_vad";
  static constexpr unsigned kMaxQueuedBlocks = 64;
  static constexpr std::uint32_t kCapturePeriodMs = 50;

  // The PulseAudio server to use; the default server when empty.
  explicit VirtualAudioDriver(std::string server = {}, AudioFormat format = {});

  // Creates the sink when it is missing; false when the server cannot do it.
  bool Install();
  // Removes the sink; true also when there was none.
  bool Remove();
  bool IsInstalled();
  // Opens "\\.\DEREDAD"; null with kDriverErrorFileNotFound when the sink is missing.
  std::unique_ptr<DriverDevice> Open(std::uint32_t* error);

 private:
  std::string m_server;
  AudioFormat m_format;
};

}  // namespace airhop::outside
