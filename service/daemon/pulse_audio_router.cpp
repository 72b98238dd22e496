/*
 * Implements the AudioRouter operations on one PulseAudio server, each call opening its own
 * PulseClient to server_. Every call fetches the sinks first, because streams refer to their sink
 * by index and the results name sinks by name. Scan reports the default sink, the projector sink
 * and each stream's sink. RouteAllTo makes one sink the default, moves streams onto it and records
 * where each one came from. Restore uses that record to move streams back off the projector sink.
 */
#include "service/daemon/pulse_audio_router.h"

#include <map>

#include "outside/drivers/pulse_client.h"

namespace airhop::service {
namespace {

using outside::PulseClient;

// The map is returned even when listing fails, so callers must check *ok before using it.
std::map<std::uint32_t, PulseClient::SinkInfo> SinksByIndex(PulseClient& client, bool* ok) {
  std::vector<PulseClient::SinkInfo> sinks;
  *ok = client.ListSinks(&sinks);
  std::map<std::uint32_t, PulseClient::SinkInfo> by_index;
  for (auto& s : sinks) by_index[s.index] = std::move(s);
  return by_index;
}

// Takes the first sink, in index order, whose description begins with kProjectorSinkDescription;
// returns empty when there is none.
std::string ProjectorSink(const std::map<std::uint32_t, PulseClient::SinkInfo>& sinks) {
  for (const auto& [index, s] : sinks) {
    if (s.description.rfind(kProjectorSinkDescription, 0) == 0) return s.name;
  }
  return {};
}

}  // namespace

bool PulseAudioRouter::Scan(AudioRouting* out) {
  PulseClient client(server_);
  if (!client.ok()) return false;
  bool ok = false;
  const auto sinks = SinksByIndex(client, &ok);
  std::vector<PulseClient::SinkInputInfo> inputs;
  AudioRouting routing;
  if (!ok || !client.ListSinkInputs(&inputs)) return false;
  client.GetDefaultSink(&routing.default_sink);
  routing.projector_sink = ProjectorSink(sinks);
  routing.sinks = sinks.size();
  for (const auto& input : inputs) {
    auto sink = sinks.find(input.sink);
    // A stream whose sink index is not in the list is left out of routing.streams.
    if (sink != sinks.end()) routing.streams.emplace_back(input.index, sink->second.name);
  }
  *out = std::move(routing);
  return true;
}

bool PulseAudioRouter::RouteAllTo(const std::string& sink, StreamSinks* moved) {
  moved->clear();
  PulseClient client(server_);
  bool ok = false;
  // When the connection failed, the map is empty and ok stays false, so the next line returns
  // without any further call.
  const auto sinks = client.ok() ? SinksByIndex(client, &ok) : decltype(SinksByIndex(client, &ok)){};
  std::vector<PulseClient::SinkInputInfo> inputs;
  if (!ok || !client.SetDefaultSink(sink) || !client.ListSinkInputs(&inputs)) return false;
  for (const auto& input : inputs) {
    auto from = sinks.find(input.sink);
    // Streams already on the target sink are neither moved nor recorded, so Restore leaves them
    // alone.
    if (from == sinks.end() || from->second.name == sink) continue;
    // Only moves that succeed are recorded, paired with the name of the sink the stream left.
    if (client.MoveSinkInput(input.index, sink)) moved->emplace_back(input.index, from->second.name);
  }
  return true;
}

void PulseAudioRouter::Restore(const std::string& default_sink, const StreamSinks& moved) {
  PulseClient client(server_);
  bool ok = false;
  const auto sinks = client.ok() ? SinksByIndex(client, &ok) : decltype(SinksByIndex(client, &ok)){};
  if (!ok) return;
  auto exists = [&](const std::string& name) {
    for (const auto& [index, s] : sinks) {
      if (s.name == name) return true;
    }
    return false;
  };
  // The saved default is set again only if a sink of that name still exists.
  const bool has_default = !default_sink.empty() && exists(default_sink);
  if (has_default) client.SetDefaultSink(default_sink);
  const std::string projector = ProjectorSink(sinks);
  std::vector<PulseClient::SinkInputInfo> inputs;
  if (projector.empty() || !client.ListSinkInputs(&inputs)) return;
  for (const auto& input : inputs) {
    auto on = sinks.find(input.sink);
    // Only streams still on the projector sink are moved; a stream the user has moved elsewhere
    // stays where it is.
    if (on == sinks.end() || on->second.name != projector) continue;
    // Each stream goes back to its recorded sink if that sink still exists, otherwise to the
    // restored default. For example, stream 5 that came from a sink "hdmi" now gone, with default
    // "speakers", goes to "speakers"; with neither sink available it stays.
    std::string back = has_default ? default_sink : std::string();
    for (const auto& [index, sink] : moved) {
      if (index == input.index && exists(sink)) back = sink;
    }
    if (!back.empty()) client.MoveSinkInput(input.index, back);
  }
}

}  // namespace airhop::service
