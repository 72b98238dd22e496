/*
 * Receives screen-cast video from PipeWire on a thread loop of its own and keeps, for each stream,
 * a blue-green-red copy of its newest picture, its change rectangles and its cursor. Open connects
 * to the daemon, through the given fd when one is passed, and starts one stream for each node. The
 * loop's callbacks fill the Stream fields under Shared::lock, and the const readers take the same
 * lock to copy them out. Callbacks set the owner's Activity and FormatChanged events when
 * pictures, cursors, formats or the connection change.
 */
#include "platform/screen/pipewire_capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

namespace airhop::platform {

namespace {

// Damage metadata is asked to hold up to this many regions, and cursor bitmaps are taken up to
// this many pixels a side.
constexpr int kMaxDamageRegions = 32;
constexpr int kMaxCursor = 256;
// Room for the cursor header, the bitmap header and a full 256x256 picture at 4 bytes a pixel:
// 262144 bytes plus both headers.
constexpr std::size_t kCursorMetaSize =
    sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) + kMaxCursor * kMaxCursor * 4;

// The formats taken: each is 4 bytes a pixel, so a buffer row is copied with one swizzle.
bool RedFirst(spa_video_format f) { return f == SPA_VIDEO_FORMAT_RGBx || f == SPA_VIDEO_FORMAT_RGBA; }

std::uint32_t ToBgrx(std::uint32_t px, bool redFirst) {
  // Blue-first pixels already hold blue, green and red in the low three bytes, so only the top
  // byte is cleared. Red-first pixels swap bytes 0 and 2: 0xAA332211 becomes 0x00112233.
  if (!redFirst) return px & 0x00FFFFFFu;
  return ((px & 0xFF) << 16) | (px & 0xFF00) | ((px >> 16) & 0xFF);
}


}  // namespace

// One per cast node. The fields above the marker are set in Open; those below are written by loop
// callbacks and read by the public methods.
struct PipeWireCapture::Stream {
  Shared* shared = nullptr;
  int index = 0;
  std::uint32_t node = 0;
  pw_stream* stream = nullptr;
  // Hooks kStreamEvents with this Stream as the callback data.
  spa_hook listener{};
  // Under Shared::lock:
  bool formatted = false;
  bool redFirst = false;
  // Set by OnParamChanged and used for buffer layout; the picture size follows only at the next
  // full buffer.
  int bufferWidth = 0, bufferHeight = 0;  // of the agreed format
  // The picture keeps the previous format's size and pixels until the first buffer of a new format
  // arrived, so that a reader told of the new size finds the new picture whole.
  bool fresh = false;
  // The picture's size, which lags bufferWidth and bufferHeight while fresh is set.
  int width = 0, height = 0;
  // False until a buffer of the current format has been copied; Size, Read and HasPicture refuse
  // until then.
  bool hasPicture = false;
  std::vector<std::uint32_t> picture;  // width x height, blue-green-red
  // Clipped rectangles gathered since the last TakeChanges, folded into one box once 64 are held.
  std::vector<RECT> changes;
  // Set once any buffer carried valid cursor metadata; Cursor answers false before that.
  bool cursorMeta = false;
  CursorImage cursor;
  // Set when the stream reaches the error or unconnected state.
  bool broken = false;
};

// Owned by the capture through shared_ and passed to the core callback. Streams are appended only
// in Open, so StreamCount reads their number without the lock.
struct PipeWireCapture::Shared {
  PipeWireCapture* owner = nullptr;
  pw_thread_loop* loop = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  spa_hook coreListener{};
  std::vector<std::unique_ptr<Stream>> streams;
  mutable std::mutex lock;
  // Bumped at each stream's first picture of a new format, so a reader can tell a size change by
  // comparing serials.
  std::uint64_t formatSerial = 0;
  bool coreBroken = false;
};

