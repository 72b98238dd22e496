// The sound path's real ends: the virtual audio driver stand-in's control device, the sound
// server's default sink as the preferred playback device, silence played to it, and the service's
// audio operations from Windows Vista on. The sound server is the process's default one
// (PULSE_SERVER when set).
#pragma once

#include <memory>

#include "engine/audio/wave_stream_block_reader.h"

namespace airhop {

AudioReaderBackends DefaultAudioReaderBackends();
std::unique_ptr<SilentPlayback> CreateSilentPlayback();

}  // namespace airhop
