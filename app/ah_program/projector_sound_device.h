// The projector's sound device in the desktop user's own sound server for as long as the main program
// runs. The virtual audio driver's playback device is a sink of the user's sound server, which lives
// and dies with the user's session (and every restart of the server forgets it), so it is not made
// once by the root installer: the main program, which runs as the desktop user, makes it when it
// starts and takes it away again when it ends, so that nothing of the
// suite stays in the user's sound settings once the suite is not in use (nor after the uninstall).
// A sink that was there before the program is used; it is left in place unless the caller knows it
// for one a main program left behind (killed before its end), which this one then takes over.
#pragma once

#include <mutex>
#include <string>

#include "outside/drivers/virtual_audio_driver.h"

namespace airhop {

class ProjectorSoundDevice {
 public:
  // `server` empty: the user's default sound server (their XDG_RUNTIME_DIR's pulse/native).
  // `take_over`: a sink found at the start is a left-over of an earlier main program (no other one
  // runs) and goes at the end like one this object made.
  explicit ProjectorSoundDevice(std::string server = {}, bool take_over = false);
  ~ProjectorSoundDevice();
  ProjectorSoundDevice(const ProjectorSoundDevice&) = delete;
  ProjectorSoundDevice& operator=(const ProjectorSoundDevice&) = delete;

  // Makes the sink when it is missing; true when it exists afterwards. Called at the start and
  // before each projection (from the session's worker thread), since a restarted server forgot it.
  // No sound server is not an error of the program: its sound stays silent.
  bool Ensure();
  // Takes away the sink this object made; one that was there before is left.
  void Remove();

 private:
  std::mutex lock_;  // Ensure and Remove may come from different threads
  outside::VirtualAudioDriver driver_;
  bool made_ = false;
};

}  // namespace airhop
