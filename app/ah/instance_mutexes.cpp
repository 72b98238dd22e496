/*
 * Probes the rival programs' mutexes in a fixed order, and only then creates its own markers. The
 * audio markers are created on demand and dropped when someone else already owns one.
 */
#include "app/ah/instance_mutexes.h"

namespace airhop {

int InstanceMutexes::CheckInstance(bool create) {
  struct Rival {
    const char* name;
    int result;
  };
  static constexpr Rival kRivals[] = {
      {kOwnInstanceMutex, 2}, {kVirethMutex, 3}, {kQuorvexMutex, 4}, {kConnectionMutex, 1}};
  for (const Rival& rival : kRivals) {
    if (platform::NamedMutex::Exists(rival.name)) return rival.result;
  }
  bool existed = false;
  // A manual start (`create` false) never takes the own-instance mutex; it takes only the
  // connection mutex.
  if (create && (own_.Create(kOwnInstanceMutex, &existed) || existed)) return 2;
  existed = false;
  if (connection_.Create(kConnectionMutex, &existed) || existed) return 1;
  return 0;
}

void InstanceMutexes::CreateMessageBoxMutex() { message_box_.Create(kMessageBoxMutex); }

void InstanceMutexes::SetAudioMutex(bool toProjector) {
  const char* name = toProjector ? kAudioToProjectorMutex : kAudioOnPcMutex;
  platform::NamedMutex& handle = toProjector ? audio_to_projector_ : audio_on_pc_;
  // Returns when the handle is already held or another process, such as the settings program, has
  // made the marker.
  if (handle.is_open() || platform::NamedMutex::Exists(name)) return;
  bool existed = false;
  // The marker may appear between the check and the create, so a handle to an existing mutex is
  // dropped as well.
  if (handle.Create(name, &existed) || existed) handle.Close();
}

void InstanceMutexes::CloseAudioMutex() {
  audio_to_projector_.Close();
  audio_on_pc_.Close();
}

// The message-box and audio handles stay open.
void InstanceMutexes::CloseInstanceMutexes() {
  own_.Close();
  connection_.Close();
}

}  // namespace airhop
