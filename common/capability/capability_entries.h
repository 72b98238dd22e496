// The entries that the list records hold: frame buffer sizes, rectangle encodings and movie
// formats. Plain values; each reads from and writes to its fixed number of bytes.
#pragma once

#include <cstdint>
#include <string>

#include "common/capability/capability_record.h"

namespace airhop {

// Encoding codes: SubEncodingType x 256 + RfbEncodingType.
namespace encoding {
// The low byte is the RFB type and the high byte the sub-type. So kRaw16 is RFB type 0 with
// sub-type 1, and kJpeg is RFB type 7 with sub-type 9. RectEncoding::getCode builds the same value
// and matches(int) splits it.
inline constexpr int kRaw32 = 0x0000;
inline constexpr int kZlib = 0x0006;
inline constexpr int kRaw16 = 0x0100;
inline constexpr int kRaw24 = 0x0200;
inline constexpr int kJpegAligned = 0x0607;
inline constexpr int kRawExAligned = 0x0707;
inline constexpr int kJpeg = 0x0907;
inline constexpr int kVok = 0x0B07;
inline constexpr int kLzo = 0x0C07;
inline constexpr int kRawEx = 0x0D07;
inline constexpr int kLzoEx = 0x0E07;
inline constexpr int kJpegEx = 0x0F07;
// Both bytes are 0xFF, the same code a default-constructed RectEncoding reports; encoding::name
// gives "N/A" for it.
inline constexpr int kNone = 0xFFFF;
// "RAW32", "ZLIB", ...; "N/A" for any other code.
const char* name(int code);
}  // namespace encoding

// One frame buffer size with its pixel format; colorID is a bit field that getBitsPerPixel reads
// and colorName names.
class MaxResolution {
 public:
  // 1 + 1 + 2 + 2 bytes: colorID, reserved, width, height.
  static constexpr int kSize = 6;

  MaxResolution() = default;
  // Leaves the reserved byte at 0.
  MaxResolution(std::uint8_t colorID, std::uint16_t width, std::uint16_t height)
      : m_byColorID(colorID), m_wWidth(width), m_wHeight(height) {}
  // Fields whose bytes lie past the end keep their defaults.
  explicit MaxResolution(ByteSpan bytes);

  std::uint8_t getColorID() const { return m_byColorID; }
  void setColorID(std::uint8_t v) { m_byColorID = v; }
  std::uint8_t getReserved() const { return m_byReserved; }
  void setReserved(std::uint8_t v) { m_byReserved = v; }
  std::uint16_t getWidth() const { return m_wWidth; }
  void setWidth(std::uint16_t v) { m_wWidth = v; }
  std::uint16_t getHeight() const { return m_wHeight; }
  void setHeight(std::uint16_t v) { m_wHeight = v; }

  // 16 when colorID bit 0 is set, else 32 when bit 3 is set, else 24.
  int getBitsPerPixel() const;
  // Bits count from the least significant one, 0 to 7; colorID 8 has only bit 3 set.
  bool isColorBitSet(int bit) const { return (m_byColorID >> bit) & 1; }
  bool isColorBitClear(int bit) const { return !isColorBitSet(bit); }
  // "RGB888", "XRGB8888", ...; empty for an unnamed colorID.
  static const char* colorName(int colorID);

  ByteVector toBytes() const;
  std::string toString() const;
  // Compares all four fields, the reserved byte included.
  bool operator==(const MaxResolution&) const = default;

 private:
  // All bits set, so a default entry reports 16 bits per pixel and has no colorName.
  std::uint8_t m_byColorID = 0xFF;
  std::uint8_t m_byReserved = 0;
  std::uint16_t m_wWidth = 800;
  std::uint16_t m_wHeight = 600;
};

class RectEncoding {
 public:
  // Two type bytes and ten 16-bit words: 2 + 10 × 2 = 22. The last word carries a value only for
  // aligned encodings.
  static constexpr int kSize = 22;

