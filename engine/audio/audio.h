// The engine's sound: the audio thread reads the virtual audio driver's blocks, converts them to the
// projector's raw format, keeps the stream in step with the wall clock (catch-up silence, a capped
// backlog), wraps each period's PCM in an audio frame, encrypts it when the session does, and hands
// it to the audio projector's send thread.
//
// Audio frame: type 0xC9, the PCM byte count n (unsigned 32-bit little-endian), n bytes of PCM in
// the output format. Every count of PCM the thread keeps is in whole sample frames: the backlog cap
// (250 ms of input), the input carried to the next period, and the silence it inserts.
//
// Threads: Init, SetProjector and Release run on the exports' thread while no audio thread runs; the
// audio thread owns everything else until it has ended (WaitThread).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "engine/audio/wave_format.h"
#include "engine/audio/wave_stream_block_reader.h"
#include "engine/support/send_data_buffer.h"
#include "engine/stream/audio_frame_target.h"
#include "platform/core/event.h"

namespace airhop {

class CDebugIni;

class CAudio {
 public:
  static constexpr std::size_t kBufferBytes = 4410000;
  static constexpr std::uint32_t kMaxCatchUpBytes = 5512;
  static constexpr std::uint32_t kMinSleepMs = 20;
  // How long a period waits for sound that is due, and how often it looks meanwhile.
  static constexpr std::uint32_t kLateBlockWaitMs = 20;
  static constexpr std::uint32_t kLateBlockPollMs = 5;
  static constexpr std::uint32_t kOpenSettleMs = 1000;
  static constexpr std::uint8_t kFrameType = 0xC9;
  static constexpr std::size_t kFrameHeaderBytes = 5;
  static constexpr char kDevicePath[] = "\\\\.\\DEREDAD";

  // What the audio thread works with; the controller fills it.
  struct Environment {
    platform::Event* stop = nullptr;     // the session's stop event
    std::function<bool()> muted;         // the controller's mute flag
    std::function<void(int on)> notify;  // WM_PC_AUDIO
    std::function<std::int64_t()> nowMs; // the engine's millisecond clock when empty
    AudioReaderBackends reader;
    std::function<std::unique_ptr<SilentPlayback>()> silentPlayback;
    int cryptMode = 0;
    int audioCapture = 1;                // [AUDIO_TEST] audiocapture: 0 builds no frames
    bool vista = true;
    std::uint32_t openSettleMs = kOpenSettleMs;
  };

  CAudio();
  ~CAudio();
  CAudio(const CAudio&) = delete;
  CAudio& operator=(const CAudio&) = delete;

  // Reads the settings, fills both formats (the projector's rate, bits and channels unless the
  // debug file overrides them), allocates the buffers and clears the counters. False when the
  // memory cannot be had.
  bool Init(const CDebugIni& ini, int rate, int bits, int channels);
  void SetProjector(AudioFrameTarget* projector) { projector_.store(projector); }
  bool StartThread(Environment environment);
  // Waits up to `ms` for the audio thread (after the stop event was set) and joins it; true when it
  // ended in time. The thread's waits all watch the stop event, so the join always ends.
  bool WaitThread(std::uint32_t ms);
  void Release();

  // One period: builds the frame from what `source` holds into the idle frame buffer. Also for
  // tests, with SetEnvironment and BeginStream in place of the thread.
  const CSendDataBuffer& BuildFrame(AudioBlockSource* source);
  // BuildFrame, then waits for the projector and hands the frame over (encrypted when the session
  // encrypts). False when nothing was handed over.
  bool MakeFrame(AudioBlockSource* source);
  void SetEnvironment(Environment environment) { env_ = std::move(environment); }
  void BeginStream();

  const WaveFormat& OutputFormat() const { return m_outFmt; }
  const WaveFormat& InputFormat() const { return m_inFmt; }
  std::uint32_t CaptureInterval() const { return m_nCaptureInterval; }
  std::uint64_t TotalSent() const { return m_nTotalSent; }
  std::size_t Leftover() const { return m_nLeftover; }
  std::uint64_t FrameCount() const { return m_nFrames; }

 private:
  void AudioThread();
  std::int64_t Now() const;
  // True when the period had to wait for the driver's next delivery and it came.
  bool AwaitDueBlock(AudioBlockSource* source);
  // Lag of the total sent behind the clock, in bytes of the output format (negative when ahead).
  std::int64_t Lag(std::int64_t now) const;
  std::size_t WholeOutputFrames(std::int64_t bytes) const;
  std::int64_t JitterAllowance() const;
  std::size_t ReadInput(AudioBlockSource* source, bool* fresh);
  void AppendSilence(CSendDataBuffer& frame, std::size_t bytes);
  void LogSilence(std::size_t bytes, std::int64_t now);

  Environment env_;
  std::deque<std::pair<std::size_t, std::int64_t>> m_silenceHistory;
  CSendDataBuffer m_frames[2];
  int m_nFrameIndex = 0;
  std::atomic<AudioFrameTarget*> projector_{nullptr};
  std::unique_ptr<std::uint8_t[]> m_input;
  std::unique_ptr<std::uint8_t[]> m_work;
  std::size_t m_nCapacity = 0;
  std::int64_t m_nLastConvertMs = 0;
  std::uint32_t m_nCaptureInterval = 50;
  int m_nAllowEncrypt = 1;
  WaveFormat m_inFmt;
  WaveFormat m_outFmt;
  std::size_t m_nLeftover = 0;
  std::uint32_t m_nPhase = 0;  // of the converter's next output frame in the leftover
  bool m_bSilent = false;
  std::uint64_t m_nTotalSent = 0;
  std::int64_t m_nStartMs = 0;
  std::uint64_t m_nFrames = 0;
  std::thread thread_;
  platform::Event ended_{platform::Event::Reset::kManual};
};

}  // namespace airhop
