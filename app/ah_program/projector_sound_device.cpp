#include "app/ah_program/projector_sound_device.h"

#include <utility>

namespace airhop {

ProjectorSoundDevice::ProjectorSoundDevice(std::string server, bool take_over) : driver_(std::move(server)) {
  if (take_over && driver_.IsInstalled()) {
    made_ = true;
    return;
  }
  Ensure();
}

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
