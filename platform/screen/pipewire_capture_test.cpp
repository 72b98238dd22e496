// The PipeWire consumer against a producer of the test's own: a private pipewire daemon in a folder
// of the test, a video output stream that the test drives frame by frame, and a link between the two
// made by the test (no session manager runs). Also the Wayland screen over it, for what it adds to the
// capture (where the cursor lies on the desktop).
#include "platform/screen/pipewire_capture.h"
#include "platform/screen/wayland_screen.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include <gtest/gtest.h>
#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

namespace airhop::platform {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Polls `done` until it holds or 20 s passed (a bound for a failure only).
bool Eventually(const std::function<bool()>& done) {
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A pipewire daemon with only what two streams need; its socket in a folder of its own, which
// PIPEWIRE_RUNTIME_DIR names while the object lives.
class PrivateDaemon {
 public:
  PrivateDaemon() {
    char pattern[] = "/tmp/airhop-pw-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return;
    dir_ = pattern;
    std::ofstream(dir_ / "daemon.conf")
        << "context.properties = { core.daemon = true core.name = pipewire-0 support.dbus = false }\n"
           "context.spa-libs = { support.* = support/libspa-support }\n"
           "context.modules = [\n"
           "  { name = libpipewire-module-protocol-native }\n"
           "  { name = libpipewire-module-access }\n"
           "  { name = libpipewire-module-client-node }\n"
           "  { name = libpipewire-module-adapter }\n"
           "  { name = libpipewire-module-link-factory }\n"
           "]\n";
    ::setenv("PIPEWIRE_RUNTIME_DIR", dir_.c_str(), 1);
    ::unsetenv("PIPEWIRE_REMOTE");
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(127);
      const std::string log = (dir_ / "daemon.log").string(), conf = (dir_ / "daemon.conf").string();
      std::freopen(log.c_str(), "w", stderr);
      std::freopen("/dev/null", "w", stdout);
      ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
      ::execl("/usr/bin/pipewire", "pipewire", "-c", conf.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ready_ = Eventually([&] { return fs::exists(dir_ / "pipewire-0") || ::waitpid(pid_, nullptr, WNOHANG) == pid_; }) &&
             fs::exists(dir_ / "pipewire-0");
  }
  ~PrivateDaemon() {
    Kill();
    ::unsetenv("PIPEWIRE_RUNTIME_DIR");
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  bool ready() const { return ready_; }
  std::string Log() const {
    std::ifstream in(dir_ / "daemon.log");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

 private:
  fs::path dir_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

// Cursor metadata as a desktop sends it with a frame.
struct CursorMeta {
  int x = 0, y = 0;          // the pointer's position in the picture
  int hotX = 0, hotY = 0;
  bool withBitmap = true;    // false: the position alone (the picture stays as last sent)
  bool visible = true;       // false: a bitmap without an image (an invisible cursor)
  spa_video_format format = SPA_VIDEO_FORMAT_BGRA;
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels = {};  // as they lie in memory for `format`
};

struct Frame {
  std::vector<std::uint32_t> pixels;   // as they lie in memory for the stream's format; none: metadata only
  std::vector<spa_region> damage;      // sent when the stream has damage metadata
  std::optional<CursorMeta> cursor;    // sent when the stream has cursor metadata; none: no valid cursor
};

// Room for a 64 x 64 cursor bitmap in a buffer's cursor metadata.
constexpr std::size_t kCursorMetaSize = sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) + 64 * 64 * 4;

// A video output stream that drives the graph: each Send() makes one buffer.
class Producer {
 public:
  Producer(spa_video_format format, int width, int height, bool damageMeta, bool cursorMeta = false)
      : format_(format), width_(width), height_(height), damageMeta_(damageMeta), cursorMeta_(cursorMeta) {
    pw_init(nullptr, nullptr);
    loop_ = pw_thread_loop_new("test-producer", nullptr);
    context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
    pw_thread_loop_start(loop_);
    pw_thread_loop_lock(loop_);
    core_ = pw_context_connect(context_, nullptr, 0);
    if (core_ != nullptr) {
      stream_ = pw_stream_new(core_, "test screen", pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", nullptr));
      static const pw_stream_events events = [] {
        pw_stream_events e{};
        e.version = PW_VERSION_STREAM_EVENTS;
        e.param_changed = [](void* data, uint32_t id, const spa_pod* param) {
          if (param != nullptr && id == SPA_PARAM_Format) static_cast<Producer*>(data)->Formatted();
        };
        e.process = [](void* data) { static_cast<Producer*>(data)->Process(); };
        return e;
      }();
      pw_stream_add_listener(stream_, &listener_, &events, this);
      const spa_pod* params[1] = {FormatParam()};
      pw_stream_connect(stream_, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                        static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS),
                        params, 1);
    }
    pw_thread_loop_unlock(loop_);
  }
  ~Producer() {
    pw_thread_loop_stop(loop_);
    if (registry_) {
      spa_hook_remove(&registryListener_);
      pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
    }
    if (link_) pw_proxy_destroy(link_);
    if (stream_) {
      spa_hook_remove(&listener_);
      pw_stream_destroy(stream_);
    }
    if (core_) pw_core_disconnect(core_);
    pw_context_destroy(context_);
    pw_thread_loop_destroy(loop_);
  }

  std::uint32_t NodeId() {
    pw_thread_loop_lock(loop_);
    const std::uint32_t id = stream_ ? pw_stream_get_node_id(stream_) : SPA_ID_INVALID;
    pw_thread_loop_unlock(loop_);
    return id == SPA_ID_INVALID ? 0 : id;
  }
  bool Linked() {
    std::lock_guard<std::mutex> hold(lock_);
    return formatted_;
  }

  // Links this output to the consumer's node through the daemon's link factory.
  void LinkTo(std::uint32_t input) {
    pw_thread_loop_lock(loop_);
    pw_properties* props = pw_properties_new(PW_KEY_LINK_OUTPUT_NODE, std::to_string(NodeId_locked()).c_str(),
                                             PW_KEY_LINK_INPUT_NODE, std::to_string(input).c_str(),
                                             PW_KEY_OBJECT_LINGER, "true", nullptr);
    link_ = static_cast<pw_proxy*>(pw_core_create_object(core_, "link-factory", PW_TYPE_INTERFACE_Link,
                                                         PW_VERSION_LINK, &props->dict, 0));
    pw_properties_free(props);
    pw_thread_loop_unlock(loop_);
  }

  // Links this output to the video input stream on the daemon, for a consumer whose node the test
  // cannot ask (the one inside a WaylandScreen); false when either node does not show up. A link
  // named before the daemon gave this output its node links nothing: on a busy machine that comes
  // after the consumer's node.
  bool LinkToInput() {
    pw_thread_loop_lock(loop_);
    registry_ = pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0);
    static const pw_registry_events events = [] {
      pw_registry_events e{};
      e.version = PW_VERSION_REGISTRY_EVENTS;
      e.global = [](void* data, uint32_t id, uint32_t, const char* type, uint32_t, const spa_dict* props) {
        const char* media = props != nullptr ? spa_dict_lookup(props, PW_KEY_MEDIA_CLASS) : nullptr;
        if (std::strcmp(type, PW_TYPE_INTERFACE_Node) != 0 || media == nullptr ||
            std::strcmp(media, "Stream/Input/Video") != 0)
          return;
        auto* self = static_cast<Producer*>(data);
        std::lock_guard<std::mutex> hold(self->lock_);
        self->input_ = id;
        self->inputGone_ = false;
      };
      e.global_remove = [](void* data, uint32_t id) {
        auto* self = static_cast<Producer*>(data);
        std::lock_guard<std::mutex> hold(self->lock_);
        if (id == self->input_) self->inputGone_ = true;
      };
      return e;
    }();
    pw_registry_add_listener(registry_, &registryListener_, &events, this);
    pw_thread_loop_unlock(loop_);
    std::uint32_t input = 0;
    if (!Eventually([&] {
          if (NodeId() == 0) return false;
          std::lock_guard<std::mutex> hold(lock_);
          input = inputGone_ ? 0 : input_;
          return input != 0;
        }))
      return false;
    LinkTo(input);
    return true;
  }
  // True once the input that LinkToInput found is gone from the daemon: a consumer closed, its node
  // is removed a while later, and a LinkToInput before then could find that node instead of the next.
  bool InputGone() {
    std::lock_guard<std::mutex> hold(lock_);
    return inputGone_;
  }

  // Queues one frame and makes the graph run; true once it went out in a buffer.
  bool Send(Frame frame) {
    std::uint64_t mine = 0;
    {
      std::lock_guard<std::mutex> hold(lock_);
      queue_.push_back(std::move(frame));
      mine = ++queued_;
    }
    const bool sent = Eventually([&] {
      Trigger();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      std::lock_guard<std::mutex> hold(lock_);
      return sent_ >= mine;
    });
    // A buffer queued in a cycle reaches the consumer in the cycle after it.
    Trigger();
    return sent;
  }

  // Offers only a new size: the link agrees a new format.
  void Resize(int width, int height) {
    pw_thread_loop_lock(loop_);
    {
      std::lock_guard<std::mutex> hold(lock_);
      width_ = width;
      height_ = height;
      formatted_ = false;
    }
    const spa_pod* params[1] = {FormatParam()};
    pw_stream_update_params(stream_, params, 1);
    pw_thread_loop_unlock(loop_);
  }

 private:
  void Trigger() {
    pw_thread_loop_lock(loop_);
    pw_stream_trigger_process(stream_);
    pw_thread_loop_unlock(loop_);
  }
  std::uint32_t NodeId_locked() {
    const std::uint32_t id = pw_stream_get_node_id(stream_);
    return id;
  }
  const spa_pod* FormatParam() {
    spa_pod_builder b = SPA_POD_BUILDER_INIT(formatBuffer_, sizeof(formatBuffer_));
    const spa_rectangle size = SPA_RECTANGLE(static_cast<uint32_t>(width_), static_cast<uint32_t>(height_));
    const spa_fraction rate = SPA_FRACTION(0, 1);
    return static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format, SPA_POD_Id(format_),
        SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate)));
  }
  void Formatted() {
    std::uint8_t buffer[768];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
    const spa_pod* params[3];
    int n = 0;
    params[n++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers, SPA_POD_CHOICE_RANGE_Int(4, 2, 8),
        SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size, SPA_POD_Int(width_ * height_ * 4),
        SPA_PARAM_BUFFERS_stride, SPA_POD_Int(width_ * 4), SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int(1 << SPA_DATA_MemFd)));
    if (damageMeta_)
      params[n++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
          &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_VideoDamage),
          SPA_PARAM_META_size, SPA_POD_Int(static_cast<int>(sizeof(spa_meta_region) * 4))));
    if (cursorMeta_)
      params[n++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
          &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Cursor),
          SPA_PARAM_META_size, SPA_POD_Int(static_cast<int>(kCursorMetaSize))));
    pw_stream_update_params(stream_, params, static_cast<uint32_t>(n));
    std::lock_guard<std::mutex> hold(lock_);
    formatted_ = true;
  }
  void Process() {
    std::optional<Frame> frame;
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (queue_.empty()) return;
      frame = std::move(queue_.front());
    }
    pw_buffer* b = pw_stream_dequeue_buffer(stream_);
    if (b == nullptr) return;  // tried again by Send
    spa_buffer* buf = b->buffer;
    spa_data& d = buf->datas[0];
    const std::size_t bytes = frame->pixels.size() * 4;
    if (d.data != nullptr && bytes <= d.maxsize) {
      if (bytes > 0) std::memcpy(d.data, frame->pixels.data(), bytes);
      d.chunk->offset = 0;
      d.chunk->size = static_cast<uint32_t>(bytes);
      d.chunk->stride = width_ * 4;
    }
    if (spa_meta* damage = spa_buffer_find_meta(buf, SPA_META_VideoDamage)) {
      spa_meta_region* r = nullptr;
      std::size_t i = 0;
      spa_meta_for_each(r, damage) {
        if (i < frame->damage.size()) {
          r->region = frame->damage[i++];
        } else {
          r->region = SPA_REGION(0, 0, 0, 0);
          break;
        }
      }
    }
    if (auto* cursor = static_cast<spa_meta_cursor*>(spa_buffer_find_meta_data(buf, SPA_META_Cursor, kCursorMetaSize)))
      WriteCursor(cursor, frame->cursor);
    pw_stream_queue_buffer(stream_, b);
    std::lock_guard<std::mutex> hold(lock_);
    queue_.pop_front();
    ++sent_;
  }

  // The metadata's layout: the cursor, then its bitmap header, then the bitmap's rows.
  static void WriteCursor(spa_meta_cursor* out, const std::optional<CursorMeta>& in) {
    out->id = 0;  // not a valid cursor
    if (!in) return;
    out->id = 1;
    out->flags = 0;
    out->position = SPA_POINT(in->x, in->y);
    out->hotspot = SPA_POINT(in->hotX, in->hotY);
    out->bitmap_offset = 0;
    if (!in->withBitmap) return;
    out->bitmap_offset = sizeof(spa_meta_cursor);
    auto* bitmap = SPA_PTROFF(out, out->bitmap_offset, spa_meta_bitmap);
    bitmap->format = in->format;
    bitmap->size = SPA_RECTANGLE(static_cast<uint32_t>(in->width), static_cast<uint32_t>(in->height));
    bitmap->stride = in->width * 4;
    bitmap->offset = 0;
    if (!in->visible) return;
    bitmap->offset = sizeof(spa_meta_bitmap);
    std::memcpy(SPA_PTROFF(bitmap, bitmap->offset, void), in->pixels.data(), in->pixels.size() * 4);
  }

  spa_video_format format_;
  int width_, height_;
  bool damageMeta_;
  bool cursorMeta_;
  pw_thread_loop* loop_ = nullptr;
  pw_context* context_ = nullptr;
  pw_core* core_ = nullptr;
  pw_stream* stream_ = nullptr;
  pw_proxy* link_ = nullptr;
  pw_registry* registry_ = nullptr;
  spa_hook registryListener_{};
  std::uint32_t input_ = 0;  // the input stream's node, once the registry showed it
  bool inputGone_ = false;   // and the registry then removed it
  spa_hook listener_{};
  std::uint8_t formatBuffer_[512];
  std::mutex lock_;
  std::deque<Frame> queue_;
  std::uint64_t queued_ = 0, sent_ = 0;
  bool formatted_ = false;
};

