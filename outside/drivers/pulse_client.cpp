/*
 * Wraps a PulseAudio threaded main loop and one context so that requests can be made
 * synchronously. The constructor connects and waits until the context is ready or fails. Every
 * request goes through Run, which starts an operation under the loop lock and sleeps on the loop
 * until the operation stops running. Each callback fills a result struct on the caller's stack and
 * signals the loop, which wakes the waiting caller. One record stream and one playback stream can
 * exist at a time, and the destructor stops both before it stops the loop and releases the
 * context.
 */
#include "outside/drivers/pulse_client.h"

#include <pulse/pulseaudio.h>

#include <cstring>

namespace airhop::outside {
namespace {

// Used by callbacks that report only success: the loop to signal and the success flag.
struct Wait {
  pa_threaded_mainloop* loop;
  bool done = false;
  bool ok = false;
};

// userdata is the loop; the signal wakes the constructor, which then re-reads the state.
void OnContextState(pa_context*, void* userdata) {
  pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(userdata), 0);
}

}  // namespace

PulseClient::PulseClient(const std::string& server, const std::string& thread_name) {
  loop_ = pa_threaded_mainloop_new();
  // On any failure the constructor returns with ready_ false, and Run, StartRecord and
  // StartSilence then refuse.
  if (loop_ == nullptr) return;
  if (!thread_name.empty()) pa_threaded_mainloop_set_name(loop_, thread_name.c_str());
  context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "airhop virtual audio");
  if (context_ == nullptr) return;
  pa_context_set_state_callback(context_, OnContextState, loop_);
  // PA_CONTEXT_NOAUTOSPAWN starts no server if none is running; an empty server name means the
  // default server.
  if (pa_context_connect(context_, server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return;
  }
  // The lock is taken before the thread starts, so the state callback cannot run and signal
  // between the state check and the wait; waiting releases the lock.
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
    // A failed or terminated context ends the wait with ready_ still false.
    if (!PA_CONTEXT_IS_GOOD(state)) break;
    pa_threaded_mainloop_wait(loop_);
  }
  pa_threaded_mainloop_unlock(loop_);
}

