/*
 * Checks the converter against hand-worked bytes for each change of channels, bits and rate. It
 * also checks that CD sound halved to 8-bit mono carries one frame, that a sine resampled in
 * pieces matches the same sine resampled at once, and that bad formats, capacity and phase are
 * refused. Each table case also confirms that measuring alone predicts the output size that
 * converting gives.
 */
#include "engine/audio/pcm_converter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/audio/testing/scripted_block_source.h"

namespace airhop {
namespace {

// Encodes ints as little-endian 16-bit bytes; -2 becomes 0xFE, 0xFF.
std::vector<std::uint8_t> S16(std::initializer_list<int> samples) {
  std::vector<std::uint8_t> out;
  for (int s : samples) {
    out.push_back(static_cast<std::uint8_t>(s & 0xFF));
    out.push_back(static_cast<std::uint8_t>((s >> 8) & 0xFF));
  }
  return out;
}

struct ConvertCase {
  const char* name;
  WaveFormat from, to;
  std::vector<std::uint8_t> in, out;
  // In input bytes, not frames.
  std::size_t consumed;
};

TEST(PcmConverter, ChannelsBitsAndRates) {
  // In the half-rate case, 5 frames give floor(5×8000/16000) = 2 outputs at positions 0 and 16000,
  // which are input frames 0 and 2. The next position is 32000, so 4 frames (8 bytes) are consumed
  // and the fifth is left over.
  const std::vector<ConvertCase> cases = {
      {"same format", MakePcmFormat(8000, 16, 1), MakePcmFormat(8000, 16, 1), S16({1, -2, 300}), S16({1, -2, 300}), 6},
      {"stereo to mono is the mean", MakePcmFormat(8000, 16, 2), MakePcmFormat(8000, 16, 1), S16({100, 300, -50, -150}),
       S16({200, -100}), 8},
      {"mono to stereo on both", MakePcmFormat(8000, 16, 1), MakePcmFormat(8000, 16, 2), S16({7, -9}),
       S16({7, 7, -9, -9}), 4},
      {"16 to 8 bits", MakePcmFormat(8000, 16, 1), MakePcmFormat(8000, 8, 1), S16({-32768, 0, 32767, 256}),
       {0x00, 0x80, 0xFF, 0x81}, 8},
      {"8 to 16 bits", MakePcmFormat(8000, 8, 1), MakePcmFormat(8000, 16, 1), {0x00, 0x80, 0xFF}, S16({-32768, 0, 32512}), 3},
      {"half the rate takes every other frame", MakePcmFormat(16000, 16, 1), MakePcmFormat(8000, 16, 1),
       S16({10, 20, 30, 40, 50}), S16({10, 30}), 8},
      {"twice the rate interpolates", MakePcmFormat(8000, 16, 1), MakePcmFormat(16000, 16, 1), S16({0, 100, 300}),
       S16({0, 50, 100, 200, 300, 300}), 6},
      {"a partial sample frame is not read", MakePcmFormat(8000, 16, 2), MakePcmFormat(8000, 16, 2),
       {1, 0, 2, 0, 9}, {1, 0, 2, 0}, 4},
  };
  for (const ConvertCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Filled with 0xEE, but only the first outputBytes are compared; 64 bytes hold every case's
    // output.
    std::vector<std::uint8_t> out(64, 0xEE);
    PcmConversion r;
    ASSERT_TRUE(ConvertPcm(c.from, c.in.data(), c.in.size(), c.to, 0, out.data(), out.size(), &r));
    EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + static_cast<long>(r.outputBytes)), c.out);
    EXPECT_EQ(r.consumedBytes, c.consumed);
    PcmConversion measured;
    ASSERT_TRUE(MeasurePcmConversion(c.from, c.in.size(), c.to, 0, &measured));
    EXPECT_EQ(measured.outputBytes, r.outputBytes);
  }
}

TEST(PcmConverter, CdSoundToTheDefaultFormatCarriesOneFrame) {
  PcmConversion r;
  // 8820 bytes are 2205 stereo 16-bit frames. They give 1102 one-byte output frames and consume
  // 2204 frames, so 4 bytes stay behind with phase 0.
  ASSERT_TRUE(MeasurePcmConversion(MakePcmFormat(44100, 16, 2), 8820, MakePcmFormat(22050, 8, 1), 0, &r));
  EXPECT_EQ(r.nextPhase, 0u);
  EXPECT_EQ(r.outputBytes, 1102u);
  EXPECT_EQ(8820 - r.consumedBytes, 4u);
}