// A frame of one colour, with a w x h block of another at (x, y).
Frame Picture(int width, int height, std::uint32_t ground, RECT block = {}, std::uint32_t colour = 0) {
  Frame f;
  f.pixels.assign(static_cast<std::size_t>(width * height), ground);
  for (int y = block.top; y < block.bottom; ++y)
    for (int x = block.left; x < block.right; ++x) f.pixels[static_cast<std::size_t>(y * width + x)] = colour;
  return f;
}

std::uint32_t PixelAt(PipeWireCapture& c, int x, int y) {
  std::uint8_t px[4] = {};
  if (!c.Read(0, x, y, 1, 1, px, 4, 32)) return 0xDEADBEEF;
  return px[0] | (px[1] << 8) | (px[2] << 16) | (static_cast<std::uint32_t>(px[3]) << 24);
}

class PipeWireCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(daemon_.ready()) << daemon_.Log(); }

  // A consumer of the producer's stream, linked and with its format agreed.
  std::unique_ptr<PipeWireCapture> Connect(Producer& producer) {
    std::string error;
    auto capture = PipeWireCapture::Open(-1, {0xFFFFFFFFu}, &error);
    EXPECT_TRUE(capture) << error;
    if (!capture) return nullptr;
    EXPECT_TRUE(Eventually([&] { return capture->NodeId(0) != 0 && producer.NodeId() != 0; }));
    producer.LinkTo(capture->NodeId(0));
    EXPECT_TRUE(Eventually([&] { return producer.Linked(); })) << daemon_.Log();
    return capture;
  }

  // Sends `frame` until the consumer reports changes: a buffer sent while the consumer's side of
  // the link is still starting (no picture of the format yet) is dropped by the daemon, so it is sent
  // again then. Once a picture came through nothing is dropped, and a frame is sent once: a copy
  // sent again on a slow machine would arrive after the caller took the changes.
  static bool Deliver(Producer& producer, PipeWireCapture& capture, const Frame& frame) {
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < deadline && !capture.HasPicture(0)) {
      if (!producer.Send(frame)) return false;
      for (int i = 0; i < 50 && !capture.ChangesPending(0); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      if (capture.ChangesPending(0)) return true;
    }
    if (!capture.HasPicture(0)) return false;
    return producer.Send(frame) && Eventually([&] { return capture.ChangesPending(0); });
  }

  // After the first picture: waits until copies of it that went out while the link was starting
  // have all come through, then drops their changes. A marker frame is sent behind them (pixel
  // (0, 0) in `marker`, the rest `ground`); buffers arrive in order, so once the marker shows, the
  // copies are in.
  static bool Settle(Producer& producer, PipeWireCapture& capture, int width, int height, std::uint32_t ground) {
    constexpr std::uint32_t kMarker = 0x0000FF00;
    Frame marker;
    marker.pixels.assign(static_cast<std::size_t>(width * height), ground);
    marker.pixels[0] = kMarker;
    marker.damage = {SPA_REGION(0, 0, 1, 1)};
    if (!producer.Send(marker) || !Eventually([&] { return PixelAt(capture, 0, 0) == kMarker; })) return false;
    capture.TakeChanges(0);
    return true;
  }

  PrivateDaemon daemon_;
};

