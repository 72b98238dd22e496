// Reads a PipeWire video node's frames and says what they show, for checking the test desktop's
// screen cast end to end without the engine:
//
//   airhop_pipewire_frames NODE_ID
//
// Prints "format W H NAME" once the stream has a format, then per buffer that holds a picture
// "frame W H RRGGBB N": the first pixel's colour and how many pixels differ from it. Ends when its
// standard input closes, or with status 1 when the stream fails.
#include <pipewire/pipewire.h>
#include <spa/debug/types.h>
#include <spa/param/video/format-utils.h>
#include <spa/param/video/type-info.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// State that the stream callbacks and the input handler share through their data pointer. `format`
// means something only once OnParamChanged has set `have_format`.
struct Reader {
  pw_main_loop* loop = nullptr;
  pw_stream* stream = nullptr;
  spa_video_info_raw format{};
  bool have_format = false;
  bool ending = false;  // asked to end: the stream's disconnection is no failure then
  // This is main's exit status. Only OnStateChanged sets it to 1, and only when the stream errors
  // or disconnects before `ending` was set.
  int status = 0;
};

// The pixel at `p` as 0xRRGGBB, in the stream's byte order.
std::uint32_t Rgb(const std::uint8_t* p, spa_video_format format) {
  // main offers only four formats, so the default branch covers BGRx and BGRA. The fourth byte
  // (padding or alpha) is ignored: bytes 10 20 30 xx in BGRx give 0x302010.
  switch (format) {
    case SPA_VIDEO_FORMAT_RGBx:
    case SPA_VIDEO_FORMAT_RGBA:
      return static_cast<std::uint32_t>(p[0]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 | p[2];
    default:  // BGRx, BGRA
      return static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 | p[0];
  }
}

// Runs for each ready buffer. It takes one buffer, reports it, and queues it back even when
// nothing was printed, so the stream keeps its buffers circulating.
void OnProcess(void* data) {
  auto& r = *static_cast<Reader*>(data);
  pw_buffer* b = pw_stream_dequeue_buffer(r.stream);
  if (b == nullptr) return;
  spa_data& d = b->buffer->datas[0];
  const int width = static_cast<int>(r.format.size.width), height = static_cast<int>(r.format.size.height);
  // A buffer that arrives before a format, is unmapped, or carries an empty chunk prints nothing.
  if (r.have_format && d.data != nullptr && d.chunk != nullptr && d.chunk->size > 0) {
    // A zero stride falls back to tightly packed 4-byte pixels: a width of 1024 gives a stride of
    // 4096.
    const int stride = d.chunk->stride > 0 ? d.chunk->stride : width * 4;
    const auto* base = static_cast<const std::uint8_t*>(d.data) + d.chunk->offset;
    // No pixel is read unless stride times height fits in the mapped size. The product is taken in
    // 64 bits so a large stride cannot wrap it.
    if (static_cast<std::uint64_t>(stride) * static_cast<std::uint64_t>(height) <= d.maxsize) {
      const std::uint32_t first = Rgb(base, r.format.format);
      long differ = 0;
      // Counts every pixel that differs from the top-left one. A single fill gives 0. A
      // 10-pixel-wide bar of another colour on a 100-row picture gives 1000.
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
          differ += Rgb(base + static_cast<std::ptrdiff_t>(y) * stride + x * 4, r.format.format) != first;
      std::printf("frame %d %d %06x %ld\n", width, height, first, differ);
      std::fflush(stdout);
    }
  }
  pw_stream_queue_buffer(r.stream, b);
}

void OnParamChanged(void* data, std::uint32_t id, const spa_pod* param) {
  auto& r = *static_cast<Reader*>(data);
  // Only a negotiated Format is used. A null param leaves the earlier format and `have_format` as
  // they were.
  if (param == nullptr || id != SPA_PARAM_Format) return;
  std::uint32_t mediaType = 0, mediaSubtype = 0;
  if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 || mediaType != SPA_MEDIA_TYPE_video ||
      mediaSubtype != SPA_MEDIA_SUBTYPE_raw)
    return;
  // Fills in the width, height and pixel format that OnProcess reads for every later buffer.
  if (spa_format_video_raw_parse(param, &r.format) < 0) return;
  r.have_format = true;
  std::printf("format %u %u %s\n", r.format.size.width, r.format.size.height,
              spa_debug_type_find_short_name(spa_type_video_format, r.format.format));
  std::fflush(stdout);
}

