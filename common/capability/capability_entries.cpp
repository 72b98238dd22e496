/*
 * Converts the three fixed-size capability entries to and from bytes, renders them as text, and
 * names encoding codes. Each byte constructor reads its fields at fixed offsets through a
 * capio::Reader, giving each read a fallback value. Each toBytes writes the same fields in the
 * same order with capio::put8 and put16, so an entry read and written back keeps its offsets.
 * RectEncoding is the one entry whose layout depends on its contents: the word at offset 20 is
 * read only after the two type bytes name an aligned encoding.
 */
#include "common/capability/capability_entries.h"

#include "common/capability/byte_io.h"
#include "common/capability/dump_format.h"

namespace airhop {

// Matches the exact code, so a code with an unlisted sub-type, such as 0x0107, and encoding::kNone
// both give "N/A".
const char* encoding::name(int code) {
  switch (code) {
    case kRaw32: return "RAW32";
    case kZlib: return "ZLIB";
    case kRaw16: return "RAW16";
    case kRaw24: return "RAW24";
    case kJpegAligned: return "JPEGALIGNED";
    case kRawExAligned: return "RAWEXALIGNED";
    case kJpeg: return "JPEG";
    case kVok: return "VOK";
    case kLzo: return "LZO";
    case kRawEx: return "RAWEX";
    case kLzoEx: return "LZOEX";
    case kJpegEx: return "JPEGEX";
    default: return "N/A";
  }
}

// ---- MaxResolution

MaxResolution::MaxResolution(ByteSpan bytes) {
  capio::Reader in(bytes);
  // Each read passes the member's current value as the fallback, so a short span keeps the class
  // defaults (colorID 0xFF, 800x600) for every field it does not reach.
  m_byColorID = in.u8(0, m_byColorID);
  m_byReserved = in.u8(1, m_byReserved);
  m_wWidth = in.u16(2, m_wWidth);
  m_wHeight = in.u16(4, m_wHeight);
}

int MaxResolution::getBitsPerPixel() const {
  // Bit 0 is tested before bit 3. So colorID 9 (XRGB1555, 0b1001) gives 16, colorID 10 (BGRX8888,
  // 0b1010) gives 32, and colorID 2 (BGR888) has neither bit and gives 24. The default 0xFF has
  // both bits and gives 16.
  if (isColorBitSet(0)) return 16;
  if (isColorBitSet(3)) return 32;
  return 24;
}

const char* MaxResolution::colorName(int colorID) {
  switch (colorID) {
    case 0: return "RGB888";
    case 1: return "RGB565";
    case 2: return "BGR888";
    case 3: return "BGR565";
    case 8: return "XRGB8888";
    case 9: return "XRGB1555";
    case 10: return "BGRX8888";
    case 11: return "BGRX5551";
    case 12: return "RGBX8888";
    case 13: return "RGBX5551";
    case 14: return "XBGR8888";
    case 15: return "XBGR1555";
    // IDs 4 to 7 and any ID above 15 have no name and show as empty brackets in toString.
    default: return "";
  }
}

ByteVector MaxResolution::toBytes() const {
  ByteVector out;
  // Same order as the byte constructor reads: 1 + 1 + 2 + 2 bytes, which is kSize.
  capio::put8(out, m_byColorID);
  capio::put8(out, m_byReserved);
  capio::put16(out, m_wWidth);
  capio::put16(out, m_wHeight);
  return out;
}

std::string MaxResolution::toString() const {
  // %04d pads each side to four digits, so the default size prints as 0800x0600.
  return capio::format("maxResolution(colorID:0x%02x) [%s] = %04dx%04d", m_byColorID,
                       colorName(m_byColorID), m_wWidth, m_wHeight);
}

// ---- RectEncoding

RectEncoding::RectEncoding(std::uint8_t rfbEncodingType, std::uint8_t subEncodingType,
                           std::uint16_t alignX, std::uint16_t alignY, std::uint16_t rectUnitW,
                           std::uint16_t rectUnitH, std::uint16_t rectMinW,
                           std::uint16_t rectMinH, std::uint16_t rectMaxW,
                           std::uint16_t rectMaxH, std::uint16_t thrput, std::uint16_t alignPic)
    : m_byRfbEncodingType(rfbEncodingType),
      m_bySubEncodingType(subEncodingType),
      m_wAlignX(alignX),
      m_wAlignY(alignY),
      m_wRectUnitW(rectUnitW),
      m_wRectUnitH(rectUnitH),
      m_wRectMinW(rectMinW),
      m_wRectMinH(rectMinH),
      m_wRectMaxW(rectMaxW),
      m_wRectMaxH(rectMaxH),
      m_wThrput(thrput),
      m_wAlignPic(alignPic) {}

RectEncoding::RectEncoding(ByteSpan bytes) {
  capio::Reader in(bytes);
  // The type bytes fall back to their 0xFF defaults when absent; every 16-bit field falls back to
  // 0 instead.
  m_byRfbEncodingType = in.u8(0, m_byRfbEncodingType);
  m_bySubEncodingType = in.u8(1, m_bySubEncodingType);
  m_wAlignX = in.u16(2, 0);
  m_wAlignY = in.u16(4, 0);
  m_wRectUnitW = in.u16(6, 0);
  m_wRectUnitH = in.u16(8, 0);
  m_wRectMinW = in.u16(10, 0);
  m_wRectMinH = in.u16(12, 0);
  m_wRectMaxW = in.u16(14, 0);
  m_wRectMaxH = in.u16(16, 0);
  m_wThrput = in.u16(18, 0);
  // This must come after the type bytes are read, because isAligned looks at them. Only codes
  // 0x0607 and 0x0707 take a word from offset 20, so a 20-byte record of any other encoding fills
  // every field.
  m_wAlignPic = isAligned() ? in.u16(20, 0) : 0;
}

bool RectEncoding::matches(int rfbEncodingType, int subEncodingType) const {
  // RFB types 0 and 7 each carry several encodings told apart by the sub-type, so both bytes are
  // compared. For any other type, such as ZLIB (6), the sub-type is ignored: a stored 0x0006
  // matches (6, 3).
  if (rfbEncodingType == 0 || rfbEncodingType == 7) {
    return m_byRfbEncodingType == rfbEncodingType && m_bySubEncodingType == subEncodingType;
  }
  return m_byRfbEncodingType == rfbEncodingType;
}

// Splits a code back into its bytes, the inverse of getCode: 0x0907 becomes RFB type 7 with
// sub-type 9.
bool RectEncoding::matches(int code) const { return matches(code & 0xFF, (code >> 8) & 0xFF); }

bool RectEncoding::isAligned() const {
  const int code = getCode();
  return code == encoding::kJpegAligned || code == encoding::kRawExAligned;
}

ByteVector RectEncoding::toBytes() const {
  ByteVector out;
  capio::put8(out, m_byRfbEncodingType);
  capio::put8(out, m_bySubEncodingType);
  // getAlignPic gives 0 for a non-aligned encoding whatever is stored, so every record is 22 bytes
  // (kSize) and its last word carries a value only for aligned encodings.
  for (std::uint16_t v : {m_wAlignX, m_wAlignY, m_wRectUnitW, m_wRectUnitH, m_wRectMinW,
                          m_wRectMinH, m_wRectMaxW, m_wRectMaxH, m_wThrput, getAlignPic()}) {
    capio::put16(out, v);
  }
  return out;
}

std::string RectEncoding::toString() const {
  // Uses getAlignPic rather than the field, so the text shows the same 0 that toBytes writes for a
  // non-aligned encoding.
  return capio::format(
      "RfbEncodingType=0x%02x, SubEncodingType=0x%02x, [%s], Align=(%d,%d), RectUnit=%dx%d, "
      "RectMin=%dx%d, RectMax=%dx%d, Thrput=%d, AlignPic=%d",
      m_byRfbEncodingType, m_bySubEncodingType, encoding::name(getCode()), m_wAlignX, m_wAlignY,
      m_wRectUnitW, m_wRectUnitH, m_wRectMinW, m_wRectMinH, m_wRectMaxW, m_wRectMaxH, m_wThrput,
      getAlignPic());
}

// ---- MovieFormat

MovieFormat::MovieFormat(std::uint8_t videoFormat, std::uint8_t reserved1,
                         std::uint8_t audioFormat, std::uint8_t reserved3, std::uint16_t maxWidth,
                         std::uint16_t maxHeight, std::uint8_t maxBitRate,
                         std::uint8_t maxFrameRate, std::uint8_t interlace,
                         std::uint8_t reserved11)
    : m_byVideoFormat(videoFormat),
      m_byReserved1(reserved1),
      m_byAudioFormat(audioFormat),
      m_byReserved3(reserved3),
      m_wMaxWidth(maxWidth),
      m_wMaxHeight(maxHeight),
      m_byMaxBitRate(maxBitRate),
      m_byMaxFrameRate(maxFrameRate),
      m_byInterlace(interlace),
      m_byReserved11(reserved11) {}

MovieFormat::MovieFormat(ByteSpan bytes) {
  capio::Reader in(bytes);
  // Unlike MaxResolution, every field here falls back to 0 rather than to its current value.
  m_byVideoFormat = in.u8(0, 0);
  m_byReserved1 = in.u8(1, 0);
  m_byAudioFormat = in.u8(2, 0);
  m_byReserved3 = in.u8(3, 0);
  m_wMaxWidth = in.u16(4, 0);
  m_wMaxHeight = in.u16(6, 0);
  m_byMaxBitRate = in.u8(8, 0);
  m_byMaxFrameRate = in.u8(9, 0);
  m_byInterlace = in.u8(10, 0);
  m_byReserved11 = in.u8(11, 0);
}

ByteVector MovieFormat::toBytes() const {
  ByteVector out;
  // Bytes 0 to 3, then the 16-bit sizes at 4 and 6, then bytes 8 to 11: the 12-byte layout the
  // byte constructor reads.
  for (std::uint8_t v : {m_byVideoFormat, m_byReserved1, m_byAudioFormat, m_byReserved3}) {
    capio::put8(out, v);
  }
  capio::put16(out, m_wMaxWidth);
  capio::put16(out, m_wMaxHeight);
  for (std::uint8_t v : {m_byMaxBitRate, m_byMaxFrameRate, m_byInterlace, m_byReserved11}) {
    capio::put8(out, v);
  }
  return out;
}

namespace {
const char* videoFormatName(int format) {
  // Compares the whole byte, so a format byte with two bits set, such as 9 (MPEG2 and MPEG4AVC),
  // prints NOT_DEFINED even though isVideoFormat finds each bit.
  switch (format) {
    case MovieFormat::kMPEG2: return "MPEG2";
    case MovieFormat::kWMV9: return "WMV9";
    case MovieFormat::kMPEG4ASP: return "MPEG4ASP";
    case MovieFormat::kMPEG4AVC: return "MPEG4AVC";
    case MovieFormat::kWMV8: return "WMV8";
    default: return "NOT_DEFINED";
  }
}
}  // namespace

std::string MovieFormat::toString() const {
  // The bit-rate byte counts units of 100 kbit/s, so a stored 50 prints as 5000kbps.
  std::string text = capio::format(
      "videoformat=[%-11s], maxWidthHeight=%4dx%4d, maxBitRate=%4dkbps, maxFrameRate=%4dfps, ",
      videoFormatName(m_byVideoFormat), m_wMaxWidth, m_wMaxHeight, m_byMaxBitRate * 100,
      m_byMaxFrameRate);
  text += "interlace=";
  text += isSupportInterlace() ? "(  supported  )" : "(not supported)";
  text += ", audioformat={ ";
  static constexpr struct {
    int bit;
    const char* name;
  } kAudio[] = {{kMPEG1Layer1, "MPEG1LAYER1"}, {kMPEG1Layer2, "MPEG1LAYER2"}, {kMPEG4, "MPEG4"},
                {kAACLC, "AACLC"}, {kWMA9, "WMA9"}};
  // Lists every set audio bit in table order, each followed by ", ". Bits 1 and 8 give "{
  // MPEG1LAYER1, AACLC, }." and no bits give "{ }.".
  for (const auto& audio : kAudio) {
    if (isAudioFormat(audio.bit)) {
      text += audio.name;
      text += ", ";
    }
  }
  text += "}.";
  return text;
}

}  // namespace airhop