// Each format the consumer takes ends as the same blue-green-red pixel, and the first picture of a
// stream is a whole change.
TEST_F(PipeWireCaptureTest, FormatsArriveAsBlueGreenRed) {
  struct Case {
    spa_video_format format;
    std::uint32_t inMemory;  // bytes as the producer lays them, little-endian
  };
  // Red 0x11, green 0x22, blue 0x33.
  const Case cases[] = {{SPA_VIDEO_FORMAT_BGRx, 0x00112233u},
                        {SPA_VIDEO_FORMAT_BGRA, 0xFF112233u},
                        {SPA_VIDEO_FORMAT_RGBx, 0x00332211u},
                        {SPA_VIDEO_FORMAT_RGBA, 0xFF332211u}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    Producer producer(c.format, 64, 48, true);
    auto capture = Connect(producer);
    ASSERT_TRUE(capture);
    EXPECT_FALSE(capture->HasPicture(0));
    std::uint8_t none[4];
    EXPECT_FALSE(capture->Read(0, 0, 0, 1, 1, none, 4, 32));
    ASSERT_TRUE(Deliver(producer, *capture, Picture(64, 48, c.inMemory)));
    EXPECT_EQ(PixelAt(*capture, 10, 10), 0x00112233u);
    EXPECT_EQ(capture->TakeChanges(0), (std::vector<RECT>{{0, 0, 64, 48}}));
  }
}