PulseClient::~PulseClient() {
  StopRecord();
  StopPlayback();
  // The loop thread is stopped first, so no callback runs while the context is torn down.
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
  // A null operation returns false without waiting. The loop re-checks the state after each wake,
  // so a signal sent before the operation ends does no harm.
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

// If no sink has the name, found stays false and the method returns false even though the
// operation ran.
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
            r->info->name = sink->name != nullptr ? sink->name : "";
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

// The list is cleared first; the result only says that the operation ran, so a failed listing can
// still return true with an empty or partial list.
bool PulseClient::ListSinks(std::vector<SinkInfo>* sinks) {
  struct Result {
    pa_threaded_mainloop* loop;
    std::vector<SinkInfo>* sinks;
  } result{loop_, sinks};
  sinks->clear();
  return Run([&] {
    return pa_context_get_sink_info_list(
        context_,
        [](pa_context*, const pa_sink_info* sink, int eol, void* userdata) {
          auto* r = static_cast<Result*>(userdata);
          if (eol == 0 && sink != nullptr) {
            SinkInfo info;
            info.index = sink->index;
            info.name = sink->name != nullptr ? sink->name : "";
            info.monitor_source = sink->monitor_source;
            info.monitor_source_name = sink->monitor_source_name != nullptr ? sink->monitor_source_name : "";
            info.owner_module = sink->owner_module;
            info.description = sink->description != nullptr ? sink->description : "";
            r->sinks->push_back(std::move(info));
          }
          // A signal only at the end of the list is enough, because Run waits on the operation's
          // state.
          if (eol != 0) pa_threaded_mainloop_signal(r->loop, 0);
        },
        &result);
  });
}

// Returns false when the server reports no default sink.
bool PulseClient::GetDefaultSink(std::string* name) {
  struct Result {
    pa_threaded_mainloop* loop;
    std::string* name;
    bool found = false;
  } result{loop_, name};
  const bool ran = Run([&] {
    return pa_context_get_server_info(
        context_,
        [](pa_context*, const pa_server_info* info, void* userdata) {
          auto* r = static_cast<Result*>(userdata);
          if (info != nullptr && info->default_sink_name != nullptr) {
            *r->name = info->default_sink_name;
            r->found = true;
          }
          pa_threaded_mainloop_signal(r->loop, 0);
        },
        &result);
  });
  return ran && result.found;
}

bool PulseClient::SetDefaultSink(const std::string& name) {
  Wait wait{loop_};
  const bool ran = Run([&] {
    return pa_context_set_default_sink(
        context_, name.c_str(),
        [](pa_context*, int success, void* userdata) {
          auto* w = static_cast<Wait*>(userdata);
          w->ok = success != 0;
          pa_threaded_mainloop_signal(w->loop, 0);
        },
        &wait);
  });
  return ran && wait.ok;
}

// Passing PA_INVALID_INDEX as from moves every input. Inputs are listed first and then moved one
// by one, and the method returns -1 only if the listing fails. For example, with 3 inputs listed
// and one gone before its move, it returns 2.
int PulseClient::MoveSinkInputs(std::uint32_t from, const std::string& to) {
  struct Listed {
    pa_threaded_mainloop* loop;
    std::uint32_t from;
    std::vector<std::uint32_t> inputs;
  } listed{loop_, from, {}};
  const bool ran = Run([&] {
    return pa_context_get_sink_input_info_list(
        context_,
        [](pa_context*, const pa_sink_input_info* input, int eol, void* userdata) {
          auto* r = static_cast<Listed*>(userdata);
          if (eol == 0 && input != nullptr && (r->from == PA_INVALID_INDEX || input->sink == r->from))
            r->inputs.push_back(input->index);
          if (eol != 0) pa_threaded_mainloop_signal(r->loop, 0);
        },
        &listed);
  });
  if (!ran) return -1;
  int moved = 0;
  for (std::uint32_t input : listed.inputs) {
    Wait wait{loop_};
    const bool done = Run([&] {
      return pa_context_move_sink_input_by_name(
          context_, input, to.c_str(),
          [](pa_context*, int success, void* userdata) {
            auto* w = static_cast<Wait*>(userdata);
            w->ok = success != 0;
            pa_threaded_mainloop_signal(w->loop, 0);
          },
          &wait);
    });
    if (done && wait.ok) ++moved;
  }
  return moved;
}

// The callback reports PA_INVALID_INDEX when loading fails.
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

// Returns -1 on failure, so it is never confused with a count of 0.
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

// An output whose media name equals except is left out of the count, while one with no media name
// is always counted.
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
  // Refused when the context is not ready or a record stream already exists.
  if (!ready_ || record_ != nullptr) return false;
  pa_sample_spec spec{};
  spec.format = PA_SAMPLE_S16LE;
  spec.rate = rate;
  spec.channels = channels;
  pa_buffer_attr attr{};
  // A maxlength of -1 lets the server choose; fragsize, together with PA_STREAM_ADJUST_LATENCY,
  // sets how much arrives per callback.
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.fragsize = fragment;
  pa_threaded_mainloop_lock(loop_);
  // The handler is set under the lock, before the read callback can run.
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
          // Drains every readable fragment in one callback; each successful peek, including a
          // hole, must be followed by a drop, and a peek of size 0 means nothing is left.
          while (pa_stream_readable_size(stream) > 0 && pa_stream_peek(stream, &data, &size) == 0 && size > 0) {
            // Runs on the loop's thread, so the handler must not call methods that wait on the
            // loop through Run.
            if (data != nullptr) self->on_data_(static_cast<const std::uint8_t*>(data), size);  // null: a hole
            pa_stream_drop(stream);
          }
        },
        this);
    ok = pa_stream_connect_record(record_, source.c_str(), &attr, PA_STREAM_ADJUST_LATENCY) == 0;
  }
  pa_threaded_mainloop_unlock(loop_);
  // Cleans up a half-made stream; StopRecord takes the lock again itself.
  if (!ok) StopRecord();
  return ok;
}

