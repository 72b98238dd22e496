// What switches the PC's playback to the projector's audio device and back, and the silence that
// keeps the playback path running.
//
// Below Windows Vista the engine itself makes the projector's device the preferred playback device
// (PreferredPlayback). From Vista on the privileged service does it (AudioEndpointService: its audio
// operations, which also read the driver's blocks when the engine does not read them itself).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace airhop {

class PreferredPlayback {
 public:
  virtual ~PreferredPlayback() = default;
  // Makes the playback device whose description begins with `description` the preferred one, and
  // moves what plays now onto it; the device that was preferred goes to *previous. False when no
  // such device exists or the change failed.
  virtual bool SwitchTo(const std::string& description, std::string* previous) = 0;
  // Makes `previous` preferred again and moves back what plays on the projector's device.
  virtual bool SwitchBack(const std::string& description, const std::string& previous) = 0;
};

class AudioEndpointService {
 public:
  virtual ~AudioEndpointService() = default;
  // Each returns false when the call itself failed (the service cannot be reached); otherwise the
  // method's own result is in *result.
  virtual bool OpenAudio(const std::string& path, int* result) = 0;
  virtual bool CloseAudio(int* result) = 0;
  virtual bool GetBlockSize(std::uint32_t* size) = 0;
  virtual bool ReadBlock(std::uint8_t* buffer, std::size_t capacity, std::uint32_t* count) = 0;
  virtual bool EnableAudio(int* result) = 0;
  virtual bool DisableAudio(int* result) = 0;
};

// Silence played to the default playback device, as an application that plays nothing audible.
class SilentPlayback {
 public:
  virtual ~SilentPlayback() = default;
  virtual void Start() = 0;  // nothing when it plays already
  virtual void Stop() = 0;
};

}  // namespace airhop