// After the first picture only the damaged regions are reported and copied; a buffer without
// damage metadata changes everything.
TEST_F(PipeWireCaptureTest, DamageRegionsAreTheChanges) {
  for (const bool meta : {true, false}) {
    SCOPED_TRACE(meta ? "with damage metadata" : "without");
    Producer producer(SPA_VIDEO_FORMAT_BGRx, 80, 60, meta);
    auto capture = Connect(producer);
    ASSERT_TRUE(capture);
    ASSERT_TRUE(Deliver(producer, *capture, Picture(80, 60, 0x000000FF)));
    ASSERT_TRUE(Settle(producer, *capture, 80, 60, 0x000000FF));

    Frame bar = Picture(80, 60, 0x000000FF, {10, 20, 30, 25}, 0x00FF0000);
    bar.damage = {SPA_REGION(10, 20, 20, 5)};
    ASSERT_TRUE(Deliver(producer, *capture, bar));
    // (A frame sent again while the link was slow reports its area again.)
    const RECT expected = meta ? RECT{10, 20, 30, 25} : RECT{0, 0, 80, 60};
    const std::vector<RECT> changes = capture->TakeChanges(0);
    ASSERT_FALSE(changes.empty());
    for (const RECT& r : changes) EXPECT_EQ(r, expected);
    EXPECT_EQ(PixelAt(*capture, 15, 22), 0x00FF0000u);
    EXPECT_EQ(PixelAt(*capture, 5, 5), 0x000000FFu);
    EXPECT_TRUE(capture->TakeChanges(0).empty());

    // The part of a read outside the picture is black, at 16 bits too.
    std::uint16_t two[2] = {0xAAAA, 0xAAAA};
    ASSERT_TRUE(capture->Read(0, 79, 22, 2, 1, reinterpret_cast<std::uint8_t*>(two), 4, 16));
    EXPECT_EQ(two[0], 0x001F);
    EXPECT_EQ(two[1], 0x0000);
  }
}