namespace {

// Clips r to the picture and appends it, unless nothing is left. With 64 rectangles held, the 65th
// folds everything into one bounding box that covers all 65.
void AddChange(std::vector<RECT>* changes, RECT r, int width, int height) {
  r.left = std::max(r.left, 0);
  r.top = std::max(r.top, 0);
  r.right = std::min(r.right, width);
  r.bottom = std::min(r.bottom, height);
  if (IsRectEmpty(r)) return;
  // Many small reports are folded into one bounding box past a bound, as a hint may be too large.
  if (changes->size() >= 64) {
    // The front is widened to the union of every held rectangle, itself included, before the rest
    // are dropped.
    RECT& all = changes->front();
    for (const RECT& c : *changes) {
      all.left = std::min(all.left, c.left);
      all.top = std::min(all.top, c.top);
      all.right = std::max(all.right, c.right);
      all.bottom = std::max(all.bottom, c.bottom);
    }
    changes->resize(1);
    RECT& one = changes->front();
    one.left = std::min(one.left, r.left);
    one.top = std::min(one.top, r.top);
    one.right = std::max(one.right, r.right);
    one.bottom = std::max(one.bottom, r.bottom);
    return;
  }
  changes->push_back(r);
}

// Handles a negotiated format. It records the pixel order and buffer size under the lock and marks
// the stream fresh, so OnProcess resizes the picture at the next full buffer. It then asks for
// buffers and metadata that fit that size.
void OnParamChanged(void* data, uint32_t id, const spa_pod* param) {
  auto* s = static_cast<PipeWireCapture::Stream*>(data);
  // A null param and any non-format param change nothing.
  if (param == nullptr || id != SPA_PARAM_Format) return;
  spa_video_info_raw info{};
  std::uint32_t mediaType = 0, mediaSubtype = 0;
  // Only raw video is taken; a parse failure leaves the previous format in place.
  if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 || mediaType != SPA_MEDIA_TYPE_video ||
      mediaSubtype != SPA_MEDIA_SUBTYPE_raw || spa_format_video_raw_parse(param, &info) < 0)
    return;
  {
    std::lock_guard<std::mutex> hold(s->shared->lock);
    s->formatted = true;
    s->fresh = true;
    s->redFirst = RedFirst(info.format);
    s->bufferWidth = static_cast<int>(info.size.width);
    s->bufferHeight = static_cast<int>(info.size.height);
  }

  // Shared memory only, with room for the damage and cursor metadata.
  std::uint8_t buffer[1024];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
  const spa_pod* params[3];
  // Every accepted format is 4 bytes a pixel: 1920x1080 asks for 7680-byte rows and 8294400-byte
  // buffers.
  const int stride = s->bufferWidth * 4;
  // Between 2 and 16 buffers, 4 preferred, with one data block each, in memfd or plain memory.
  params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
      SPA_POD_CHOICE_RANGE_Int(4, 2, 16), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size,
      SPA_POD_Int(stride * s->bufferHeight), SPA_PARAM_BUFFERS_stride, SPA_POD_Int(stride), SPA_PARAM_BUFFERS_dataType,
      SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
  // Damage metadata sized for 1 to 32 regions, with 32 preferred.
  params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_VideoDamage),
      SPA_PARAM_META_size,
      SPA_POD_CHOICE_RANGE_Int(static_cast<int>(sizeof(spa_meta_region) * kMaxDamageRegions),
                               static_cast<int>(sizeof(spa_meta_region)),
                               static_cast<int>(sizeof(spa_meta_region) * kMaxDamageRegions))));
  // Cursor metadata sized from the header alone (position only) up to a full 256x256 bitmap.
  params[2] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Cursor),
      SPA_PARAM_META_size,
      SPA_POD_CHOICE_RANGE_Int(static_cast<int>(kCursorMetaSize), static_cast<int>(sizeof(spa_meta_cursor)),
                               static_cast<int>(kCursorMetaSize))));
  pw_stream_update_params(s->stream, params, 3);
}