  RectEncoding() = default;
  RectEncoding(std::uint8_t rfbEncodingType, std::uint8_t subEncodingType, std::uint16_t alignX,
               std::uint16_t alignY, std::uint16_t rectUnitW, std::uint16_t rectUnitH,
               std::uint16_t rectMinW, std::uint16_t rectMinH, std::uint16_t rectMaxW,
               std::uint16_t rectMaxH, std::uint16_t thrput, std::uint16_t alignPic);
  explicit RectEncoding(ByteSpan bytes);

  std::uint8_t getRfbEncodingType() const { return m_byRfbEncodingType; }
  void setRfbEncodingType(std::uint8_t v) { m_byRfbEncodingType = v; }
  std::uint8_t getSubEncodingType() const { return m_bySubEncodingType; }
  void setSubEncodingType(std::uint8_t v) { m_bySubEncodingType = v; }
  std::uint16_t getAlignX() const { return m_wAlignX; }
  void setAlignX(std::uint16_t v) { m_wAlignX = v; }
  std::uint16_t getAlignY() const { return m_wAlignY; }
  void setAlignY(std::uint16_t v) { m_wAlignY = v; }
  std::uint16_t getRectUnitW() const { return m_wRectUnitW; }
  void setRectUnitW(std::uint16_t v) { m_wRectUnitW = v; }
  std::uint16_t getRectUnitH() const { return m_wRectUnitH; }
  void setRectUnitH(std::uint16_t v) { m_wRectUnitH = v; }
  std::uint16_t getRectMinW() const { return m_wRectMinW; }
  void setRectMinW(std::uint16_t v) { m_wRectMinW = v; }
  std::uint16_t getRectMinH() const { return m_wRectMinH; }
  void setRectMinH(std::uint16_t v) { m_wRectMinH = v; }
  std::uint16_t getRectMaxW() const { return m_wRectMaxW; }
  void setRectMaxW(std::uint16_t v) { m_wRectMaxW = v; }
  std::uint16_t getRectMaxH() const { return m_wRectMaxH; }
  void setRectMaxH(std::uint16_t v) { m_wRectMaxH = v; }
  std::uint16_t getThrput() const { return m_wThrput; }
  void setThrput(std::uint16_t v) { m_wThrput = v; }
  // Only the aligned encodings carry a picture alignment; every other one reads (and writes) 0.
  std::uint16_t getAlignPic() const { return isAligned() ? m_wAlignPic : 0; }
  // Stores the value even for a non-aligned encoding; it stays hidden behind getAlignPic until the
  // type bytes are changed to an aligned code.
  void setAlignPic(std::uint16_t v) { m_wAlignPic = v; }

  // The sub-type times 256 plus the RFB type: RFB 7 with sub-type 6 gives 0x0607,
  // encoding::kJpegAligned.
  int getCode() const { return m_bySubEncodingType * 256 + m_byRfbEncodingType; }
  // For RFB types 0 and 7 both types must match; for any other the sub-type is ignored.
  bool matches(int rfbEncodingType, int subEncodingType) const;
  bool matches(int code) const;
  bool isAligned() const;  // 0x0607 or 0x0707

  ByteVector toBytes() const;
  std::string toString() const;

 private:
  // Together these make code 0xFFFF, encoding::kNone, until the types are set.
  std::uint8_t m_byRfbEncodingType = 0xFF;
  std::uint8_t m_bySubEncodingType = 0xFF;
  std::uint16_t m_wAlignX = 0;
  std::uint16_t m_wAlignY = 0;
  std::uint16_t m_wRectUnitW = 0;
  std::uint16_t m_wRectUnitH = 0;
  std::uint16_t m_wRectMinW = 0;
  std::uint16_t m_wRectMinH = 0;
  std::uint16_t m_wRectMaxW = 0;
  std::uint16_t m_wRectMaxH = 0;
  std::uint16_t m_wThrput = 0;
  std::uint16_t m_wAlignPic = 0;
};

class MovieFormat {
 public:
  // Four single bytes, two 16-bit sizes, then four more single bytes.
  static constexpr int kSize = 12;
  // Video format bits.
  static constexpr int kMPEG2 = 1, kWMV9 = 2, kMPEG4ASP = 4, kMPEG4AVC = 8, kWMV8 = 16;
  // Audio format bits.
  static constexpr int kMPEG1Layer1 = 1, kMPEG1Layer2 = 2, kMPEG4 = 4, kAACLC = 8, kWMA9 = 16;