void OnStateChanged(void* data, pw_stream_state, pw_stream_state state, const char* error) {
  auto& r = *static_cast<Reader*>(data);
  // An unconnected stream counts as a failure as well, unless OnInput has already asked to end.
  if (!r.ending && (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED)) {
    std::fprintf(stderr, "pipewire_frames: stream %s: %s\n", pw_stream_state_as_string(state),
                 error != nullptr ? error : "");
    r.status = 1;
    pw_main_loop_quit(r.loop);
  }
}

void OnInput(void* data, int, std::uint32_t) {
  // Any input, or its end, ends the reader.
  auto& r = *static_cast<Reader*>(data);
  r.ending = true;
  pw_main_loop_quit(r.loop);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: airhop_pipewire_frames NODE_ID\n");
    return 2;
  }
  const std::uint32_t node = static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 10));
  pw_init(&argc, &argv);
  Reader r;
  r.loop = pw_main_loop_new(nullptr);
  // Standard input is watched on the stream's own loop for data or hang-up, so closing it makes
  // pw_main_loop_run return.
  pw_loop_add_io(pw_main_loop_get_loop(r.loop), 0, SPA_IO_IN | SPA_IO_HUP, false, OnInput, &r);
  // Built once and static, so the table stays valid for as long as the stream uses it.
  static const pw_stream_events events = [] {
    pw_stream_events e{};
    e.version = PW_VERSION_STREAM_EVENTS;
    e.state_changed = OnStateChanged;
    e.param_changed = OnParamChanged;
    e.process = OnProcess;
    return e;
  }();
  r.stream = pw_stream_new_simple(pw_main_loop_get_loop(r.loop), "airhop-pipewire-frames",
                                  pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                                    PW_KEY_MEDIA_ROLE, "Screen", nullptr),
                                  &events, &r);
  if (r.stream == nullptr) {
    std::fprintf(stderr, "pipewire_frames: no stream\n");
    return 1;
  }

  // The EnumFormat object is built in this stack buffer.
  std::uint8_t buffer[1024];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  const spa_rectangle minSize = SPA_RECTANGLE(1, 1), defSize = SPA_RECTANGLE(1024, 768),
                      maxSize = SPA_RECTANGLE(8192, 8192);
  // The producer picks within these ranges: sizes from 1x1 to 8192x8192 (default 1024x768) and
  // rates from 0 to 1000 per second (default 30).
  const spa_fraction minRate = SPA_FRACTION(0, 1), defRate = SPA_FRACTION(30, 1), maxRate = SPA_FRACTION(1000, 1);
  const spa_pod* params[1];
  params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
      SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
      SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                             SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA),
      SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&defSize, &minSize, &maxSize), SPA_FORMAT_VIDEO_framerate,
      SPA_POD_CHOICE_RANGE_Fraction(&defRate, &minRate, &maxRate)));
  // AUTOCONNECT has the stream linked to the target node. MAP_BUFFERS maps buffer memory, which
  // OnProcess needs for `d.data` to be readable.
  const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS);
  if (pw_stream_connect(r.stream, PW_DIRECTION_INPUT, node, flags, params, 1) < 0) {
    std::fprintf(stderr, "pipewire_frames: cannot connect to node %u\n", node);
    return 1;
  }
  // Runs until OnInput or OnStateChanged quits the loop; `r.status` then tells which of the two
  // ended it.
  pw_main_loop_run(r.loop);
  pw_stream_destroy(r.stream);
  pw_main_loop_destroy(r.loop);
  pw_deinit();
  return r.status;
}
