// The virtual audio device of a connection, and the switch of the desktop's sound to the projector.
#include <algorithm>
#include <cstring>

#include "outside/drivers/virtual_audio_driver.h"
#include "service/daemon/worker.h"
#include "service/protocol/ahsa_protocol.h"

namespace airhop::service {

namespace proto = protocol;

namespace {

constexpr std::int32_t kNothingScanned = -3;
constexpr std::int32_t kNothingSaved = -4;

}  // namespace

void CAHSAWorker::RestoreAudio(SessionState& s) {
  if (s.audio_entry == 0) return;
  auto it = journal_.live().find(s.audio_entry);
  if (it != journal_.live().end()) {
    const auto& change = std::get<AudioChange>(it->second.change);
    router_.Restore(change.default_sink, change.moved);
    journal_.End(s.audio_entry);
  }
  s.audio_entry = 0;
}

Answer CAHSAWorker::Audio(SessionState& s, const Request& r) {
  std::uint32_t returned = 0;
  switch (r.method) {
    case proto::kOpenAudio: {
      s.audio_device.reset();
      const auto path = ArrayText(r.first, kMaxAudioPathBytes);
      if (!path || *path != outside::kVirtualAudioControlDevice) {
        LogRefusal(s, r.method, "not the virtual audio device");
        return Refused();
      }
      if (parameters_.sound_server.empty()) {
        // The desktop user's own sound server admits the user, not the service: the device is
        // there when the server has the projector's sink, and its sound is read in the user's
        // own program (the service hands out no blocks then).
        AudioRouting routing;
        return Ok(router_.Scan(&routing) && !routing.projector_sink.empty() ? 1 : 0);
      }
      std::uint32_t error = 0;
      s.audio_device = outside::VirtualAudioDriver(parameters_.sound_server).Open(&error);
      return Ok(s.audio_device != nullptr ? 1 : 0);
    }
    case proto::kCloseAudio:
      s.audio_device.reset();
      return Ok(1);
    case proto::kGetBlockSize: {
      std::uint32_t size = 0;
      if (s.audio_device == nullptr ||
          !s.audio_device->Control(outside::kIoctlAudioNextBlockSize, nullptr, 0, &size, sizeof size, &returned) ||
          returned != sizeof size) {
        return Ok(0);
      }
      return Ok(static_cast<std::int32_t>(size));
    }
    case proto::kReadBlock: {
      Answer answer = Ok(0);
      answer.array.assign(r.array_size, 0);
      if (s.audio_device == nullptr || r.value <= 0 || r.value > proto::kMaxDataSize) return answer;
      std::vector<std::uint8_t> block(outside::kAudioMaxBlockBytes);
      if (!s.audio_device->Control(outside::kIoctlAudioReadBlock, nullptr, 0, block.data(),
                                   static_cast<std::uint32_t>(block.size()), &returned)) {
        return answer;
      }
      const std::size_t copied = std::min<std::size_t>({returned, static_cast<std::size_t>(r.value), answer.array.size()});
      std::memcpy(answer.array.data(), block.data(), copied);
      answer.result = static_cast<std::int32_t>(copied);  // what the caller got, not what the driver gave
      return answer;
    }
    case proto::kEnableAudio: {
      if (!s.audio_scan) {
        AudioRouting routing;
        if (router_.Scan(&routing) && routing.sinks > 0) s.audio_scan = std::move(routing);
      }
      if (!s.audio_scan) return Ok(kNothingScanned);
      const AudioRouting& saved = *s.audio_scan;
      if (saved.projector_sink.empty()) return Ok(0);  // no projector sink: nothing to switch to
      if (s.audio_entry == 0) {
        AudioChange change{s.peer.uid, s.id, saved.default_sink, {}};
        for (const auto& stream : saved.streams) {
          if (stream.second != saved.projector_sink) change.moved.push_back(stream);
        }
        s.audio_entry = journal_.Begin(change);
        if (s.audio_entry == 0) return Ok(0);
      }
      StreamSinks moved;
      router_.RouteAllTo(saved.projector_sink, &moved);
      journal_.Commit(s.audio_entry);
      return Ok(0);
    }
    case proto::kDisableAudio:
      if (!s.audio_scan) return Ok(kNothingSaved);
      RestoreAudio(s);
      return Ok(0);
  }
  return WithHr(proto::kE_INVALIDARG, 0);
}

}  // namespace airhop::service
