#include "engine/audio/audio_backends.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/log/log_channels.h"
#include "engine/support/os_version.h"
#include "outside/drivers/pulse_client.h"
#include "outside/drivers/virtual_audio_driver.h"
#include "service/client/iahsa.h"

namespace airhop {
namespace {

constexpr std::uint32_t kAnySink = 0xFFFFFFFFu;
// The silent playback's format: 22050 Hz, 16 bits, mono.
constexpr std::uint32_t kSilenceRate = 22050;

bool FindByDescription(outside::PulseClient& client, const std::string& description,
                       outside::PulseClient::SinkInfo* found) {
  std::vector<outside::PulseClient::SinkInfo> sinks;
  if (!client.ListSinks(&sinks)) return false;
  for (auto& s : sinks) {
    if (s.description.rfind(description, 0) == 0) {
      *found = std::move(s);
      return true;
    }
  }
  return false;
}

// The preferred playback device is the sound server's default sink; what plays now follows it, as
// applications follow a changed preferred device.
class ServerPreferredPlayback : public PreferredPlayback {
 public:
  bool SwitchTo(const std::string& description, std::string* previous) override {
    outside::PulseClient client({});
    outside::PulseClient::SinkInfo projector;
    if (!client.ok() || !FindByDescription(client, description, &projector)) return false;
    std::string current;
    if (!client.GetDefaultSink(&current)) current.clear();
    if (!client.SetDefaultSink(projector.name)) return false;
    *previous = current;
    const int moved = client.MoveSinkInputs(kAnySink, projector.name);
    logs::RvcAudioP().Print("preferred playback %s (was %s), %d streams moved", projector.name.c_str(),
                            current.c_str(), moved);
    return true;
  }

  bool SwitchBack(const std::string& description, const std::string& previous) override {
    outside::PulseClient client({});
    if (!client.ok() || previous.empty()) return false;
    outside::PulseClient::SinkInfo restored;
    if (!client.FindSink(previous, &restored) || !client.SetDefaultSink(previous)) {
      logs::RvcAudioP().Print("preferred playback %s cannot be restored", previous.c_str());
      return false;
    }
    outside::PulseClient::SinkInfo projector;
    int moved = 0;
    if (FindByDescription(client, description, &projector) && projector.name != previous)
      moved = client.MoveSinkInputs(projector.index, previous);
    logs::RvcAudioP().Print("preferred playback %s again, %d streams moved", previous.c_str(), moved);
    return true;
  }
};

// A playback device runs while something plays to it or records from it: here the driver's own
// capture records the sink's monitor, which keeps the sink from being suspended with nothing
// playing, so the silent stream needs to play nothing. It stands on the sink corked; playing,
// its silence only woke its own thread and, mixed in pieces, the capture's.
class ServerSilentPlayback : public SilentPlayback {
 public:
  void Start() override {
    if (client_) return;
    client_ = std::make_unique<outside::PulseClient>(std::string(), "SilentPlayback");
    const std::string name = "airhop silent playback " + std::to_string(::getpid());
    if (!client_->ok() || !client_->StartSilence({}, kSilenceRate, 1, name)) {
      logs::RvcAudio().Print("waveOutOpen error");
      client_.reset();
    }
  }
  void Stop() override { client_.reset(); }

 private:
  std::unique_ptr<outside::PulseClient> client_;
};

// The service's audio operations, through one IAHSA object: the service opens the driver for the
// engine, switches the playback endpoint, and puts it right when the object goes (also when the
// engine's process ends without a word).
class ServiceAudio : public AudioEndpointService {
 public:
  explicit ServiceAudio(std::unique_ptr<IAHSA> ahsa) : ahsa_(std::move(ahsa)) {}

  bool OpenAudio(const std::string& path, int* result) override {
    std::vector<std::uint8_t> name(path.begin(), path.end());
    name.push_back(0);
    return Done(ahsa_->OpenAudio(name, &r_), result);
  }
  bool CloseAudio(int* result) override { return Done(ahsa_->CloseAudio(&r_), result); }
  bool GetBlockSize(std::uint32_t* size) override {
    int r = 0;
    if (!Done(ahsa_->GetBlockSize(&r_), &r)) return false;
    *size = r > 0 ? static_cast<std::uint32_t>(r) : 0;
    return true;
  }
  bool ReadBlock(std::uint8_t* buffer, std::size_t capacity, std::uint32_t* count) override {
    ByteArray block(capacity);
    int r = 0;
    if (!Done(ahsa_->ReadBlock(&block, static_cast<std::int32_t>(capacity), &r_), &r)) return false;
    const std::size_t n = std::min({block.size(), capacity, static_cast<std::size_t>(r > 0 ? r : 0)});
    std::memcpy(buffer, block.data(), n);
    *count = static_cast<std::uint32_t>(n);
    return true;
  }
  bool EnableAudio(int* result) override { return Done(ahsa_->EnableAudio(&r_), result); }
  bool DisableAudio(int* result) override { return Done(ahsa_->DisableAudio(&r_), result); }

 private:
  bool Done(HRESULT hr, int* result) {
    if (FAILED(hr)) return false;
    *result = r_;
    return true;
  }

  std::unique_ptr<IAHSA> ahsa_;
  std::int32_t r_ = 0;
};

}  // namespace

AudioReaderBackends DefaultAudioReaderBackends() {
  AudioReaderBackends b;
  b.vista = IsVistaOrLater();
  b.openDevice = [](const std::string& path, std::uint32_t* error) -> std::unique_ptr<outside::DriverDevice> {
    if (path != outside::kVirtualAudioControlDevice) {
      *error = outside::kDriverErrorFileNotFound;
      return nullptr;
    }
    return outside::VirtualAudioDriver().Open(error);
  };
  b.preferredPlayback = [] { return std::make_unique<ServerPreferredPlayback>(); };
  b.createService = []() -> std::unique_ptr<AudioEndpointService> {
    std::error_code error;
    std::unique_ptr<IAHSA> ahsa = CreateAHSA(&error);
    if (!ahsa) {
      logs::RvcAudioP().Print("CoCreateInstance error %s", error.message().c_str());
      return nullptr;
    }
    return std::make_unique<ServiceAudio>(std::move(ahsa));
  };
  return b;
}

std::unique_ptr<SilentPlayback> CreateSilentPlayback() { return std::make_unique<ServerSilentPlayback>(); }

}  // namespace airhop