  MovieFormat() = default;
  MovieFormat(std::uint8_t videoFormat, std::uint8_t reserved1, std::uint8_t audioFormat,
              std::uint8_t reserved3, std::uint16_t maxWidth, std::uint16_t maxHeight,
              std::uint8_t maxBitRate, std::uint8_t maxFrameRate, std::uint8_t interlace,
              std::uint8_t reserved11);
  explicit MovieFormat(ByteSpan bytes);

  std::uint8_t getVideoFormat() const { return m_byVideoFormat; }
  void setVideoFormat(std::uint8_t v) { m_byVideoFormat = v; }
  std::uint8_t getReserved1() const { return m_byReserved1; }
  void setReserved1(std::uint8_t v) { m_byReserved1 = v; }
  std::uint8_t getAudioFormat() const { return m_byAudioFormat; }
  void setAudioFormat(std::uint8_t v) { m_byAudioFormat = v; }
  std::uint8_t getReserved3() const { return m_byReserved3; }
  void setReserved3(std::uint8_t v) { m_byReserved3 = v; }
  std::uint16_t getMaxWidth() const { return m_wMaxWidth; }
  void setMaxWidth(std::uint16_t v) { m_wMaxWidth = v; }
  std::uint16_t getMaxHeight() const { return m_wMaxHeight; }
  void setMaxHeight(std::uint16_t v) { m_wMaxHeight = v; }
  std::uint8_t getMaxBitRate() const { return m_byMaxBitRate; }  // units of 100 kbit/s
  void setMaxBitRate(std::uint8_t v) { m_byMaxBitRate = v; }
  std::uint8_t getMaxFrameRate() const { return m_byMaxFrameRate; }
  void setMaxFrameRate(std::uint8_t v) { m_byMaxFrameRate = v; }
  std::uint8_t getInterlace() const { return m_byInterlace; }
  void setInterlace(std::uint8_t v) { m_byInterlace = v; }
  std::uint8_t getReserved11() const { return m_byReserved11; }
  void setReserved11(std::uint8_t v) { m_byReserved11 = v; }

  // True when any bit of mask is set: with mask kMPEG4AVC | kMPEG4ASP (12), a format byte of 8
  // answers true.
  bool isVideoFormat(int mask) const { return (m_byVideoFormat & mask) != 0; }
  bool isAudioFormat(int mask) const { return (m_byAudioFormat & mask) != 0; }
  bool isInterlace(int mask) const { return (m_byInterlace & mask) != 0; }
  // Only bit 0 of the interlace byte is consulted.
  bool isSupportInterlace() const { return isInterlace(1); }

  ByteVector toBytes() const;
  std::string toString() const;
  // Compares all ten fields, the reserved bytes included.
  bool operator==(const MovieFormat&) const = default;

 private:
  // Every field defaults to 0: no video or audio format bit, and no size.
  std::uint8_t m_byVideoFormat = 0;
  std::uint8_t m_byReserved1 = 0;
  std::uint8_t m_byAudioFormat = 0;
  std::uint8_t m_byReserved3 = 0;
  std::uint16_t m_wMaxWidth = 0;
  std::uint16_t m_wMaxHeight = 0;
  std::uint8_t m_byMaxBitRate = 0;
  std::uint8_t m_byMaxFrameRate = 0;
  std::uint8_t m_byInterlace = 0;
  std::uint8_t m_byReserved11 = 0;
};

}  // namespace airhop
