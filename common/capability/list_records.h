// The capability records that hold a list of entries: types 4, 5 and 9.
//
// Parsing reads whole entries from the first payload byte while they fit inside both the declared
// length and the given bytes; an entry cut short by either is left out. The header's length field
// is one byte for types 4 and 5, so those records hold at most kMaxEntries entries: adding one more
// is refused, and the length that toBytes writes always counts exactly the entries that follow.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/capability/capability_entries.h"
#include "common/capability/capability_record.h"

namespace airhop {

// Type 4: the frame buffer formats and sizes that the projector takes.
class FramebufferResolution : public CapabilityRecord {
 public:
  static constexpr int kType = 4;
  static constexpr int kMaxEntries = 0xFF / MaxResolution::kSize;  // 42

  FramebufferResolution() { reset(); }
  explicit FramebufferResolution(ByteSpan bytes) { parse(bytes); }

  void reset();
  void parse(ByteSpan bytes);
  ByteVector toBytes() const override;
  std::string toString() const override;
  std::unique_ptr<CapabilityRecord> clone() const override;

  // Append an entry and add its size to the payload size; returns the new number of entries
  // (unchanged when the record is full).
  int add(const MaxResolution& entry);
  int add(std::uint8_t colorID, std::uint16_t width, std::uint16_t height);
  void deleteAll();
  const std::vector<MaxResolution>& getList() const { return m_entries; }
  // Takes the first kMaxEntries entries; the payload size follows the entries kept.
  void setList(const std::vector<MaxResolution>& entries);

 private:
  std::vector<MaxResolution> m_entries;
};

// Type 5: the rectangle encodings that the projector decodes, with their rectangle rules.
class SupportRectEncoding : public CapabilityRecord {
 public:
  static constexpr int kType = 5;
  static constexpr int kMaxEntries = 0xFF / RectEncoding::kSize;  // 11

  SupportRectEncoding() { reset(); }
  explicit SupportRectEncoding(ByteSpan bytes) { parse(bytes); }

  void reset();
  void parse(ByteSpan bytes);
  ByteVector toBytes() const override;
  std::string toString() const override;
  std::unique_ptr<CapabilityRecord> clone() const override;

  int add(const RectEncoding& entry);
  int add(std::uint8_t rfbEncodingType, std::uint8_t subEncodingType, std::uint16_t alignX,
          std::uint16_t alignY, std::uint16_t rectUnitW, std::uint16_t rectUnitH,
          std::uint16_t rectMinW, std::uint16_t rectMinH, std::uint16_t rectMaxW,
          std::uint16_t rectMaxH, std::uint16_t thrput, std::uint16_t alignPic);
  void deleteAll();
  const std::vector<RectEncoding>& getList() const { return m_entries; }
  void setList(const std::vector<RectEncoding>& entries);

  // True when an entry matches by RectEncoding::matches.
  bool supports(int rfbEncodingType, int subEncodingType) const;
  bool supports(int code) const;

  // The rules every entry's rectangles meet at once. Fields of 0 take no part; none left gives 0.
  // Align, unit and picture alignment: least common multiple (64-bit, saturating at
  // capmath::kLcmLimit, never cut to 16 bits); minimum: largest; maximum and throughput: smallest.
  int getCommonAlignX() const;
  int getCommonAlignY() const;
  int getCommonRectUnitW() const;
  int getCommonRectUnitH() const;
  int getCommonRectMinW() const;
  int getCommonRectMinH() const;
  int getCommonRectMaxW() const;
  int getCommonRectMaxH() const;
  int getCommonThrput() const;
  int getCommonAlignPic() const;

 private:
  std::vector<RectEncoding> m_entries;
};

// Type 9: how the projector takes movies, and the formats it plays.
class MovieSendingFormat : public CapabilityRecord {
 public:
  static constexpr int kType = 9;
  static constexpr int kVLC = 1;
  static constexpr int kVSF = 2;
  // Well inside the 16-bit lengths of this record and of the outer record, so that a whole block
  // with every other record full still writes lengths that count its bytes.
  static constexpr int kMaxEntries = 5000;

  MovieSendingFormat() { reset(); }
  explicit MovieSendingFormat(int sendingMode) { reset(sendingMode); }
  explicit MovieSendingFormat(ByteSpan bytes) { parse(bytes); }

  // Length 2, reserved 0, no entries.
  void reset(int sendingMode = 0);
  void parse(ByteSpan bytes);
  ByteVector toBytes() const override;
  std::string toString() const override;
  std::unique_ptr<CapabilityRecord> clone() const override;

  std::uint8_t getSendingMode() const { return m_bySendingMode; }
  void setSendingMode(std::uint8_t v) { m_bySendingMode = v; }
  std::uint8_t getReserved() const { return m_byReserved; }
  void setReserved(std::uint8_t v) { m_byReserved = v; }
  bool isSendingMode(int mask) const { return (m_bySendingMode & mask) != 0; }

  // The first entry whose video format has a bit of mask; nullptr when none has.
  const MovieFormat* findVideoFormat(int mask) const;
  bool hasVideoFormat(int mask) const { return findVideoFormat(mask) != nullptr; }

  int add(const MovieFormat& entry);
  int add(std::uint8_t videoFormat, std::uint8_t reserved1, std::uint8_t audioFormat,
          std::uint8_t reserved3, std::uint16_t maxWidth, std::uint16_t maxHeight,
          std::uint8_t maxBitRate, std::uint8_t maxFrameRate, std::uint8_t interlace,
          std::uint8_t reserved11);
  void deleteAll();
  const std::vector<MovieFormat>& getList() const { return m_entries; }
  void setList(const std::vector<MovieFormat>& entries);

 private:
  std::uint8_t m_bySendingMode = 0;
  std::uint8_t m_byReserved = 0;
  std::vector<MovieFormat> m_entries;
};

}  // namespace airhop
