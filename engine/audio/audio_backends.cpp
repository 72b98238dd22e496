#include "engine/audio/audio_backends.h"

#include <unistd.h>

#include <string>
#include <vector>

#include "common/log/log_channels.h"
#include "engine/support/os_version.h"
#include "outside/drivers/pulse_client.h"
#include "outside/drivers/virtual_audio_driver.h"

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

class ServerSilentPlayback : public SilentPlayback {
 public:
  void Start() override {
    if (client_) return;
    client_ = std::make_unique<outside::PulseClient>(std::string());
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
  // The service's audio operations are reached through its client once it is part of the suite;
  // until then the engine finds no service object.
  b.createService = []() -> std::unique_ptr<AudioEndpointService> { return nullptr; };
  return b;
}

std::unique_ptr<SilentPlayback> CreateSilentPlayback() { return std::make_unique<ServerSilentPlayback>(); }

}  // namespace airhop
