#include "outside/drivers/pulse_client.h"

#include <pulse/pulseaudio.h>

#include <cstring>

namespace airhop::outside {
namespace {

struct Wait {
  pa_threaded_mainloop* loop;
  bool done = false;
  bool ok = false;
};

void OnContextState(pa_context*, void* userdata) {
  pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(userdata), 0);
}

}  // namespace

PulseClient::PulseClient(const std::string& server) {
  loop_ = pa_threaded_mainloop_new();
  if (loop_ == nullptr) return;
  context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "airhop virtual audio");
  if (context_ == nullptr) return;
  pa_context_set_state_callback(context_, OnContextState, loop_);
  if (pa_context_connect(context_, server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return;
  }
  pa_threaded_mainloop_lock(loop_);
  if (pa_threaded_mainloop_start(loop_) < 0) {
    pa_threaded_mainloop_unlock(loop_);
    return;
  }
  for (;;) {
    pa_context_state_t state = pa_context_get_state(context_);
    if (state == PA_CONTEXT_READY) {
      ready_ = true;
      break;
    }
    if (!PA_CONTEXT_IS_GOOD(state)) break;
    pa_threaded_mainloop_wait(loop_);
  }
  pa_threaded_mainloop_unlock(loop_);
}

PulseClient::~PulseClient() {
  StopRecord();
  if (loop_ != nullptr) pa_threaded_mainloop_stop(loop_);
  if (context_ != nullptr) {
    pa_context_disconnect(context_);
    pa_context_unref(context_);
  }
  if (loop_ != nullptr) pa_threaded_mainloop_free(loop_);
}

// Starts an operation under the loop's lock and waits until it is no longer running.
template <typename Start>
bool PulseClient::Run(Start start) {
  if (!ready_) return false;
  pa_threaded_mainloop_lock(loop_);
  pa_operation* op = start();
  bool ok = op != nullptr;
  if (ok) {
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop_);
    pa_operation_unref(op);
  }
  pa_threaded_mainloop_unlock(loop_);
  return ok;
}

bool PulseClient::FindSink(const std::string& name, SinkInfo* info) {
  struct Result {
    pa_threaded_mainloop* loop;
    SinkInfo* info;
    bool found = false;
  } result{loop_, info};
  bool ran = Run([&] {
    return pa_context_get_sink_info_by_name(
        context_, name.c_str(),
        [](pa_context*, const pa_sink_info* sink, int eol, void* userdata) {
          auto* r = static_cast<Result*>(userdata);
          if (eol == 0 && sink != nullptr) {
            r->info->index = sink->index;
            r->info->monitor_source = sink->monitor_source;
            r->info->monitor_source_name = sink->monitor_source_name != nullptr ? sink->monitor_source_name : "";
            r->info->owner_module = sink->owner_module;
            r->info->description = sink->description != nullptr ? sink->description : "";
            r->found = true;
          }
          pa_threaded_mainloop_signal(r->loop, 0);
        },
        &result);
  });
  return ran && result.found;
}

bool PulseClient::LoadModule(const std::string& name, const std::string& arguments, std::uint32_t* index) {
  struct Result {
    pa_threaded_mainloop* loop;
    std::uint32_t index = PA_INVALID_INDEX;
  } result{loop_};
  bool ran = Run([&] {
    return pa_context_load_module(
        context_, name.c_str(), arguments.c_str(),
        [](pa_context*, uint32_t idx, void* userdata) {
          auto* r = static_cast<Result*>(userdata);
          r->index = idx;
          pa_threaded_mainloop_signal(r->loop, 0);
        },
        &result);
  });
  if (!ran || result.index == PA_INVALID_INDEX) return false;
  if (index != nullptr) *index = result.index;
  return true;
}

bool PulseClient::UnloadModule(std::uint32_t index) {
  Wait wait{loop_};
  bool ran = Run([&] {
    return pa_context_unload_module(
        context_, index,
        [](pa_context*, int success, void* userdata) {
          auto* w = static_cast<Wait*>(userdata);
          w->ok = success != 0;
          pa_threaded_mainloop_signal(w->loop, 0);
        },
        &wait);
  });
  return ran && wait.ok;
}

int PulseClient::CountSinkInputs(std::uint32_t sink) {
  struct Result {
    pa_threaded_mainloop* loop;
    std::uint32_t sink;
    int count = 0;
  } result{loop_, sink};
  bool ran = Run([&] {
    return pa_context_get_sink_input_info_list(
        context_,
        [](pa_context*, const pa_sink_input_info* input, int eol, void* userdata) {
          auto* r = static_cast<Result*>(userdata);
          if (eol == 0 && input != nullptr && input->sink == r->sink) ++r->count;
          if (eol != 0) pa_threaded_mainloop_signal(r->loop, 0);
        },
        &result);
  });
  return ran ? result.count : -1;
}

int PulseClient::CountSourceOutputs(std::uint32_t source, const std::string& except) {
  struct Result {
    pa_threaded_mainloop* loop;
    std::uint32_t source;
    const std::string* except;
    int count = 0;
  } result{loop_, source, &except};
  bool ran = Run([&] {
    return pa_context_get_source_output_info_list(
        context_,
        [](pa_context*, const pa_source_output_info* output, int eol, void* userdata) {
          auto* r = static_cast<Result*>(userdata);
          if (eol == 0 && output != nullptr && output->source == r->source) {
            const char* media = pa_proplist_gets(output->proplist, PA_PROP_MEDIA_NAME);
            if (media == nullptr || *r->except != media) ++r->count;
          }
          if (eol != 0) pa_threaded_mainloop_signal(r->loop, 0);
        },
        &result);
  });
  return ran ? result.count : -1;
}

bool PulseClient::StartRecord(const std::string& source, std::uint32_t rate, std::uint8_t channels,
                              std::uint32_t fragment, const std::string& media_name, DataHandler on_data) {
  if (!ready_ || record_ != nullptr) return false;
  pa_sample_spec spec{};
  spec.format = PA_SAMPLE_S16LE;
  spec.rate = rate;
  spec.channels = channels;
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.fragsize = fragment;
  pa_threaded_mainloop_lock(loop_);
  on_data_ = std::move(on_data);
  record_ = pa_stream_new(context_, media_name.c_str(), &spec, nullptr);
  bool ok = record_ != nullptr;
  if (ok) {
    pa_stream_set_read_callback(
        record_,
        [](pa_stream* stream, size_t, void* userdata) {
          auto* self = static_cast<PulseClient*>(userdata);
          const void* data = nullptr;
          size_t size = 0;
          while (pa_stream_readable_size(stream) > 0 && pa_stream_peek(stream, &data, &size) == 0 && size > 0) {
            if (data != nullptr) self->on_data_(static_cast<const std::uint8_t*>(data), size);  // null: a hole
            pa_stream_drop(stream);
          }
        },
        this);
    ok = pa_stream_connect_record(record_, source.c_str(), &attr, PA_STREAM_ADJUST_LATENCY) == 0;
  }
  pa_threaded_mainloop_unlock(loop_);
  if (!ok) StopRecord();
  return ok;
}

void PulseClient::StopRecord() {
  if (record_ == nullptr) return;
  pa_threaded_mainloop_lock(loop_);
  pa_stream_set_read_callback(record_, nullptr, nullptr);
  pa_stream_disconnect(record_);
  pa_stream_unref(record_);
  record_ = nullptr;
  pa_threaded_mainloop_unlock(loop_);
}

}  // namespace airhop::outside