void PulseClient::StopRecord() {
  if (record_ == nullptr) return;
  pa_threaded_mainloop_lock(loop_);
  // The callback is cleared before disconnecting, so no further data reaches on_data_.
  pa_stream_set_read_callback(record_, nullptr, nullptr);
  pa_stream_disconnect(record_);
  pa_stream_unref(record_);
  record_ = nullptr;
  pa_threaded_mainloop_unlock(loop_);
}

bool PulseClient::StartSilence(const std::string& sink, std::uint32_t rate, std::uint8_t channels,
                               const std::string& media_name) {
  // Refused when the context is not ready or a playback stream already exists.
  if (!ready_ || playback_ != nullptr) return false;
  pa_sample_spec spec{};
  spec.format = PA_SAMPLE_S16LE;
  spec.rate = rate;
  spec.channels = channels;
  // Corked from the start: the stream is there, on the sink, and follows moves like any other, but
  // the server asks it for nothing and it wakes for nothing.
  pa_threaded_mainloop_lock(loop_);
  playback_ = pa_stream_new(context_, media_name.c_str(), &spec, nullptr);
  bool ok = playback_ != nullptr;
  if (ok) {
    pa_stream_set_write_callback(
        playback_,
        [](pa_stream* stream, size_t bytes, void*) {
          void* data = nullptr;
          size_t size = bytes;
          // pa_stream_begin_write may shrink size; the server's buffer is zeroed and written as
          // silence.
          if (pa_stream_begin_write(stream, &data, &size) < 0 || data == nullptr) return;
          std::memset(data, 0, size);
          pa_stream_write(stream, data, size, nullptr, 0, PA_SEEK_RELATIVE);
        },
        nullptr);
    // An empty sink name lets the server choose the sink.
    ok = pa_stream_connect_playback(playback_, sink.empty() ? nullptr : sink.c_str(), nullptr, PA_STREAM_START_CORKED,
                                    nullptr, nullptr) == 0;
  }
  pa_threaded_mainloop_unlock(loop_);
  if (!ok) StopPlayback();
  return ok;
}

void PulseClient::StopPlayback() {
  if (playback_ == nullptr) return;
  pa_threaded_mainloop_lock(loop_);
  pa_stream_set_write_callback(playback_, nullptr, nullptr);
  pa_stream_disconnect(playback_);
  pa_stream_unref(playback_);
  playback_ = nullptr;
  pa_threaded_mainloop_unlock(loop_);
}

// Same contract as ListSinks: the list is cleared first, and true means only that the operation
// ran.
bool PulseClient::ListSinkInputs(std::vector<SinkInputInfo>* inputs) {
  struct Result {
    pa_threaded_mainloop* loop;
    std::vector<SinkInputInfo>* inputs;
  } result{loop_, inputs};
  inputs->clear();
  return Run([&] {
    return pa_context_get_sink_input_info_list(
        context_,
        [](pa_context*, const pa_sink_input_info* input, int eol, void* userdata) {
          auto* r = static_cast<Result*>(userdata);
          if (eol == 0 && input != nullptr) r->inputs->push_back(SinkInputInfo{input->index, input->sink});
          if (eol != 0) pa_threaded_mainloop_signal(r->loop, 0);
        },
        &result);
  });
}

// Moves one input to a sink given by name; it fails if the input or the sink no longer exists.
bool PulseClient::MoveSinkInput(std::uint32_t input, const std::string& sink) {
  Wait wait{loop_};
  const bool ran = Run([&] {
    return pa_context_move_sink_input_by_name(
        context_, input, sink.c_str(),
        [](pa_context*, int success, void* userdata) {
          auto* w = static_cast<Wait*>(userdata);
          w->ok = success != 0;
          pa_threaded_mainloop_signal(w->loop, 0);
        },
        &wait);
  });
  return ran && wait.ok;
}

}  // namespace airhop::outside
