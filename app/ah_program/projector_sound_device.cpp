/*
 * Keeps the virtual audio sink present and records in `made_` whether this object owns it. Remove,
 * which the destructor runs, takes away only a sink this object made or took over. `lock_`
 * serializes Ensure and Remove.
 */
#include "app/ah_program/projector_sound_device.h"

#include <utility>

namespace airhop {

ProjectorSoundDevice::ProjectorSoundDevice(std::string server, bool take_over) : driver_(std::move(server)) {
  // With `take_over`, a sink already present is claimed as owned without installing anything.
  if (take_over && driver_.IsInstalled()) {
    made_ = true;
    return;
  }
  // Otherwise, a sink that already exists is left unowned and survives the object.
  Ensure();
}

ProjectorSoundDevice::~ProjectorSoundDevice() { Remove(); }

bool ProjectorSoundDevice::Ensure() {
  std::lock_guard<std::mutex> hold(lock_);
  if (driver_.IsInstalled()) return true;
  if (!driver_.Install()) return false;
  made_ = true;
  return true;
}

void ProjectorSoundDevice::Remove() {
  std::lock_guard<std::mutex> hold(lock_);
  // If removal fails, `made_` stays true, so a later Remove tries again.
  if (made_ && driver_.Remove()) made_ = false;
}

}  // namespace airhop
