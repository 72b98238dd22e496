// A short-lived connection to a PulseAudio server for the few questions and changes the virtual
// audio stand-in and the playback switch need: find and list sinks, load and unload a module, count
// and move the streams on a sink or a source, read and set the default sink, play silence. Each call
// waits for the server's answer; a server that goes away fails the calls, never blocks them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct pa_threaded_mainloop;
struct pa_context;
struct pa_stream;

namespace airhop::outside {

class PulseClient {
 public:
  // Connects to `server` (the default server when empty); check ok(). `thread_name` names the
  // client's own thread (a stream's callbacks run there), so that it can be told apart.
  explicit PulseClient(const std::string& server, const std::string& thread_name = {});
  ~PulseClient();
  PulseClient(const PulseClient&) = delete;
  PulseClient& operator=(const PulseClient&) = delete;

  bool ok() const { return ready_; }

  struct SinkInfo {
    std::uint32_t index = 0;
    std::string name;
    std::uint32_t monitor_source = 0;
    std::string monitor_source_name;
    std::uint32_t owner_module = 0xFFFFFFFFu;
    std::string description;
  };
  bool FindSink(const std::string& name, SinkInfo* info);
  bool ListSinks(std::vector<SinkInfo>* sinks);
  bool GetDefaultSink(std::string* name);
  bool SetDefaultSink(const std::string& name);
  // Moves every stream playing to sink `from` (any sink when PA_INVALID_INDEX, 0xFFFFFFFF) to the
  // sink named `to`; how many moved, -1 when the server does not answer. A stream that cannot be
  // moved stays where it is.
  int MoveSinkInputs(std::uint32_t from, const std::string& to);
  bool LoadModule(const std::string& name, const std::string& arguments, std::uint32_t* index);
  bool UnloadModule(std::uint32_t index);
  // Streams playing to the sink; recording from the source, except those whose media name is
  // `except`. -1 when the server does not answer.
  int CountSinkInputs(std::uint32_t sink);
  int CountSourceOutputs(std::uint32_t source, const std::string& except);

  // Records signed 16-bit PCM from `source` in fragments of about `fragment` bytes: the source's
  // latency is set to the fragment, so the server sends about one fragment a wake-up (a source
  // that hands on smaller pieces, such as the monitor of a sink mixing a stream it must resample,
  // makes more). `on_data` runs on the client's own thread with each chunk as it arrives. One
  // recording per client; it ends with StopRecord or the client.
  using DataHandler = std::function<void(const std::uint8_t* data, std::size_t size)>;
  bool StartRecord(const std::string& source, std::uint32_t rate, std::uint8_t channels, std::uint32_t fragment,
                   const std::string& media_name, DataHandler on_data);
  void StopRecord();

  // Holds a silent stream (signed 16-bit) on `sink` (the default sink when empty) until
  // StopPlayback or the client ends: the stream is corked, so it plays nothing and neither it nor
  // the server wakes for it, yet it stands on the sink and moves with what plays there. One
  // playback per client.
  bool StartSilence(const std::string& sink, std::uint32_t rate, std::uint8_t channels, const std::string& media_name);
  void StopPlayback();
  // The playing streams (sink inputs) with the sink each plays to; moving one stream to a sink by
  // name. False when the server does not answer or refuses.
  struct SinkInputInfo {
    std::uint32_t index = 0;
    std::uint32_t sink = 0;
  };
  bool ListSinkInputs(std::vector<SinkInputInfo>* inputs);
  bool MoveSinkInput(std::uint32_t input, const std::string& sink);

 private:
  template <typename Start>
  bool Run(Start start);

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* record_ = nullptr;
  pa_stream* playback_ = nullptr;
  DataHandler on_data_;
  bool ready_ = false;
};

}  // namespace airhop::outside
