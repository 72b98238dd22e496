/*
 * Stands in for a virtual audio driver on PulseAudio. The driver installs, removes and detects a
 * null sink by name through short-lived clients, and Open hands out an AudioDevice bound to that
 * sink. The device records the sink's monitor through its own client, whose thread cuts the sound
 * into header-prefixed blocks queued under a mutex; control calls on the caller's thread read the
 * next block's size, take blocks off the front, or ask whether any other stream plays to or
 * records from the sink. Capture starts on the first size or read call and stops when the device
 * is destroyed.
 */
#include "outside/drivers/virtual_audio_driver.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "outside/drivers/pulse_client.h"

namespace airhop::outside {
namespace {

// Little-endian stores, whatever the host byte order.
void Put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// With the process id, gives each device's capture stream its own media name, so
// CountSourceOutputs leaves out exactly that stream.
std::atomic<unsigned> g_device_counter{0};
constexpr int kCaptureNice = -15;

class AudioDevice : public DriverDeviceWithLastError {
 public:
  AudioDevice(std::string server, PulseClient::SinkInfo sink, AudioFormat format)
      : client_(std::move(server), "VadCapture"),
        sink_(std::move(sink)),
        format_(format),
        media_name_("airhop virtual audio capture " + std::to_string(::getpid()) + "." +
                    std::to_string(g_device_counter.fetch_add(1))) {
    // pcm_bytes_ is the most whole frames that fit after the header; fragment_bytes_ is one
    // capture period, at least one frame. Were the period 10 ms, 48000 Hz stereo gives frame 4 and
    // fragment 480 × 4 = 1920 bytes.
    const std::uint32_t frame = format_.channels * 2u;
    pcm_bytes_ = (kAudioMaxBlockBytes - kAudioBlockHeaderBytes) / frame * frame;
    fragment_bytes_ = std::max<std::uint32_t>(format_.rate * VirtualAudioDriver::kCapturePeriodMs / 1000, 1) * frame;
  }

  // Recording stops first, so the client's thread no longer calls Append while the members it uses
  // are destroyed.
  ~AudioDevice() override { client_.StopRecord(); }

  bool Control(std::uint32_t code, const void* in, std::uint32_t inSize, void* out, std::uint32_t outSize,
               std::uint32_t* returned) override {
    if (returned == nullptr || (out == nullptr && outSize != 0)) return Fail(kDriverErrorInvalidParameter);
    *returned = 0;
    switch (code) {
      case kIoctlAudioNextBlockSize: {
        if (outSize < 4) return Fail(kDriverErrorInsufficientBuffer);
        if (!StartCapture()) return Fail(kDriverErrorGenFailure);
        std::lock_guard<std::mutex> hold(lock_);
        // 0 when no block waits, matching a read that then succeeds with nothing.
        Put32(static_cast<std::uint8_t*>(out), blocks_.empty() ? 0 : static_cast<std::uint32_t>(blocks_.front().size()));
        *returned = 4;
        return Ok();
      }
      case kIoctlAudioReadBlock: {
        if (!StartCapture()) return Fail(kDriverErrorGenFailure);
        std::lock_guard<std::mutex> hold(lock_);
        if (blocks_.empty()) return Ok();
        const std::vector<std::uint8_t>& block = blocks_.front();
        // A block too big stays at the front, so the caller can ask its size and read again.
        if (block.size() > outSize) return Fail(kDriverErrorInsufficientBuffer);
        std::memcpy(out, block.data(), block.size());
        *returned = static_cast<std::uint32_t>(block.size());
        blocks_.pop_front();
        return Ok();
      }
      case kIoctlAudioInUse: {
        if (outSize < 4) return Fail(kDriverErrorInsufficientBuffer);
        const int playing = client_.CountSinkInputs(sink_.index);
        // The device's own capture stream is left out, or the sink would always look in use once
        // capture runs.
        const int recording = client_.CountSourceOutputs(sink_.monitor_source, media_name_);
        if (playing < 0 || recording < 0) return Fail(kDriverErrorGenFailure);
        Put32(static_cast<std::uint8_t*>(out), playing + recording > 0 ? 1 : 0);
        *returned = 4;
        return Ok();
      }
      default:
        return Fail(kDriverErrorInvalidFunction);
    }
  }

 private:

  bool StartCapture() {
    // Only the first size or read call starts recording; if StartRecord fails, capturing_ stays
    // false and every later call fails without retrying.
    std::call_once(started_, [this] {
      capturing_ = client_.StartRecord(sink_.monitor_source_name, format_.rate, static_cast<std::uint8_t>(format_.channels),
                                       fragment_bytes_, media_name_,
                                       [this](const std::uint8_t* data, std::size_t size) { Append(data, size); });
    });
    return capturing_;
  }

