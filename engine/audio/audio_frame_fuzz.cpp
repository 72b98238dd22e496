// Arbitrary driver blocks through the frame of each period: every frame must be well formed and
// whole sample frames of the output format, and the total must never run ahead of what was framed.
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/audio/audio.h"
#include "engine/audio/testing/scripted_block_source.h"
#include "engine/support/debug_ini.h"
#include "tests/support/own_folder.h"

namespace {

struct Output {
  int rate, bits, channels;
};
constexpr Output kOutputs[] = {{22050, 8, 1}, {44100, 16, 2}, {48000, 16, 1}, {11025, 8, 2}};

airhop::CAudio& Audio() {
  static airhop::CAudio* audio = new airhop::CAudio();  // one allocation of the big buffers per run
  return *audio;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The audio's log rings below a root of this process's own, not in the machine's.
  static const airhop::testing::OwnFolder root("airhop-audio-frame-fuzz");
  ::setenv("AIRHOP_SYSROOT", root.path().c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const Output out = kOutputs[data[0] % 4];
  const bool muted = (data[1] & 1) != 0;
  airhop::CAudio& audio = Audio();
  if (!audio.Init(airhop::CDebugIni("/nonexistent/RVCDebug.ini"), out.rate, out.bits, out.channels)) std::abort();
  std::int64_t now = 0;
  bool mute = muted;
  airhop::CAudio::Environment env;
  env.nowMs = [&now] { return now; };
  env.muted = [&mute] { return mute; };
  env.vista = (data[1] & 2) != 0;
  audio.SetEnvironment(std::move(env));
  audio.BeginStream();

  // Blocks: a 2-byte length, then that many bytes; a length with the top bit set ends a period.
  airhop::testing::ScriptedBlockSource source;
  std::size_t at = 2;
  std::uint64_t framed = 0;
  while (at + 2 <= size) {
    const unsigned head = data[at] | data[at + 1] << 8;
    at += 2;
    if (head & 0x8000) {
      now += head & 0x3FF;
      mute = (head & 0x400) ? !mute : mute;
      const airhop::CSendDataBuffer& f = audio.BuildFrame(&source);
      const std::uint8_t* p = f.GetBuffer();
      const std::uint32_t n = p[1] | p[2] << 8 | p[3] << 16 | static_cast<std::uint32_t>(p[4]) << 24;
      if (p[0] != 0xC9 || n + 5 != f.GetTotal() || n % audio.OutputFormat().nBlockAlign != 0) std::abort();
      framed += n;
      if (framed > audio.TotalSent()) std::abort();
      continue;
    }
    const std::size_t n = std::min<std::size_t>(head, size - at);
    source.PushRaw(std::vector<std::uint8_t>(data + at, data + at + n));
    at += n;
  }
  return 0;
}
