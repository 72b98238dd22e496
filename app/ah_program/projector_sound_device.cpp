#include "app/ah_program/projector_sound_device.h"

#include <utility>

namespace airhop {

ProjectorSoundDevice::ProjectorSoundDevice(std::string server) : driver_(std::move(server)) { Ensure(); }

ProjectorSoundDevice::~ProjectorSoundDevice() { Remove(); }

bool ProjectorSoundDevice::Ensure() {
  if (driver_.IsInstalled()) return true;
  if (!driver_.Install()) return false;
  made_ = true;
  return true;
}

void ProjectorSoundDevice::Remove() {
  if (made_ && driver_.Remove()) made_ = false;
}

}  // namespace airhop