// A new size from the producer is a new format: counted, with the new size, from its first picture
// on, which is a whole change; until then the old picture stays.
TEST_F(PipeWireCaptureTest, NewSizeIsANewFormat) {
  Producer producer(SPA_VIDEO_FORMAT_BGRx, 64, 48, true);
  auto capture = Connect(producer);
  ASSERT_TRUE(capture);
  ASSERT_TRUE(Deliver(producer, *capture, Picture(64, 48, 0x00101010)));
  const std::uint64_t before = capture->FormatSerial();
  capture->TakeChanges(0);

  producer.Resize(96, 40);
  ASSERT_TRUE(Eventually([&] { return producer.Linked(); })) << daemon_.Log();
  // Until the new format's first picture the old one stays, whole, at its size.
  int w = 0, h = 0;
  ASSERT_TRUE(capture->Size(0, &w, &h));
  EXPECT_EQ(w, 64);
  EXPECT_EQ(capture->FormatSerial(), before);
  Frame next = Picture(96, 40, 0x00202020);
  next.damage = {SPA_REGION(0, 0, 1, 1)};
  ASSERT_TRUE(Deliver(producer, *capture, next));
  ASSERT_TRUE(capture->Size(0, &w, &h));
  EXPECT_EQ(w, 96);
  EXPECT_EQ(h, 40);
  EXPECT_GT(capture->FormatSerial(), before);
  EXPECT_TRUE(capture->FormatChanged().Wait(0));
  EXPECT_EQ(capture->TakeChanges(0), (std::vector<RECT>{{0, 0, 96, 40}}));
  EXPECT_EQ(PixelAt(*capture, 95, 39), 0x00202020u);
}