  // Runs on the client's thread: cuts the incoming PCM into blocks, the last one of a delivery
  // shorter, and queues them in one step, so that the reader finds all of the period's sound at
  // once (and, waking just after the delivery, does not contend with this thread block by block).
  void Append(const std::uint8_t* data, std::size_t size) {
    if (!raised_) {
      // A driver captures in the kernel, ahead of every program: this thread goes first where it
      // may (the privilege is not everyone's; without it the thread keeps its own).
      raised_ = true;
      ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), kCaptureNice);
    }
    // pending_ may hold part of a frame from the previous delivery, so a frame split across
    // deliveries is joined.
    pending_.insert(pending_.end(), data, data + size);
    const std::uint16_t align = static_cast<std::uint16_t>(format_.channels * 2);
    std::size_t used = 0;
    std::vector<std::vector<std::uint8_t>> made;
    // Each pass takes up to pcm_bytes_ of whole frames: with align 4 and 10 bytes pending, one
    // 8-byte block is made and 2 bytes wait.
    while (pending_.size() - used >= align) {
      const std::size_t pcm = std::min<std::size_t>(pcm_bytes_, (pending_.size() - used) / align * align);
      std::vector<std::uint8_t> block(kAudioBlockHeaderBytes + pcm, 0);
      // Sequence number, then format tag, channels, rate, bytes per second (rate × frame), frame
      // size, 16 bits per sample and a zero extra size.
      Put32(&block[0], sequence_++);
      Put16(&block[4], 1);  // WAVE_FORMAT_PCM
      Put16(&block[6], format_.channels);
      Put32(&block[8], format_.rate);
      Put32(&block[12], format_.rate * align);
      Put16(&block[16], align);
      Put16(&block[18], 16);
      Put16(&block[20], 0);
      std::memcpy(&block[kAudioBlockHeaderBytes], pending_.data() + used, pcm);
      used += pcm;
      made.push_back(std::move(block));
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
    std::lock_guard<std::mutex> hold(lock_);
    for (auto& block : made) {
      // When the reader falls behind, the oldest block is dropped for each new one, leaving a gap
      // in the sequence numbers.
      if (blocks_.size() == VirtualAudioDriver::kMaxQueuedBlocks) blocks_.pop_front();
      blocks_.push_back(std::move(block));
    }
  }

  PulseClient client_;
  const PulseClient::SinkInfo sink_;
  const AudioFormat format_;
  const std::string media_name_;
  std::uint32_t pcm_bytes_ = 0;       // of a block
  std::uint32_t fragment_bytes_ = 0;  // of one period's capture
  std::once_flag started_;
  bool capturing_ = false;
  std::vector<std::uint8_t> pending_;  // the client's thread only
  std::uint32_t sequence_ = 0;         // the client's thread only
  bool raised_ = false;                // the client's thread only
  std::mutex lock_;
  std::deque<std::vector<std::uint8_t>> blocks_;
};

}  // namespace

VirtualAudioDriver::VirtualAudioDriver(std::string server, AudioFormat format)
    : m_server(std::move(server)), m_format(format) {}

bool VirtualAudioDriver::Install() {
  PulseClient client(m_server);
  PulseClient::SinkInfo sink;
  if (!client.ok()) return false;
  // A sink of that name already present counts as installed, whatever its format.
  if (client.FindSink(kSinkName, &sink)) return true;
  const std::string arguments = std::string("sink_name=") + kSinkName + " rate=" + std::to_string(m_format.rate) +
                                " channels=" + std::to_string(m_format.channels) +
                                " sink_properties='device.description=\"" + kVirtualAudioDescription + "\"'";
  // The sink is looked up again to confirm the module made it; the module index is not kept, as
  // Remove finds it through the sink's owner module.
  return client.LoadModule("module-null-sink", arguments, nullptr) && client.FindSink(kSinkName, &sink);
}

bool VirtualAudioDriver::Remove() {
  PulseClient client(m_server);
  PulseClient::SinkInfo sink;
  if (!client.ok()) return false;
  // No sink means nothing to remove, which counts as success.
  if (!client.FindSink(kSinkName, &sink)) return true;
  return client.UnloadModule(sink.owner_module);
}

bool VirtualAudioDriver::IsInstalled() {
  PulseClient client(m_server);
  PulseClient::SinkInfo sink;
  return client.ok() && client.FindSink(kSinkName, &sink);
}

std::unique_ptr<DriverDevice> VirtualAudioDriver::Open(std::uint32_t* error) {
  PulseClient::SinkInfo sink;
  bool found = false;
  {
    // The lookup client ends with this block; the device opens its own connection.
    PulseClient client(m_server);
    found = client.ok() && client.FindSink(kSinkName, &sink);
  }
  if (!found) {
    if (error != nullptr) *error = kDriverErrorFileNotFound;
    return nullptr;
  }
  if (error != nullptr) *error = kDriverErrorSuccess;
  return std::make_unique<AudioDevice>(m_server, std::move(sink), m_format);
}

}  // namespace airhop::outside
