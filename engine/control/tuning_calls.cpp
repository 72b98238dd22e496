// The controller's calls that the tuning dialog makes, as the C table its module takes.
#include <mutex>

#include "common/log/log_channels.h"
#include "engine/capture/display.h"
#include "engine/control/display_link.h"
#include "engine/control/picture_control.h"

namespace airhop {

// Each of the three setters holds lists_lock_ while walking displays_, the same lock the picture
// thread takes to copy the list and the theme timer takes to update captures; with no displays the
// call changes nothing.
void CPictureControl::SetEncodeTypeAll(int type) {
  std::lock_guard<std::mutex> hold(lists_lock_);
  for (auto& d : displays_) d->display().SetEncodeType(type);
}

void CPictureControl::SetJpegQualityAll(int quality) {
  std::lock_guard<std::mutex> hold(lists_lock_);
  for (auto& d : displays_) d->display().SetJpegQuality(quality);
}

void CPictureControl::SetHalfLinesAll(bool on) {
  std::lock_guard<std::mutex> hold(lists_lock_);
  for (auto& d : displays_) d->display().SetHalfLines(on);
}

// Each entry is a captureless lambda, which converts to a plain C function pointer, and casts
// context back to this controller before forwarding, so the table is usable only while this object
// lives.
PconTuningCalls CPictureControl::TuningCalls() {
  PconTuningCalls c{};
  c.context = this;
  c.setParam = [](void* p, int id, int value) { static_cast<CPictureControl*>(p)->SetParam(id, value); };
  c.setEncodeType = [](void* p, int type) { static_cast<CPictureControl*>(p)->SetEncodeTypeAll(type); };
  c.setJpegQuality = [](void* p, int quality) { static_cast<CPictureControl*>(p)->SetJpegQualityAll(quality); };
  c.setSendInterval = [](void* p, int ms) { static_cast<CPictureControl*>(p)->SetSendIntervalDirect(ms); };
  // Any nonzero value turns half lines on.
  c.setHalfLines = [](void* p, int on) { static_cast<CPictureControl*>(p)->SetHalfLinesAll(on != 0); };
  c.pause = [](void* p, int i) { static_cast<CPictureControl*>(p)->Pause(i); };
  c.stop = [](void* p, int i) { static_cast<CPictureControl*>(p)->Stop(i); };
  c.play = [](void* p, int i) { static_cast<CPictureControl*>(p)->Play(i); };
  c.presentation = [](void* p, int i) { static_cast<CPictureControl*>(p)->PresentationMode(i); };
  c.changeResolution = [](void* p) { static_cast<CPictureControl*>(p)->RequestResolutionChange(); };
  // The line goes in as an argument to "%s", so percent signs in it print as they are.
  c.log = [](void*, const char* line) { logs::RvcGlobal().Print("%s", line); };
  return c;
}

}  // namespace airhop