// Copies a buffer's cursor metadata into s->cursor; OnProcess calls it under Shared::lock. Fields
// this buffer does not carry keep their last values.
void TakeCursor(PipeWireCapture::Stream* s, spa_buffer* buf) {
  auto* cursor = static_cast<spa_meta_cursor*>(spa_buffer_find_meta_data(buf, SPA_META_Cursor, sizeof(spa_meta_cursor)));
  if (cursor == nullptr || !spa_meta_cursor_is_valid(cursor)) return;
  s->cursorMeta = true;
  CursorImage& c = s->cursor;
  c.showing = true;
  c.x = cursor->position.x;
  c.y = cursor->position.y;
  if (cursor->bitmap_offset < sizeof(spa_meta_cursor)) return;  // position only: the picture stays
  auto* bitmap = SPA_PTROFF(cursor, cursor->bitmap_offset, spa_meta_bitmap);
  if (!spa_meta_bitmap_is_valid(bitmap)) return;
  c.hotX = cursor->hotspot.x;
  c.hotY = cursor->hotspot.y;
  if (bitmap->offset < sizeof(spa_meta_bitmap)) {  // no image: an invisible cursor
    c.showing = false;
    return;
  }
  const auto format = static_cast<spa_video_format>(bitmap->format);
  // Larger bitmaps are cut to their top-left 256x256, while the stride still steps through whole
  // source rows.
  const int w = static_cast<int>(std::min<std::uint32_t>(bitmap->size.width, kMaxCursor));
  const int h = static_cast<int>(std::min<std::uint32_t>(bitmap->size.height, kMaxCursor));
  const auto* pixels = SPA_PTROFF(bitmap, bitmap->offset, const std::uint8_t);
  c.width = w;
  c.height = h;
  c.argb.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      std::uint32_t px = 0;
      std::memcpy(&px, pixels + static_cast<std::ptrdiff_t>(y) * bitmap->stride + x * 4, 4);
      // Bytes in memory: BGRA (blue first) or RGBA; the cursor wants premultiplied 0xAARRGGBB.
      std::uint32_t b = px & 0xFF, g = (px >> 8) & 0xFF, r = (px >> 16) & 0xFF;
      const std::uint32_t a = (px >> 24) & 0xFF;
      // Red-first layouts swap red and blue back into place.
      if (format == SPA_VIDEO_FORMAT_RGBA || format == SPA_VIDEO_FORMAT_RGBx) std::swap(r, b);
      // Layouts with alpha are premultiplied: a = 128 and r = 255 give 255 * 128 / 255 = 128.
      if (format == SPA_VIDEO_FORMAT_RGBA || format == SPA_VIDEO_FORMAT_BGRA) {
        r = r * a / 255;
        g = g * a / 255;
        b = b * a / 255;
      }
      c.argb[static_cast<std::size_t>(y * w + x)] = (a << 24) | (r << 16) | (g << 8) | b;
    }
  }
}

