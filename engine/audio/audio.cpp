// CAudio's settings, buffers and thread; the frame of each period is built in audio_frame.cpp.
#include "engine/audio/audio.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

#include "common/log/log_channels.h"
#include "engine/support/debug_ini.h"
#include "engine/timing/clock.h"

namespace airhop {
namespace {

constexpr int kDefaultRate = 22050, kDefaultBits = 8, kDefaultChannels = 1;
// THREAD_PRIORITY_HIGHEST as a nice value; without the privilege the thread keeps its own.
constexpr int kHighestNice = -10;
// Blocks skipped at the start are read at most this many times, so a driver that never runs dry
// cannot hold the thread.
constexpr int kMaxSkippedBlocks = 4096;

}  // namespace

CAudio::CAudio() = default;

CAudio::~CAudio() {
  // A thread still running is told to end; its environment (the stop event) is alive while it runs.
  if (!thread_.joinable()) return;
  env_.stop->Set();
  WaitThread(platform::Event::kInfinite);
}

bool CAudio::Init(const CDebugIni& ini, int rate, int bits, int channels) {
  CLogChannel& log = logs::RvcAudio();
  const int inChannels = ini.GetInt("AUDIO_DRIVER", "Channels", 2);
  const int inRate = ini.GetInt("AUDIO_DRIVER", "SamplesPerSec", 44100);
  const int inBits = ini.GetInt("AUDIO_DRIVER", "BitsPerSample", 16);
  log.Print("AUDIO_DRIVER Channels:%d SamplesPerSec:%d BitsPerSample:%d", inChannels, inRate, inBits);
  m_inFmt = MakePcmFormat(static_cast<std::uint32_t>(std::max(inRate, 0)), inBits, inChannels);
  m_nCaptureInterval = static_cast<std::uint32_t>(
      std::max<int>(ini.GetInt("AUDIO_SETTINGS", "CaptureInterval", 50), static_cast<int>(kMinSleepMs)));
  m_nAllowEncrypt = ini.GetInt("AUDIO_SETTINGS", "AllowEncrypt", 1);
  const int outChannels = ini.GetInt("AUDIO_PROJECTOR", "Channels", channels);
  const int outRate = ini.GetInt("AUDIO_PROJECTOR", "SamplesPerSec", rate);
  const int outBits = ini.GetInt("AUDIO_PROJECTOR", "BitsPerSample", bits);
  m_outFmt = MakePcmFormat(static_cast<std::uint32_t>(std::max(outRate, 0)), outBits, outChannels);
  if (!IsConvertiblePcm(m_outFmt)) {
    // Frames of a format nobody can convert to would be empty for the whole session, and silence
    // could not be cut into sample frames: the projector's default raw format instead.
    log.Print("AUDIO_PROJECTOR %d/%d/%d unusable; %d/%d/%d used", outRate, outBits, outChannels, kDefaultRate,
              kDefaultBits, kDefaultChannels);
    m_outFmt = MakePcmFormat(kDefaultRate, kDefaultBits, kDefaultChannels);
  }
  log.Print("AUDIO_PROJECTOR Channels:%d SamplesPerSec:%d BitsPerSample:%d CaptureInterval:%u AllowEncrypt:%d",
            m_outFmt.nChannels, static_cast<int>(m_outFmt.nSamplesPerSec), m_outFmt.wBitsPerSample,
            m_nCaptureInterval, m_nAllowEncrypt);
  if (!m_input) m_input.reset(new (std::nothrow) std::uint8_t[kBufferBytes]);
  if (!m_work) m_work.reset(new (std::nothrow) std::uint8_t[kBufferBytes]);
  // Allocated once; a later session reuses them.
  auto frameReady = [](CSendDataBuffer& f) { return f.GetCapacity() == kBufferBytes || f.Init(kBufferBytes); };
  if (!m_input || !m_work || !frameReady(m_frames[0]) || !frameReady(m_frames[1])) {
    Release();
    return false;
  }
  m_nCapacity = kBufferBytes;
  m_nLeftover = 0;
  m_nPhase = 0;
  m_bSilent = false;
  m_nTotalSent = 0;
  m_nFrames = 0;
  m_nStartMs = 0;
  m_silenceHistory.clear();
  return true;
}

void CAudio::Release() {
  logs::RvcAudio().Print("CAudio::Release()");
  m_input.reset();
  m_work.reset();
  m_frames[0].Release();
  m_frames[1].Release();
  m_nCapacity = 0;
  projector_.store(nullptr);
}

bool CAudio::StartThread(Environment environment) {
  if (thread_.joinable() || m_nCapacity == 0 || environment.stop == nullptr) return false;
  env_ = std::move(environment);
  ended_.ResetEvent();
  thread_ = std::thread(&CAudio::AudioThread, this);
  return true;
}

bool CAudio::WaitThread(std::uint32_t ms) {
  if (!thread_.joinable()) return true;
  const bool inTime = ended_.Wait(ms);
  if (!inTime) logs::RvcGlobal().Print("[CAudio] audio thread late; waiting for it to give up");
  thread_.join();
  return inTime;
}

std::int64_t CAudio::Now() const { return env_.nowMs ? env_.nowMs() : ClockMilliseconds(); }

void CAudio::BeginStream() {
  m_nTotalSent = 0;
  m_nStartMs = Now();
}

// The driver delivers the sound of each of its periods at once. A period that finds none of it
// while the last one had sound woke just before a delivery: waiting a moment for it, in place of
// sending the period without it and the next with two, keeps every frame full.
bool CAudio::AwaitDueBlock(AudioBlockSource* source) {
  if (m_bSilent || m_nCaptureInterval <= kMinSleepMs) return false;
  if (source->GetBlockSize() != 0) return false;
  const std::int64_t until = Now() + std::min(kLateBlockWaitMs, m_nCaptureInterval - kMinSleepMs);
  do {
    if (env_.stop->Wait(kLateBlockPollMs)) return false;
    if (source->GetBlockSize() != 0) return true;
  } while (Now() < until);
  return false;
}

void CAudio::AudioThread() {
  CLogChannel& log = logs::RvcAudio();
  pthread_setname_np(pthread_self(), "AudioThread");
  log.Print("AudioThread開始");
  if (::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), kHighestNice) != 0)
    log.Print("SetThreadPriority(THREAD_PRIORITY_HIGHEST) not applied");
  platform::Event& stop = *env_.stop;
  auto muted = [this] { return env_.muted && env_.muted(); };
  auto notify = [this](int on) {
    if (env_.notify) env_.notify(on);
  };

  CWaveStreamBlockReader reader(env_.reader);
  const bool opened = reader.Open(kDevicePath, true);
  bool lastMuted = muted();
  // The PC's sound is "on" the projector only while the switch holds, and it is switched only when
  // the driver that captures it could be opened.
  auto switchOn = [&] {
    if (!opened) return;
    if (reader.EnableAudio()) {
      notify(1);
      return;
    }
    log.Print("EnableAudio failed; the sound stays on the PC");
  };
  if (opened) {
    log.Print("CWaveStreamBlockReader::Open success");
    if (!lastMuted) switchOn();
  } else {
    log.Print("CWaveStreamBlockReader::Open fail");
  }

  std::unique_ptr<SilentPlayback> silence;
  if (!stop.Wait(env_.openSettleMs)) {
    std::size_t skipped = 0;
    for (int i = 0; i < kMaxSkippedBlocks && !stop.IsSet() && reader.GetBlockSize() != 0; ++i) {
      const std::uint32_t n = reader.ReadBlock(m_work.get());
      if (n == 0) break;
      skipped += n;
    }
    log.Print("skip %zu bytes", skipped);
    if (env_.silentPlayback) silence = env_.silentPlayback();
    if (silence) silence->Start();
    BeginStream();
    stop.Wait(m_nCaptureInterval);
  }
  // The periods keep to a schedule of their own (a sleep of "the period less the work" would drift
  // by each wake-up's delay), which moves only to follow the driver: a period that finds nothing of
  // a delivery that is due waits for it, and the periods after it then come just after the
  // driver's deliveries, so each finds its sound waiting and wakes once.
  std::int64_t due = Now();
  while (!stop.IsSet()) {
    if (env_.audioCapture != 0) {
      if (AwaitDueBlock(&reader)) due = Now();
      MakeFrame(&reader);
    }
    const bool m = muted();
    if (m != lastMuted) {
      lastMuted = m;
      if (m) {
        if (silence) silence->Stop();
        notify(0);
        reader.DisableAudio();
      } else {
        switchOn();
        if (silence) silence->Start();
      }
    }
    due += m_nCaptureInterval;
    const std::int64_t now = Now();
    if (due - now < static_cast<std::int64_t>(kMinSleepMs)) due = now + kMinSleepMs;
    if (due - now > static_cast<std::int64_t>(m_nCaptureInterval)) due = now + m_nCaptureInterval;
    stop.Wait(static_cast<std::uint32_t>(due - now));
  }
  if (silence) silence->Stop();
  silence.reset();
  if (opened) reader.RecoveryAudioDriver();
  reader.Close();
  log.Print("AudioThread終了 frames:%llu", static_cast<unsigned long long>(m_nFrames));
  ended_.Set();
}

}  // namespace airhop
