// CAudio's frame of one period: read the driver's blocks, keep the stream in step with the clock,
// convert, wrap, encrypt and hand over.
#include <algorithm>
#include <cstring>

#include "common/log/log_channels.h"
#include "engine/audio/audio.h"
#include "engine/audio/pcm_converter.h"
#include "engine/crypto/frame_cipher.h"

namespace airhop {
namespace {

constexpr std::size_t kMaxSilenceHistory = 10000;
constexpr std::int64_t kSilenceAverageMs = 30000;

void PutLength(std::uint8_t* frame, std::uint32_t n) {
  for (int i = 0; i < 4; ++i) frame[1 + i] = static_cast<std::uint8_t>(n >> (8 * i));
}

// Samples that only flicker around zero (0x00, 0x01, 0xFF bytes) are silence.
void QuietNearSilence(std::uint8_t* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (p[i] != 0x00 && p[i] != 0x01 && p[i] != 0xFF) return;
  std::memset(p, 0, n);
}

}  // namespace

std::int64_t CAudio::Lag(std::int64_t now) const {
  return (now - m_nStartMs) * static_cast<std::int64_t>(m_outFmt.nAvgBytesPerSec) / 1000 -
         static_cast<std::int64_t>(m_nTotalSent);
}

// 250 ms of output in whole frames, as much as the backlog cap keeps of the input: how late the
// driver's blocks may come before silence fills in for them. Sound that arrives that late is sent
// as it is, without silence in front of it, so a capture that stalls for a moment leaves neither a
// gap nor a stream that runs ahead of the clock; what comes later still is lost to the cap, and
// silence has taken its place.
std::int64_t CAudio::JitterAllowance() const {
  return static_cast<std::int64_t>(m_outFmt.nSamplesPerSec / 4) * m_outFmt.nBlockAlign;
}

// At most kMaxCatchUpBytes of `bytes`, cut to whole output frames.
std::size_t CAudio::WholeOutputFrames(std::int64_t bytes) const {
  if (bytes <= 0) return 0;
  const std::size_t capped = static_cast<std::size_t>(std::min<std::int64_t>(bytes, kMaxCatchUpBytes));
  return capped - capped % m_outFmt.nBlockAlign;
}

void CAudio::AppendSilence(CSendDataBuffer& frame, std::size_t bytes) {
  const int chunk = frame.Alloc(bytes);
  if (chunk >= 0) std::memset(frame.GetChunk(chunk), SilenceByte(m_outFmt), bytes);
}

void CAudio::LogSilence(std::size_t bytes, std::int64_t now) {
  if (m_silenceHistory.size() > kMaxSilenceHistory) m_silenceHistory.clear();
  m_silenceHistory.emplace_back(bytes, now);
  std::uint64_t recent = 0;
  for (const auto& [size, at] : m_silenceHistory)
    if (now - at <= kSilenceAverageMs) recent += size;
  logs::RvcAudioT().Print(",%lld,%llu,SILENCE,%zu,%llu", static_cast<long long>(now),
                          static_cast<unsigned long long>(m_nFrames), bytes,
                          static_cast<unsigned long long>(recent * 1000 / kSilenceAverageMs));
}

// Appends the waiting blocks' PCM after the leftover; the new byte count b (leftover included).
std::size_t CAudio::ReadInput(AudioBlockSource* source, bool* fresh) {
  std::size_t b = m_nLeftover;
  *fresh = false;
  if (source == nullptr) return b;
  std::size_t read = 0;
  while (read < m_nCapacity && source->GetBlockSize() != 0) {
    const std::uint32_t n = source->ReadBlock(m_work.get());
    if (n == 0) break;
    read += n;
    DriverBlock block;
    if (!ParseDriverBlock(m_work.get(), n, &block)) {
      logs::RvcAudioT().Print(",%llu,,,,,block of %u bytes dropped", static_cast<unsigned long long>(m_nFrames), n);
      continue;
    }
    if (block.format != m_inFmt) {
      // Bytes of another format cannot be read as this block's: what was kept of them goes.
      b = 0;
      m_nLeftover = 0;
      m_nPhase = 0;
      m_inFmt = block.format;
    }
    if (b + block.pcmBytes >= m_nCapacity) break;
    std::memcpy(m_input.get() + b, block.pcm, block.pcmBytes);
    b += block.pcmBytes;
    *fresh = *fresh || block.pcmBytes > 0;
  }
  return b;
}

const CSendDataBuffer& CAudio::BuildFrame(AudioBlockSource* source) {
  CLogChannel& tlog = logs::RvcAudioT();
  m_nFrameIndex ^= 1;
  CSendDataBuffer& frame = m_frames[m_nFrameIndex];
  frame.Clear();
  if (m_nCapacity == 0 || frame.Alloc(kFrameHeaderBytes) < 0) return frame;
  frame.GetBuffer()[0] = kFrameType;
  PutLength(frame.GetBuffer(), 0);

  bool fresh = false;
  std::size_t b = ReadInput(source, &fresh);
  if (!fresh) b = 0;  // the leftover stays at the front for the next period
  const bool muted = env_.muted && env_.muted();
  const std::int64_t now = Now();

  if (b == 0 || muted) {
    m_bSilent = true;
    if (muted) {
      m_nTotalSent += WholeOutputFrames(Lag(now));  // the frame stays empty; the total follows the clock
    } else if (const std::size_t w = WholeOutputFrames(Lag(now) - JitterAllowance()); w > 0) {
      AppendSilence(frame, w);
      m_nTotalSent += w;
      LogSilence(w, now);
    }
  } else {
    // At most 250 ms of input, in whole sample frames: the newest of it.
    const std::size_t align = m_inFmt.nBlockAlign;
    const std::size_t q = static_cast<std::size_t>(m_inFmt.nSamplesPerSec / 4) * align;
    if (b >= q) {
      const std::size_t skipped = b - q;
      std::memmove(m_input.get(), m_input.get() + skipped, q);
      b = q;
      m_nPhase = 0;
      tlog.Print(",%lld,%llu,SKIP,%zu", static_cast<long long>(now), static_cast<unsigned long long>(m_nFrames),
                 skipped);
      logs::RvcAudioP().Print(",SKIP,%zu", skipped);
    }
    if (env_.vista) QuietNearSilence(m_input.get(), b);
    PcmConversion conversion;
    if (!ConvertPcm(m_inFmt, m_input.get(), b, m_outFmt, m_nPhase, m_work.get(), m_nCapacity, &conversion)) {
      tlog.Print(",%d,%d,,,,SoundFmtCvt error %d", static_cast<int>(m_nFrames), static_cast<int>(b), -1);
      m_bSilent = false;
    } else {
      m_nLastConvertMs = now;
      const std::size_t out = conversion.outputBytes;
      m_nLeftover = b - conversion.consumedBytes;
      m_nPhase = conversion.nextPhase;
      if (m_nLeftover > 0) std::memmove(m_input.get(), m_input.get() + conversion.consumedBytes, m_nLeftover);
      if (m_bSilent) {
        const std::size_t s = WholeOutputFrames(Lag(now) - static_cast<std::int64_t>(out) - JitterAllowance());
        if (s > 0) {
          AppendSilence(frame, s);
          m_nTotalSent += s;
          tlog.Print(",%lld,%llu,ADJUST,%zu", static_cast<long long>(now), static_cast<unsigned long long>(m_nFrames),
                     s);
        }
      }
      if (out > 0) frame.Append(m_work.get(), out);
      m_nTotalSent += out;
      tlog.Print(",%lld,%llu,SOUND,%zu,%zu,%zu,%llu", static_cast<long long>(now),
                 static_cast<unsigned long long>(m_nFrames), b, out, m_nLeftover,
                 static_cast<unsigned long long>(m_nTotalSent));
      m_bSilent = false;
    }
  }
  PutLength(frame.GetBuffer(), static_cast<std::uint32_t>(frame.GetTotal() - kFrameHeaderBytes));
  return frame;
}

bool CAudio::MakeFrame(AudioBlockSource* source) {
  const CSendDataBuffer& built = BuildFrame(source);
  CSendDataBuffer& frame = m_frames[m_nFrameIndex];
  if (&built != &frame || frame.GetTotal() < kFrameHeaderBytes) return false;
  AudioFrameTarget* target = projector_.load();
  if (target == nullptr || env_.stop == nullptr) return false;
  // One sleep on both: the stop request wins and leaves the send thread's free signal untaken.
  if (platform::Event::WaitAny({env_.stop, &target->AudioFree()}) != 1) return false;
  std::size_t size = frame.GetTotal();
  if (m_nAllowEncrypt != 0 && env_.cryptMode != 0) {
    const FrameCipher cipher = FrameCipherForMode(env_.cryptMode);
    CLogChannel& log = logs::RvcAudio();
    log.Print("CryptMode:%d", env_.cryptMode);
    log.Print("Size %zu", size);
    log.Print(cipher == FrameCipher::kAes128 ? "Use AES" : "NonUse AES");
    // The frame buffer has room far beyond a period's frame: encrypted in place.
    const std::size_t encrypted = EncryptFrame(frame.GetBuffer(), size, frame.GetCapacity(), cipher);
    if (encrypted == 0) {
      log.Print("audio frame not encrypted; not sent");
      target->AudioFree().Set();
      return false;
    }
    logs::RvcGlobal().Print("EncryptSize %zu", encrypted);
    size = encrypted;
  }
  target->PutAudio(frame.GetBuffer(), size);
  ++m_nFrames;
  return true;
}

}  // namespace airhop