// Runs on the loop thread when buffers are queued. It keeps only the newest buffer, takes its
// cursor, copies the damaged parts of its picture into s->picture, then returns the buffer and
// sets the owner's events.
void OnProcess(void* data) {
  auto* s = static_cast<PipeWireCapture::Stream*>(data);
  // Only the newest buffer matters: older ones are handed back unread.
  pw_buffer* newest = nullptr;
  while (pw_buffer* b = pw_stream_dequeue_buffer(s->stream)) {
    // The buffer held so far goes back at once, so after the loop only the last one dequeued is
    // held.
    if (newest) pw_stream_queue_buffer(s->stream, newest);
    newest = b;
  }
  if (newest == nullptr) return;
  spa_buffer* buf = newest->buffer;
  bool changed = false;
  bool newFormat = false;
  {
    std::lock_guard<std::mutex> hold(s->shared->lock);
    const bool hadCursor = s->cursorMeta;
    TakeCursor(s, buf);
    // Once cursor metadata has been seen, every buffer counts as activity, since a cursor-only
    // buffer may have moved it.
    changed = s->cursorMeta || hadCursor;
    auto* header = static_cast<spa_meta_header*>(spa_buffer_find_meta_data(buf, SPA_META_Header, sizeof(spa_meta_header)));
    // A buffer flagged corrupted in its header or chunk is not copied, though its cursor was
    // already taken.
    const bool corrupted = header != nullptr && (header->flags & SPA_META_HEADER_FLAG_CORRUPTED) != 0;
    spa_data& d = buf->datas[0];
    // A buffer with an empty chunk carries metadata only (a cursor move).
    if (s->formatted && !corrupted && d.data != nullptr && d.chunk != nullptr && d.chunk->size > 0 &&
        (d.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED) == 0) {
      // A zero chunk stride falls back to the agreed width at 4 bytes a pixel.
      const int stride = d.chunk->stride > 0 ? d.chunk->stride : s->bufferWidth * 4;
      const std::size_t need = static_cast<std::size_t>(stride) * static_cast<std::size_t>(s->bufferHeight);
      // The offset is taken modulo maxsize (0 counted as 1). The picture is copied only if the
      // whole stride-by-height block fits in the mapped data; otherwise the buffer goes back
      // unread.
      const std::uint32_t offset = d.chunk->offset % std::max<std::uint32_t>(d.maxsize, 1);
      if (offset + need <= d.maxsize) {
        const auto* src = static_cast<const std::uint8_t*>(d.data) + offset;
        std::vector<RECT> regions;
        auto* damage = spa_buffer_find_meta(buf, SPA_META_VideoDamage);
        if (s->fresh) {  // the first picture of a new format: the picture takes its size now
          s->fresh = false;
          s->width = s->bufferWidth;
          s->height = s->bufferHeight;
          s->picture.assign(static_cast<std::size_t>(s->width) * static_cast<std::size_t>(s->height), 0);
          // Cleared so the first buffer of the new format counts below as a whole-picture change.
          s->hasPicture = false;
          // Pending changes were measured in the old size and are dropped.
          s->changes.clear();
          ++s->shared->formatSerial;
          newFormat = true;
        }
        // The first picture of a format and one without damage reports changed everything.
        bool whole = damage == nullptr || !s->hasPicture;
        if (!whole) {
          spa_meta_region* r = nullptr;
          spa_meta_for_each(r, damage) {
            // The region list ends at the first invalid entry.
            if (!spa_meta_region_is_valid(r)) break;
            regions.push_back(RECT{r->region.position.x, r->region.position.y,
                                   r->region.position.x + static_cast<std::int32_t>(r->region.size.width),
                                   r->region.position.y + static_cast<std::int32_t>(r->region.size.height)});
          }
        }
        if (whole) regions.assign(1, RECT{0, 0, s->width, s->height});
        for (RECT r : regions) {
          // Damage is clipped again to the picture, so a report reaching outside copies only the
          // part inside.
          r.left = std::max(r.left, 0);
          r.top = std::max(r.top, 0);
          r.right = std::min(r.right, s->width);
          r.bottom = std::min(r.bottom, s->height);
          if (IsRectEmpty(r)) continue;
          for (int y = r.top; y < r.bottom; ++y) {
            const auto* row = src + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
            std::uint32_t* out = s->picture.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(s->width);
            for (int x = r.left; x < r.right; ++x) {
              std::uint32_t px = 0;
              std::memcpy(&px, row + x * 4, 4);
              out[x] = ToBgrx(px, s->redFirst);
            }
          }
          // Each copied rectangle is also kept as a change hint for TakeChanges.
          AddChange(&s->changes, r, s->width, s->height);
          changed = true;
        }
        // Set after any accepted buffer, even one whose damage was empty.
        s->hasPicture = true;
      }
    }
  }
  // The buffer goes back and the events are set only after the lock is released.
  pw_stream_queue_buffer(s->stream, newest);
  if (changed) s->shared->owner->Activity().Set();
  if (newFormat) s->shared->owner->FormatChanged().Set();
}

// The error and unconnected states mark the stream broken and set both events, so waiters look at
// Broken(); other states are ignored.
void OnStateChanged(void* data, pw_stream_state, pw_stream_state state, const char*) {
  auto* s = static_cast<PipeWireCapture::Stream*>(data);
  if (state != PW_STREAM_STATE_ERROR && state != PW_STREAM_STATE_UNCONNECTED) return;
  {
    std::lock_guard<std::mutex> hold(s->shared->lock);
    s->broken = true;
  }
  s->shared->owner->Activity().Set();
  s->shared->owner->FormatChanged().Set();
}

// Only errors on the core object break the capture; errors for other ids are ignored.
void OnCoreError(void* data, uint32_t id, int, int, const char*) {
  auto* shared = static_cast<PipeWireCapture::Shared*>(data);
  if (id != PW_ID_CORE) return;
  {
    std::lock_guard<std::mutex> hold(shared->lock);
    shared->coreBroken = true;
  }
  shared->owner->Activity().Set();
  shared->owner->FormatChanged().Set();
}

// Event tables with the version set and unused callbacks left null.
const pw_stream_events kStreamEvents = [] {
  pw_stream_events e{};
  e.version = PW_VERSION_STREAM_EVENTS;
  e.state_changed = OnStateChanged;
  e.param_changed = OnParamChanged;
  e.process = OnProcess;
  return e;
}();

