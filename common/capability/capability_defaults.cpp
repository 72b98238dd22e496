// What the known projector platforms do not state in their blocks.
#include <array>

#include "common/capability/capability.h"

namespace airhop {

namespace {

// setFlag and the size checks skip kKeep. Any other value, 0 included, is written.
constexpr int kKeep = -1;  // leave the item as the block gave it

// One rectangle encoding of the defaults; all share the same rules.
struct DefaultEncoding {
  std::uint8_t rfb;
  std::uint8_t sub;
};
// The rfb and sub pairs are the ones supports() tests, so kJpeg {7, 9} makes isSupportJPEG true.
constexpr DefaultEncoding kRaw32{0, 0}, kRaw16{0, 1}, kZlib{6, 0}, kJpeg{7, 9}, kLzo{7, 12},
    kRawEx{7, 13}, kJpegEx{7, 15}, kLzoEx{7, 14};

// kDefaults holds one row per platform, indexed by the platform number 0 to 8.
struct PlatformDefaults {
  int panelWidth, panelHeight;  // kKeep for both: leave the panel
  int fbWidth, fbHeight;        // a BGR888 frame buffer entry, kKeep: none added
  std::array<DefaultEncoding, 8> encodings;
  int encodingCount;
  int movieByte0, movieByte1;
  int interrupt, dynamicResolution, pauseResume;
  int retry;
  int withHeader, withoutHeader;  // kAudioDependent: by isSupportAudioSending
  int des, aes;
  int stretchJpeg, exProtocol;
  int maxRectDataSize;
  int movieFormats;  // how many of the default movie formats, when the block gave none
  int mpcIsSupport;
  int separatedUpdateRect;
  int uniDirectional, keepAlive;
};

// It is tested only in withHeader. When withHeader is kAudioDependent, both header flags come from
// the audio record and withoutHeader is ignored.
constexpr int kAudioDependent = -2;

// The unused tail of each array is {0, 0}. Only the first encodingCount entries are added, so each
// row's count must match its list, for example kEnc0 with 4.
constexpr std::array<DefaultEncoding, 8> kEnc0{kRaw32, kRaw16, kZlib, kJpeg};
constexpr std::array<DefaultEncoding, 8> kEnc3{kRaw32, kRaw16, kZlib, kJpeg, kLzo};
constexpr std::array<DefaultEncoding, 8> kEnc4{kRaw32, kRaw16, kZlib, kJpeg,
                                               kLzo,   kRawEx, kJpegEx, kLzoEx};
constexpr std::array<DefaultEncoding, 8> kEnc5{kRaw32, kRaw16};
constexpr std::array<DefaultEncoding, 8> kEnc6{kRaw16};
constexpr std::array<DefaultEncoding, 8> kEncNone{};

// clang-format off
constexpr PlatformDefaults kDefaults[9] = {
  // panel       frame buffer  encodings      movie enc    int dyn p/r retry hdr no-hdr DES AES str ex max movies mpc sep uni ka
  {1024, 768,   1280, 1024,   kEnc0, 4,      kKeep, kKeep, 1, 0, 0,  0,   1, 0,      1, 0,    0, 0,  0, 0,     0,  0,  0, 0},
  {1024, 768,   1600, 1200,   kEnc0, 4,      kKeep, kKeep, 1, 0, 0,  0,   1, 0,      1, 0,    0, 0,  0, 0,     0,  0,  0, 0},
  {1024, 768,   1600, 1200,   kEnc0, 4,      kKeep, kKeep, 1, 0, 0,  0,   1, 0,      1, 0,    0, 0,  0, 0,     0,  0,  0, 0},
  {1024, 768,   1600, 1200,   kEnc3, 5,      kKeep, kKeep, 1, 0, 0,  0,   1, 0,      1, 1,    1, 0,  0, 0,     0,  0,  0, 0},
  {1024, 768,   1600, 1200,   kEnc4, 8,      1, 1,         1, 1, 0,  0,   1, 0,      1, 1,    1, 1,  0, 1,     0,  0,  0, 0},
  {kKeep, kKeep, kKeep, kKeep, kEnc5, 2,     kKeep, kKeep, 1, 1, 0,  kKeep, kAudioDependent, kAudioDependent,
                                                                                    1, 1,    0, 0,  0, 5,     0,  0,  0, 0},
  {kKeep, kKeep, kKeep, kKeep, kEnc6, 1,     kKeep, kKeep, 1, 1, 0,  0,   1, 0,      0, 0,    1, 0,  0, 0,     0,  0,  0, 0},
  {kKeep, kKeep, kKeep, kKeep, kEncNone, 0,  kKeep, kKeep, kKeep, kKeep, kKeep, kKeep, kKeep, kKeep,
                                                                                    kKeep, kKeep, kKeep, kKeep, kKeep, 0, 0, 1, 0, 0},
  {kKeep, kKeep, kKeep, kKeep, kEncNone, 0,  kKeep, kKeep, kKeep, kKeep, kKeep, kKeep, kKeep, kKeep,
                                                                                    kKeep, kKeep, kKeep, kKeep, kKeep, 0, kKeep, 0, 0, 0},
};

// The default movie formats A to E: 720 x 576, 30 frames per second, interlaced.
constexpr struct { std::uint8_t video, audio, bitRate; } kMovieFormats[5] = {
  {MovieFormat::kMPEG2, MovieFormat::kMPEG1Layer1 | MovieFormat::kMPEG1Layer2, 80},
  {MovieFormat::kWMV9, MovieFormat::kWMA9, 20},
  {MovieFormat::kWMV8, MovieFormat::kWMA9, 20},
  {MovieFormat::kMPEG4ASP, MovieFormat::kAACLC, 50},
  {MovieFormat::kMPEG4AVC, MovieFormat::kAACLC, 50},
};
// clang-format on

template <typename Setter>
void setFlag(int value, Setter set) {
  // Any value other than kKeep turns on the flag when nonzero. kAudioDependent never reaches
  // setFlag, because applyPlatformDefaults tests it first.
  if (value != kKeep) set(value != 0);
}

}  // namespace

void CCapability::applyPlatformDefaults() {
  // Setting the flag before any work makes a second call return at once. Platforms above 8 are
  // marked as applied too, but nothing changes for them.
  if (m_bPlatformDefaultsApplied) return;
  m_bPlatformDefaultsApplied = true;
  const int platform = getPlatform();
  if (platform > 8) return;
  const PlatformDefaults& d = kDefaults[platform];

  // Only the width is tested, because each row gives either both sizes or kKeep for both.
  if (d.panelWidth != kKeep) panelResolution().setSize(d.panelWidth, d.panelHeight);
  // The entry is appended after any entries from the block. It becomes the front entry, which
  // getEffectiveWidth reads, only when the block gave none.
  if (d.fbWidth != kKeep) framebufferResolution().add(2, d.fbWidth, d.fbHeight);
  // Every default encoding is appended with the same ten numbers. Encodings already in the block
  // are not checked for duplicates here.
  for (int i = 0; i < d.encodingCount; ++i) {
    supportRectEncoding().add(d.encodings[i].rfb, d.encodings[i].sub, 8, 0, 8, 8, 32, 32, 0, 0, 0,
                              0);
  }
  // Both movie bytes are written together, keyed on movieByte0 alone.
  if (d.movieByte0 != kKeep) supportMovieEncoding().setBytes(d.movieByte0, d.movieByte1);

  ProjectorFunction& f = projectorFunction();
  setFlag(d.interrupt, [&](bool on) { f.setSupportInterruptConnection(on); });
  setFlag(d.dynamicResolution, [&](bool on) { f.setSupportDynamicResolutionChange(on); });
  setFlag(d.pauseResume, [&](bool on) { f.setSupportPauseAndResume(on); });
  setFlag(d.retry, [&](bool on) { f.setSupportRetryConnection(on); });
  if (d.withHeader == kAudioDependent) {
    // This reads the audio record as the block left it, since nothing here changes it. On platform
    // 5 with audio sending, the result is without header on and with header off.
    const bool audio = isSupportAudioSending();
    f.setSupportRectWithHeader(!audio);
    f.setSupportRectWithoutHeader(audio);
  } else {
    setFlag(d.withHeader, [&](bool on) { f.setSupportRectWithHeader(on); });
    setFlag(d.withoutHeader, [&](bool on) { f.setSupportRectWithoutHeader(on); });
  }
  setFlag(d.des, [&](bool on) { f.setSupportDES(on); });
  setFlag(d.aes, [&](bool on) { f.setSupportAES(on); });
  setFlag(d.stretchJpeg, [&](bool on) { f.setSupportStretchJPEG(on); });
  setFlag(d.exProtocol, [&](bool on) { f.setSupportExProtocol(on); });
  // A row value of 0 is written, so platforms 0 to 6 end with a maximum of 0.
  if (d.maxRectDataSize != kKeep) f.setMaxRectDataSize(static_cast<std::uint16_t>(d.maxRectDataSize));

  MovieSendingFormat& movies = movieSendingFormat();
  // The formats are added only when the block listed none. Platform 5 gets all five, A to E, each
  // 720 x 576 at 30 frames per second and interlaced, with VLC as the sending mode.
  if (d.movieFormats > 0 && movies.getList().empty()) {
    movies.setSendingMode(MovieSendingFormat::kVLC);
    for (int i = 0; i < d.movieFormats; ++i) {
      movies.add(kMovieFormats[i].video, 0, kMovieFormats[i].audio, 0, 720, 576,
                 kMovieFormats[i].bitRate, 30, 1, 0);
    }
  }
  // Only platform 7 turns MultiPC on. Platform 8 keeps what its block gave.
  setFlag(d.mpcIsSupport, [&](bool on) { multiPC().setMpcIsSupport(on); });
  setFlag(d.separatedUpdateRect, [&](bool on) { f.setRequiredSeparatedUpdateRectCommand(on); });
  setFlag(d.uniDirectional, [&](bool on) { f.setSupportUniDirectionalTCPConnect(on); });
  setFlag(d.keepAlive, [&](bool on) { f.setSupportBiDirectionalTCPKeepAlive(on); });
}

}  // namespace airhop