// The daemon going away breaks the capture and wakes a reader waiting for activity; the last
// picture stays readable.
TEST_F(PipeWireCaptureTest, DaemonGoneBreaksTheCapture) {
  Producer producer(SPA_VIDEO_FORMAT_BGRx, 32, 32, true);
  auto capture = Connect(producer);
  ASSERT_TRUE(capture);
  ASSERT_TRUE(Deliver(producer, *capture, Picture(32, 32, 0x00445566)));
  EXPECT_FALSE(capture->Broken());
  capture->Activity().ResetEvent();
  daemon_.Kill();
  EXPECT_TRUE(capture->Activity().Wait(20000));
  EXPECT_TRUE(Eventually([&] { return capture->Broken(); }));
  EXPECT_EQ(PixelAt(*capture, 1, 1), 0x00445566u);
}

// The desktop's cursor metadata is the cursor: its position and hot spot, and its image as
// premultiplied 0xAARRGGBB whichever byte order the bitmap has. A buffer with the position alone
// moves it and keeps its image; a bitmap without an image hides it; neither touches the picture.
// Before any valid cursor there is none (it is then part of the picture).
TEST_F(PipeWireCaptureTest, CursorMetadataIsTheCursor) {
  struct Case {
    spa_video_format format;
    std::uint32_t opaque;  // red 0x11, green 0x22, blue 0x33, alpha 0xFF, as it lies in memory
  };
  const Case cases[] = {{SPA_VIDEO_FORMAT_BGRA, 0xFF112233u}, {SPA_VIDEO_FORMAT_RGBA, 0xFF332211u}};
  constexpr std::uint32_t kHalfWhite = 0x80FFFFFFu;  // white at alpha 0x80, the same in both orders
  constexpr std::uint32_t kGround = 0x00404040u;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.format);
    Producer producer(SPA_VIDEO_FORMAT_BGRx, 64, 48, true, true);
    auto capture = Connect(producer);
    ASSERT_TRUE(capture);
    ASSERT_TRUE(Deliver(producer, *capture, Picture(64, 48, kGround)));
    ASSERT_TRUE(Settle(producer, *capture, 64, 48, kGround));
    CursorImage cursor;
    EXPECT_FALSE(capture->Cursor(0, &cursor));

    // A buffer with the cursor only (no picture in it).
    Frame arrow;
    arrow.cursor = CursorMeta{20, 10, 2, 3, true, true, k.format, 2, 2, {k.opaque, kHalfWhite, 0, k.opaque}};
    capture->Activity().ResetEvent();
    ASSERT_TRUE(producer.Send(arrow));
    ASSERT_TRUE(Eventually([&] { return capture->Cursor(0, &cursor); }));
    EXPECT_TRUE(capture->Activity().Wait(0)) << "a new cursor does not wake a waiting reader";
    EXPECT_TRUE(cursor.showing);
    EXPECT_EQ(std::make_pair(cursor.x, cursor.y), std::make_pair(20, 10));
    EXPECT_EQ(std::make_pair(cursor.hotX, cursor.hotY), std::make_pair(2, 3));
    EXPECT_EQ(std::make_pair(cursor.width, cursor.height), std::make_pair(2, 2));
    EXPECT_EQ(cursor.argb, (std::vector<std::uint32_t>{0xFF112233u, 0x80808080u, 0u, 0xFF112233u}));

    // The position alone: moved, the image kept.
    Frame move;
    move.cursor = CursorMeta{40, 30, 0, 0, false};
    ASSERT_TRUE(producer.Send(move));
    ASSERT_TRUE(Eventually([&] { return capture->Cursor(0, &cursor) && cursor.x == 40; }));
    EXPECT_EQ(cursor.y, 30);
    EXPECT_TRUE(cursor.showing);
    EXPECT_EQ(std::make_pair(cursor.hotX, cursor.hotY), std::make_pair(2, 3));
    EXPECT_EQ(cursor.argb.size(), 4u);

    // A bitmap without an image: hidden.
    Frame hide;
    hide.cursor = CursorMeta{41, 30, 0, 0, true, false, k.format, 2, 2};
    ASSERT_TRUE(producer.Send(hide));
    ASSERT_TRUE(Eventually([&] { return capture->Cursor(0, &cursor) && cursor.x == 41; }));
    EXPECT_FALSE(cursor.showing);

    EXPECT_TRUE(capture->TakeChanges(0).empty());
    EXPECT_EQ(PixelAt(*capture, 20, 10), kGround);
  }
}