const pw_core_events kCoreEvents = [] {
  pw_core_events e{};
  e.version = PW_VERSION_CORE_EVENTS;
  e.error = OnCoreError;
  return e;
}();

}  // namespace

// Links the shared state back to this capture so callbacks can reach its events.
PipeWireCapture::PipeWireCapture() : shared_(std::make_unique<Shared>()) { shared_->owner = this; }

// Builds the loop, context, core and one stream per node. On any failure it returns nullptr with
// *error set, and the partly built capture is torn down by its destructor. The fd is closed here
// only on failures before connecting.
std::unique_ptr<PipeWireCapture> PipeWireCapture::Open(int fd, const std::vector<std::uint32_t>& nodes, std::string* error) {
  // Counted by the library: each capture holds one initialisation, given back when it goes, so that
  // the library leaves nothing behind when the engine is unloaded.
  pw_init(nullptr, nullptr);
  std::unique_ptr<PipeWireCapture> capture(new PipeWireCapture());
  Shared& sh = *capture->shared_;
  sh.loop = pw_thread_loop_new("airhop-cast", nullptr);
  if (sh.loop == nullptr) {
    if (fd >= 0) ::close(fd);
    *error = "no PipeWire loop";
    return nullptr;
  }
  sh.context = pw_context_new(pw_thread_loop_get_loop(sh.loop), nullptr, 0);
  if (sh.context == nullptr || pw_thread_loop_start(sh.loop) < 0) {
    if (fd >= 0) ::close(fd);
    *error = "no PipeWire context";
    return nullptr;
  }
  // The loop lock holds callbacks off while the core and streams are set up.
  pw_thread_loop_lock(sh.loop);
  sh.core = fd >= 0 ? pw_context_connect_fd(sh.context, fd, nullptr, 0) : pw_context_connect(sh.context, nullptr, 0);
  if (sh.core == nullptr) {
    pw_thread_loop_unlock(sh.loop);
    *error = "the PipeWire daemon does not answer";
    return nullptr;
  }
  pw_core_add_listener(sh.core, &sh.coreListener, &kCoreEvents, &sh);
  for (std::uint32_t node : nodes) {
    auto s = std::make_unique<Stream>();
    s->shared = &sh;
    s->index = static_cast<int>(sh.streams.size());
    s->node = node;
    s->stream = pw_stream_new(sh.core, "airhop screen",
                              pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                                PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    if (s->stream == nullptr) {
      pw_thread_loop_unlock(sh.loop);
      *error = "no PipeWire stream";
      return nullptr;
    }
    pw_stream_add_listener(s->stream, &s->listener, &kStreamEvents, s.get());
    std::uint8_t buffer[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
    // Offered format: one of four 4-byte layouts (BGRx by default), any size from 1x1 to
    // 16384x16384 (1920x1080 by default) and 0 to 240 frames a second (30 by default).
    const spa_rectangle defSize = SPA_RECTANGLE(1920, 1080), minSize = SPA_RECTANGLE(1, 1),
                        maxSize = SPA_RECTANGLE(16384, 16384);
    const spa_fraction defRate = SPA_FRACTION(30, 1), minRate = SPA_FRACTION(0, 1), maxRate = SPA_FRACTION(240, 1);
    const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                               SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA),
        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&defSize, &minSize, &maxSize),
        SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&defRate, &minRate, &maxRate)))};
    // MAP_BUFFERS maps the buffer memory so that OnProcess can read d.data directly.
    const int r = pw_stream_connect(s->stream, PW_DIRECTION_INPUT, node,
                                    static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS),
                                    params, 1);
    // Stored before r is checked, so the destructor also destroys a stream that failed to connect.
    sh.streams.push_back(std::move(s));
    if (r < 0) {
      pw_thread_loop_unlock(sh.loop);
      *error = "the stream does not connect";
      return nullptr;
    }
  }
  pw_thread_loop_unlock(sh.loop);
  return capture;
}