// A sine resampled in pieces, each piece's unconsumed rest and phase passed to the next, is the sine
// resampled at once: no seam, no drift.
TEST(PcmConverter, ASineResampledInPiecesHasNoSeams) {
  const WaveFormat from = MakePcmFormat(48000, 16, 2), to = MakePcmFormat(22050, 16, 1);
  // One second of a 1 kHz sine at amplitude 10000, 192000 bytes in all.
  const auto pcm = testing::SinePcm16(48000, 2, 1000, 10000, 0, 48000);
  std::vector<std::uint8_t> pending;
  std::vector<std::int16_t> heard;
  std::uint32_t phase = 0;
  // 9600 bytes are 2400 frames, or 50 ms. 192000 divides into exactly 20 pieces, so at + 9600
  // never passes the end.
  for (std::size_t at = 0; at < pcm.size(); at += 9600) {
    pending.insert(pending.end(), pcm.begin() + static_cast<long>(at), pcm.begin() + static_cast<long>(at + 9600));
    // 22050 Hz mono 16-bit output always takes fewer bytes than the 48 kHz stereo input it comes
    // from, so the input's size is enough room.
    std::vector<std::uint8_t> out(pending.size());
    PcmConversion r;
    ASSERT_TRUE(ConvertPcm(from, pending.data(), pending.size(), to, phase, out.data(), out.size(), &r));
    // The phase and the unconsumed rest must travel together to the next call.
    phase = r.nextPhase;
    for (std::size_t k = 0; k < r.outputBytes; k += 2) heard.push_back(static_cast<std::int16_t>(out[k] | out[k + 1] << 8));
    pending.erase(pending.begin(), pending.begin() + static_cast<long>(r.consumedBytes));
  }
  std::vector<std::uint8_t> whole(pcm.size());
  PcmConversion r;
  ASSERT_TRUE(ConvertPcm(from, pcm.data(), pcm.size(), to, 0, whole.data(), whole.size(), &r));
  // The pieces together must give exactly as many frames as the whole.
  ASSERT_EQ(heard.size(), r.outputBytes / 2);
  for (std::size_t k = 0; k < heard.size(); ++k) {
    ASSERT_EQ(heard[k], static_cast<std::int16_t>(whole[2 * k] | whole[2 * k + 1] << 8)) << "sample " << k;
    // and that is the sine, within the error of a straight line between samples
    const double ideal = 10000 * std::sin(2 * M_PI * 1000 * double(k) / 22050);
    // A straight line between samples 1/48000 s apart departs from the sine by at most the
    // sagitta, amplitude × (1 − cos(π×1000/48000)). The extra 2 allows for rounding.
    ASSERT_NEAR(heard[k], ideal, 10000 * (1 - std::cos(M_PI * 1000 / 48000)) + 2) << "sample " << k;
  }
}

// The five refusals are: format tag 3 is not PCM, 24 bits, a rate of 0, a capacity of 7 bytes when
// 4 frames doubled to 8 need 16, and a phase equal to the output rate.
TEST(PcmConverter, RefusesWhatItCannotConvert) {
  std::uint8_t in[8] = {}, out[64];
  PcmConversion r;
  WaveFormat notPcm = MakePcmFormat(8000, 16, 1);
  notPcm.wFormatTag = 3;
  EXPECT_FALSE(ConvertPcm(notPcm, in, 8, MakePcmFormat(8000, 16, 1), 0, out, 64, &r));
  EXPECT_FALSE(ConvertPcm(MakePcmFormat(8000, 16, 1), in, 8, MakePcmFormat(8000, 24, 1), 0, out, 64, &r));
  EXPECT_FALSE(ConvertPcm(MakePcmFormat(8000, 16, 1), in, 8, MakePcmFormat(0, 16, 1), 0, out, 64, &r));
  EXPECT_FALSE(ConvertPcm(MakePcmFormat(8000, 16, 1), in, 8, MakePcmFormat(16000, 16, 1), 0, out, 7, &r));
  EXPECT_FALSE(ConvertPcm(MakePcmFormat(8000, 16, 1), in, 8, MakePcmFormat(16000, 16, 1), 16000, out, 64, &r));
}

}  // namespace
}  // namespace airhop