// Through the screen the engine reads: with the cast's cursor as metadata, the cursor is where the
// pointer is on the desktop (the monitor's place plus its position in the monitor's picture) and the
// screen reports the pointer; with the cursor embedded in the picture, nothing is drawn over it, even
// when the stream carries metadata. Either way the screen reports the pointer: all a reader can see of
// it comes in a buffer, which wakes a reader waiting for activity.
TEST_F(PipeWireCaptureTest, TheScreenPlacesTheCursorOnTheDesktop) {
  constexpr std::uint32_t kGround = 0x00404040u;
  for (const std::uint32_t mode : {CastCursor::kMetadata, CastCursor::kEmbedded}) {
    SCOPED_TRACE(mode);
    Producer producer(SPA_VIDEO_FORMAT_BGRx, 64, 48, true, true);
    std::string error;
    auto screen = WaylandScreen::Open(-1, {CastStream{0xFFFFFFFFu, 100, 50, 64, 48}}, mode, &error);
    ASSERT_TRUE(screen) << error;
    ASSERT_TRUE(producer.LinkToInput()) << daemon_.Log();
    ASSERT_TRUE(Eventually([&] { return producer.Linked(); })) << daemon_.Log();
    Frame frame = Picture(64, 48, kGround);
    frame.cursor = CursorMeta{20, 10, 2, 3, true, true, SPA_VIDEO_FORMAT_BGRA, 1, 1, {0xFF112233u}};
    // Buffers sent while the link is starting may be dropped: sent until the picture is there (the
    // cursor came in the same buffer).
    std::uint8_t px[4];
    ASSERT_TRUE(Eventually([&] { return producer.Send(frame) && screen->Read(0, 0, 0, 1, 1, px, 4, 32); }));
    CursorImage cursor;
    ASSERT_TRUE(screen->Cursor(&cursor));
    EXPECT_TRUE(screen->ReportsPointer());
    if (mode == CastCursor::kMetadata) {
      EXPECT_TRUE(cursor.showing);
      EXPECT_EQ(std::make_pair(cursor.x, cursor.y), std::make_pair(120, 60));
      EXPECT_EQ(std::make_pair(cursor.hotX, cursor.hotY), std::make_pair(2, 3));
      EXPECT_EQ(cursor.argb, std::vector<std::uint32_t>{0xFF112233u});
    } else {
      EXPECT_FALSE(cursor.showing);
      EXPECT_TRUE(cursor.argb.empty());
    }
    // The next pass's screen is the only consumer it may find.
    screen.reset();
    ASSERT_TRUE(Eventually([&] { return producer.InputGone(); })) << daemon_.Log();
  }
}

TEST(PipeWireCaptureOpen, NoDaemonIsAnError) {
  char pattern[] = "/tmp/airhop-pw-none-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  ::setenv("PIPEWIRE_RUNTIME_DIR", pattern, 1);
  std::string error;
  EXPECT_EQ(PipeWireCapture::Open(-1, {1}, &error), nullptr);
  EXPECT_FALSE(error.empty());
  ::unsetenv("PIPEWIRE_RUNTIME_DIR");
  ::rmdir(pattern);
}

}  // namespace
}  // namespace airhop::platform