PipeWireCapture::~PipeWireCapture() {
  Shared& sh = *shared_;
  // Without a loop only the library initialisation is given back.
  if (sh.loop == nullptr) {
    pw_deinit();
    return;
  }
  // The loop thread stops first, so that no callback runs while the streams go.
  pw_thread_loop_stop(sh.loop);
  for (auto& s : sh.streams) {
    if (s->stream) {
      spa_hook_remove(&s->listener);
      pw_stream_destroy(s->stream);
    }
  }
  if (sh.core) {
    spa_hook_remove(&sh.coreListener);
    pw_core_disconnect(sh.core);
  }
  if (sh.context) pw_context_destroy(sh.context);
  pw_thread_loop_destroy(sh.loop);
  pw_deinit();
}

// Read without the lock, since the list changes only inside Open.
int PipeWireCapture::StreamCount() const { return static_cast<int>(shared_->streams.size()); }

// False until the first picture of the current format; the size given is the picture's, which may
// lag a newly agreed format.
bool PipeWireCapture::Size(int stream, int* width, int* height) const {
  if (stream < 0 || stream >= StreamCount()) return false;
  std::lock_guard<std::mutex> hold(shared_->lock);
  const Stream& s = *shared_->streams[static_cast<std::size_t>(stream)];
  if (!s.hasPicture) return false;
  *width = s.width;
  *height = s.height;
  return true;
}

std::uint64_t PipeWireCapture::FormatSerial() const {
  std::lock_guard<std::mutex> hold(shared_->lock);
  return shared_->formatSerial;
}

bool PipeWireCapture::HasPicture(int stream) const {
  if (stream < 0 || stream >= StreamCount()) return false;
  std::lock_guard<std::mutex> hold(shared_->lock);
  return shared_->streams[static_cast<std::size_t>(stream)]->hasPicture;
}

// Copies through CopyFromPicture as FakeScreen does, in 32 or 16 bits; it refuses before the first
// picture.
bool PipeWireCapture::Read(int stream, int x, int y, int w, int h, std::uint8_t* dst, std::size_t stride, int bpp) const {
  if (stream < 0 || stream >= StreamCount() || w < 0 || h < 0 || (bpp != 32 && bpp != 16)) return false;
  std::lock_guard<std::mutex> hold(shared_->lock);
  const Stream& s = *shared_->streams[static_cast<std::size_t>(stream)];
  if (!s.hasPicture) return false;
  CopyFromPicture(s.picture.data(), s.width, s.height, x, y, w, h, dst, stride, bpp);
  return true;
}

// The swap hands the changes over and leaves the stream's list empty.
std::vector<RECT> PipeWireCapture::TakeChanges(int stream) {
  if (stream < 0 || stream >= StreamCount()) return {};
  std::lock_guard<std::mutex> hold(shared_->lock);
  std::vector<RECT> out;
  out.swap(shared_->streams[static_cast<std::size_t>(stream)]->changes);
  return out;
}

// Looks without taking, so the changes stay for TakeChanges.
bool PipeWireCapture::ChangesPending(int stream) const {
  if (stream < 0 || stream >= StreamCount()) return false;
  std::lock_guard<std::mutex> hold(shared_->lock);
  return !shared_->streams[static_cast<std::size_t>(stream)]->changes.empty();
}

// The last cursor carried by metadata; false before any has arrived.
bool PipeWireCapture::Cursor(int stream, CursorImage* cursor) const {
  if (stream < 0 || stream >= StreamCount()) return false;
  std::lock_guard<std::mutex> hold(shared_->lock);
  const Stream& s = *shared_->streams[static_cast<std::size_t>(stream)];
  if (!s.cursorMeta) return false;
  *cursor = s.cursor;
  return true;
}

// Guarded by the loop lock rather than Shared::lock, because it queries the pw_stream itself; an
// invalid id is answered as 0.
std::uint32_t PipeWireCapture::NodeId(int stream) const {
  if (stream < 0 || stream >= StreamCount()) return 0;
  pw_thread_loop_lock(shared_->loop);
  const std::uint32_t id = pw_stream_get_node_id(shared_->streams[static_cast<std::size_t>(stream)]->stream);
  pw_thread_loop_unlock(shared_->loop);
  return id == SPA_ID_INVALID ? 0 : id;
}

// True once the core or any stream has failed.
bool PipeWireCapture::Broken() const {
  std::lock_guard<std::mutex> hold(shared_->lock);
  if (shared_->coreBroken) return true;
  for (const auto& s : shared_->streams)
    if (s->broken) return true;
  return false;
}

}  // namespace airhop::platform
