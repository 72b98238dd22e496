// The Vok codec per picture: bytes per pixel and processing speed of its encoder and decoder, with
// LZO1X-1 and zlib (level 1) over the same 32-bit pixels for reference. The pictures are the screen
// benchmark's: text fields, a page of text, a desktop, a slide and a video frame.
//
// Counters: bytes_per_pixel (encoded size over pixels) and bytes_per_second (input pixel bytes).
#include <benchmark/benchmark.h>
#include <lzo/lzo1x.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench/screen/workload_pictures.h"
#include "outside/vok/vok.h"

namespace airhop::bench {
namespace {

// One rectangle's pixels, as the encoder hands them over: rows of 32-bit pixels without padding.
struct Picture {
  // Appears in each benchmark's name after the codec prefix.
  std::string name;
  std::vector<Pixels> pieces;  // encoded one by one, as separate rectangles
};

// Copies w pixels per row starting at (x, y). Nothing is clipped, so the box must lie inside from.
Pixels Cut(const Pixels& from, int x, int y, int w, int h) {
  Pixels out(w, h);
  for (int row = 0; row < h; ++row)
    std::memcpy(&out.data[static_cast<std::size_t>(row) * w], &from.data[static_cast<std::size_t>(y + row) * from.width + x],
                static_cast<std::size_t>(w) * 4);
  return out;
}

const std::vector<Picture>& Pictures() {
  // Built once and kept for the whole program, because the registered benchmarks hold references
  // to its entries.
  static const std::vector<Picture> pictures = [] {
    std::vector<Picture> p;
    const Pixels sheet = FieldSheet(180, 36, 16);
    Picture fields{"fields 16x180x36", {}};
    // Variant v sits at y = v*36 in the sheet.
    for (int v = 0; v < 16; ++v) fields.pieces.push_back(Cut(sheet, 0, v * 36, 180, 36));
    p.push_back(std::move(fields));
    // The same fields as the changed boxes a capture sends: a few small rectangles each.
    Picture small{"field pieces 64x(60x18)", {}};
    for (int v = 0; v < 16; ++v)
      for (int piece = 0; piece < 4; ++piece) small.pieces.push_back(Cut(sheet, (piece % 2) * 90 + 15, v * 36 + (piece / 2) * 18, 60, 18));
    p.push_back(std::move(small));
    // 60 lines of 18 px make 1080 rows; rows 18 to 971 are kept, which is 53 lines.
    p.push_back({"text 1280x954", {Cut(Document(1280, 60, 18), 0, 18, 1280, 954)}});
    p.push_back({"desktop 1920x1080", {Desktop(1920, 1080)}});
    p.push_back({"slide 1920x1080", {Slide(1920, 1080, 1)}});
    p.push_back({"video 1920x1080", {VideoFrame(1920, 1080, 0)}});
    return p;
  }();
  return pictures;
}

std::size_t PixelBytes(const Picture& p) {
  std::size_t n = 0;
  // Counts 4 bytes per pixel, whatever depth is then encoded.
  for (const Pixels& x : p.pieces) n += x.data.size() * 4;
  return n;
}

void Report(benchmark::State& state, const Picture& p, std::size_t encoded) {
  // Encoded bytes divided by pixels. For example, 1,036,800 bytes for 1920x1080 (2,073,600 pixels)
  // gives 0.5.
  state.counters["bytes_per_pixel"] = static_cast<double>(encoded) / static_cast<double>(PixelBytes(p) / 4);
  // Counts the 32-bit input bytes for every iteration, including for the 24-bit encoder.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * PixelBytes(p)));
}

template <int kBpp>
void VokEncode(benchmark::State& state, const Picture& p) {
  std::vector<std::vector<std::uint8_t>> input;
  for (const Pixels& x : p.pieces) {
    std::vector<std::uint8_t> bytes(x.data.size() * (kBpp / 8));
    // The first kBpp/8 bytes in memory of each 32-bit pixel are kept, so at 24 bits the fourth
    // byte is dropped.
    for (std::size_t i = 0; i < x.data.size(); ++i) std::memcpy(&bytes[i * (kBpp / 8)], &x.data[i], kBpp / 8);
    input.push_back(std::move(bytes));
  }
  // A single buffer, sized for 1920x1080 at 32 bits, serves every piece, so no piece may be
  // larger.
  std::vector<std::uint8_t> out(static_cast<std::size_t>(VOKV_MAX_ENCODED_SIZE(1920, 1080, 32)));
  std::size_t total = 0;
  for (auto _ : state) {
    // total is reset on each pass so that it ends as the size of one pass.
    total = 0;
    for (std::size_t i = 0; i < p.pieces.size(); ++i) {
      const int n = VokvEnc(p.pieces[i].width, p.pieces[i].height, input[i].data(), out.data(), 0, kBpp);
      if (n <= 0) return state.SkipWithError("VokvEnc failed");
      total += static_cast<std::size_t>(n);
    }
    benchmark::DoNotOptimize(out.data());
  }
  Report(state, p, total);
}

void VokDecode(benchmark::State& state, const Picture& p) {
  std::vector<std::vector<std::uint8_t>> streams;
  std::size_t total = 0;
  for (const Pixels& x : p.pieces) {
    std::vector<std::uint8_t> s(static_cast<std::size_t>(VOKV_MAX_ENCODED_SIZE(x.width, x.height, 32)));
    // The streams are encoded once at 32 bits, outside the timed loop.
    const int n = VokvEnc(x.width, x.height, reinterpret_cast<const unsigned char*>(x.data.data()), s.data(), 0, 32);
    s.resize(static_cast<std::size_t>(n));
    total += s.size();
    streams.push_back(std::move(s));
  }
  std::vector<std::uint8_t> out(1920 * 1080 * 4);
  for (auto _ : state) {
    for (std::size_t i = 0; i < streams.size(); ++i) {
      const int n = VokvDec(streams[i].data(), static_cast<int>(streams[i].size()), out.data(), static_cast<int>(out.size()));
      if (n <= 0) return state.SkipWithError("VokvDec failed");
      // Each decode is compared with the source pixels over the n bytes it returned.
      if (std::memcmp(out.data(), p.pieces[i].data.data(), static_cast<std::size_t>(n)) != 0)
        return state.SkipWithError("VokvDec gave other pixels");
    }
  }
  Report(state, p, total);
}

void Lzo(benchmark::State& state, const Picture& p) {
  if (lzo_init() != LZO_E_OK) return state.SkipWithError("lzo_init");
  // The output buffer has room for twice the largest picture's bytes.
  std::vector<std::uint8_t> work(LZO1X_1_MEM_COMPRESS), out(1920 * 1080 * 4 * 2);
  std::size_t total = 0;
  for (auto _ : state) {
    total = 0;
    for (const Pixels& x : p.pieces) {
      lzo_uint n = 0;
      lzo1x_1_compress(reinterpret_cast<const unsigned char*>(x.data.data()), x.data.size() * 4, out.data(), &n,
                       work.data());
      total += n;
    }
  }
  Report(state, p, total);
}

void Zlib1(benchmark::State& state, const Picture& p) {
  std::vector<std::uint8_t> out(1920 * 1080 * 4 * 2);
  std::size_t total = 0;
  for (auto _ : state) {
    total = 0;
    for (const Pixels& x : p.pieces) {
      // n goes in as the room available and comes back as the compressed size; the last argument
      // of compress2 is level 1.
      uLongf n = out.size();
      compress2(out.data(), &n, reinterpret_cast<const Bytef*>(x.data.data()), x.data.size() * 4, 1);
      total += n;
    }
  }
  Report(state, p, total);
}

void Register() {
  for (const Picture& p : Pictures()) {
    // Each lambda keeps a reference into the static list, which outlives every run.
    benchmark::RegisterBenchmark(("vok_encode_32/" + p.name).c_str(), [&p](benchmark::State& s) { VokEncode<32>(s, p); });
    benchmark::RegisterBenchmark(("vok_encode_24/" + p.name).c_str(), [&p](benchmark::State& s) { VokEncode<24>(s, p); });
    benchmark::RegisterBenchmark(("vok_decode_32/" + p.name).c_str(), [&p](benchmark::State& s) { VokDecode(s, p); });
    benchmark::RegisterBenchmark(("lzo1x_1/" + p.name).c_str(), [&p](benchmark::State& s) { Lzo(s, p); });
    benchmark::RegisterBenchmark(("zlib_1/" + p.name).c_str(), [&p](benchmark::State& s) { Zlib1(s, p); });
  }
}

}  // namespace
}  // namespace airhop::bench

int main(int argc, char** argv) {
  airhop::bench::Register();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
