// The virtual audio device of a connection, and the switch of the desktop's sound to the projector.
#include <algorithm>
#include <cstring>

#include "outside/drivers/virtual_audio_driver.h"
#include "platform/process/user_account.h"
#include "service/daemon/console_user.h"
#include "service/daemon/worker.h"
#include "service/protocol/ahsa_protocol.h"

namespace airhop::service {

namespace proto = protocol;

namespace {

constexpr std::int32_t kNothingScanned = -3;
constexpr std::int32_t kNothingSaved = -4;

}  // namespace

bool CAHSAWorker::MaySwitchSound(const SessionState& s) {
  if (IsRoot(s)) return true;
  std::optional<uid_t> owner = router_.Owner();
  if (!owner) {
    platform::Account console;
    const std::string user = ConsoleUser(parameters_.console_user);
    if (!user.empty() && platform::LookUpAccount(user, &console)) owner = console.uid;
  }
  return owner && *owner == s.peer.uid;
}

void CAHSAWorker::RestoreAudio(SessionState& s) {
  if (!s.holds_audio) return;
  s.holds_audio = false;
  if (--audio_holders_ > 0) return;  // another connection still projects the sound
  auto it = journal_.live().find(audio_entry_);
  if (it != journal_.live().end()) {
    const auto& change = std::get<AudioChange>(it->second.change);
    router_.Restore(change.default_sink, change.moved);
    journal_.End(audio_entry_);
  }
  audio_entry_ = 0;
}

Answer CAHSAWorker::EnableAudio(SessionState& s) {
  // Another account's program would move the presenter's sound, and hold it, at its will.
  if (!MaySwitchSound(s)) {
    LogRefusal(s, proto::kEnableAudio, "not the console user's sound");
    return Refused();
  }
  bool scanned_now = false;
  if (!s.audio_scan) {
    AudioRouting routing;
    if (router_.Scan(&routing) && routing.sinks > 0) s.audio_scan = std::move(routing);
    scanned_now = true;
  }
  if (!s.audio_scan) return Ok(kNothingScanned);
  const std::string projector = s.audio_scan->projector_sink;
  if (projector.empty()) return Ok(0);  // no projector sink: nothing to switch to
  if (audio_entry_ == 0) {
    // The first switch: what is given back after the last is the routing just before it, not one
    // this connection saw long ago (the sound may have been switched and given back since).
    AudioRouting before = *s.audio_scan;
    if (!scanned_now && !router_.Scan(&before)) return Ok(kNothingScanned);
    AudioChange change{s.peer.uid, s.id, before.default_sink, {}};
    for (const auto& stream : before.streams) {
      if (stream.second != projector) change.moved.push_back(stream);
    }
    audio_entry_ = journal_.Begin(change);
    if (audio_entry_ == 0) return Ok(0);
  }
  if (!s.holds_audio) {
    s.holds_audio = true;
    ++audio_holders_;
  }
  // Each switch moves the streams that started since onto the projector too.
  StreamSinks moved;
  router_.RouteAllTo(projector, &moved);
  if (auto it = journal_.live().find(audio_entry_); it != journal_.live().end() && !it->second.committed) {
    journal_.Commit(audio_entry_);
  }
  return Ok(0);
}

Answer CAHSAWorker::OpenUserAudio(const platform::ipc::PeerCredentials& caller, const Request& r) {
  const auto path = ArrayText(r.first, kMaxAudioPathBytes);
  if (!path || *path != outside::kVirtualAudioControlDevice) {
    LogRefusal(caller, r.method, "not the virtual audio device");
    return Refused();
  }
  // The desktop user's own sound server admits the user, not the service: the device is there when
  // the server has the projector's sink, and its sound is read in the user's own program (the
  // service hands out no blocks then). The question runs a child as the user, which may take the
  // router's whole deadline: the work pool asks it, not the loop.
  AudioRouting routing;
  return Ok(router_.Scan(&routing) && !routing.projector_sink.empty() ? 1 : 0);
}

Answer CAHSAWorker::Audio(SessionState& s, const Request& r) {
  std::uint32_t returned = 0;
  switch (r.method) {
    case proto::kOpenAudio: {
      s.audio_device.reset();
      if (parameters_.sound_server.empty()) return OpenUserAudio(s.peer, r);
      const auto path = ArrayText(r.first, kMaxAudioPathBytes);
      if (!path || *path != outside::kVirtualAudioControlDevice) {
        LogRefusal(s, r.method, "not the virtual audio device");
        return Refused();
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
    case proto::kEnableAudio:
      return EnableAudio(s);
    case proto::kDisableAudio:
      if (!s.audio_scan) return Ok(kNothingSaved);
      RestoreAudio(s);
      return Ok(0);
  }
  return WithHr(proto::kE_INVALIDARG, 0);
}

}  // namespace airhop::service
