// The capability records with a fixed payload: types 0, 1, 2, 3, 6, 7, 8 and 10.
//
// Parsing starts at the record's type byte. The fields are read at their fixed payload offsets
// whatever length the record declares (a short length does not shorten what is read), but never
// past the end of the given bytes: a field whose bytes lie past that end keeps its default.
// toBytes always writes the fixed payload and its length.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "common/capability/capability_record.h"

namespace airhop {

// Type 0, the outer record. Its payload is one reserved byte followed by the other records, which
// the capability set holds and writes; the set also keeps the payload size up to date.
class AllCapability : public CapabilityRecord {
 public:
  static constexpr int kType = 0;

  AllCapability() { reset(); }
  explicit AllCapability(ByteSpan bytes) { parse(bytes); }

  void reset();
  void parse(ByteSpan bytes);
  // Its own four bytes only: type, 16-bit payload size, reserved byte.
  ByteVector toBytes() const override;
  std::string toString() const override;
  std::unique_ptr<CapabilityRecord> clone() const override;

  std::uint8_t getReserved() const { return m_byReserved; }
  void setReserved(std::uint8_t v) { m_byReserved = v; }

 private:
  std::uint8_t m_byReserved = 0;
};

// Type 1: which projector platform sent the block.
class ClientIdentifier : public CapabilityRecord {
 public:
  static constexpr int kType = 1;
  static constexpr int kLength = 4;
  static constexpr std::uint8_t kUnknownPlatform = 0xFF;

  ClientIdentifier() { reset(); }
  explicit ClientIdentifier(ByteSpan bytes) { parse(bytes); }
  ClientIdentifier(std::uint8_t platform, std::uint8_t variation);

  void reset();
  void parse(ByteSpan bytes);
  ByteVector toBytes() const override;
  std::string toString() const override;
  std::unique_ptr<CapabilityRecord> clone() const override;

  std::uint8_t getPlatform() const { return m_byPlatform; }
  void setPlatform(std::uint8_t v) { m_byPlatform = v; }
  std::uint8_t getVariation() const { return m_byVariation; }
  void setVariation(std::uint8_t v) { m_byVariation = v; }
  void setPlatformVariation(std::uint8_t platform, std::uint8_t variation);
  std::uint8_t getReserved1() const { return m_byReserved1; }
  void setReserved1(std::uint8_t v) { m_byReserved1 = v; }
  std::uint8_t getReserved2() const { return m_byReserved2; }
  void setReserved2(std::uint8_t v) { m_byReserved2 = v; }

  // The dump name of a platform number: 0 to 9 are named, any other gives "N/A".
  static const char* platformName(int platform);

 private:
  std::uint8_t m_byPlatform = kUnknownPlatform;
  std::uint8_t m_byVariation = 0xFF;
  std::uint8_t m_byReserved1 = 0;
  std::uint8_t m_byReserved2 = 0;
};

// Type 2: four characters of firmware version, no terminator.
class GXFirmwareVersion : public CapabilityRecord {
 public:
  static constexpr int kType = 2;
  static constexpr int kLength = 6;

  GXFirmwareVersion() { reset(); }
  explicit GXFirmwareVersion(ByteSpan bytes) { parse(bytes); }
  explicit GXFirmwareVersion(const std::string& version);

  void reset();
  void parse(ByteSpan bytes);
  // The first four characters of the text, padded with NUL bytes.
  ByteVector toBytes() const override;
  std::string toString() const override;
  std::unique_ptr<CapabilityRecord> clone() const override;

  const std::string& getVersion() const { return m_strVersion; }
  void setVersion(const std::string& version) { m_strVersion = version; }
  // The character at index; 0 outside the text.
  char getChar(int index) const;
  // Replaces the character at index; an index outside the text changes nothing (returns false).
  bool setChar(int index, char c);
  std::uint8_t getReserved1() const { return m_byReserved1; }
  void setReserved1(std::uint8_t v) { m_byReserved1 = v; }
  std::uint8_t getReserved2() const { return m_byReserved2; }
  void setReserved2(std::uint8_t v) { m_byReserved2 = v; }

 private:
  std::string m_strVersion;
  std::uint8_t m_byReserved1 = 0;
  std::uint8_t m_byReserved2 = 0;
};

// Type 3: the panel's size in pixels.
class PanelResolution : public CapabilityRecord {
 public:
  static constexpr int kType = 3;
  static constexpr int kLength = 6;

  PanelResolution() { reset(); }
  explicit PanelResolution(ByteSpan bytes) { parse(bytes); }
  PanelResolution(std::uint16_t width, std::uint16_t height);

  void reset();
  void parse(ByteSpan bytes);
  ByteVector toBytes() const override;
  std::string toString() const override;
  std::unique_ptr<CapabilityRecord> clone() const override;

  std::uint16_t getWidth() const { return m_wWidth; }
  void setWidth(std::uint16_t v) { m_wWidth = v; }
  std::uint16_t getHeight() const { return m_wHeight; }
  void setHeight(std::uint16_t v) { m_wHeight = v; }
  void setSize(std::uint16_t width, std::uint16_t height);
  std::uint8_t getReserved1() const { return m_byReserved1; }
  void setReserved1(std::uint8_t v) { m_byReserved1 = v; }
  std::uint8_t getReserved2() const { return m_byReserved2; }
  void setReserved2(std::uint8_t v) { m_byReserved2 = v; }

 private:
  std::uint16_t m_wWidth = 800;
  std::uint16_t m_wHeight = 600;
  std::uint8_t m_byReserved1 = 0;
  std::uint8_t m_byReserved2 = 0;
};

// Type 6: movie sending and movie formats.
class SupportMovieEncoding : public CapabilityRecord {
 public:
  static constexpr int kType = 6;
  static constexpr int kLength = 4;

  SupportMovieEncoding() { reset(); }
  explicit SupportMovieEncoding(ByteSpan bytes) { parse(bytes); }
  SupportMovieEncoding(std::uint8_t byte0, std::uint8_t byte1);

  void reset();
  void parse(ByteSpan bytes);
  ByteVector toBytes() const override;
  std::string toString() const override;
  std::unique_ptr<CapabilityRecord> clone() const override;

  std::uint8_t getByte(int index) const;  // 0 to 3; 0 outside
  void setByte(int index, std::uint8_t v);
  void setBytes(std::uint8_t byte0, std::uint8_t byte1);

  bool isSupportMovieSending() const { return m_abyData[0] & 0x01; }
  bool isSupportMPEG2() const { return m_abyData[1] & 0x01; }
  bool isSupportWMV9() const { return m_abyData[1] & 0x02; }
  bool isSupportMPEG4ASP() const { return m_abyData[1] & 0x04; }
  bool isSupportMPEG4AVC() const { return m_abyData[1] & 0x08; }
  void setSupportMovieSending(bool on) { setBit(0, 0, on); }
  void setSupportMPEG2(bool on) { setBit(1, 0, on); }
  void setSupportWMV9(bool on) { setBit(1, 1, on); }
  void setSupportMPEG4ASP(bool on) { setBit(1, 2, on); }
  void setSupportMPEG4AVC(bool on) { setBit(1, 3, on); }

 private:
  void setBit(int index, int bit, bool on);
  std::array<std::uint8_t, kLength> m_abyData{};
};

// Type 7: sound sending, codecs and the PCM format.
class SupportAudioEncoding : public CapabilityRecord {
 public:
  static constexpr int kType = 7;
  static constexpr int kLength = 10;

  SupportAudioEncoding() { reset(); }
  explicit SupportAudioEncoding(ByteSpan bytes) { parse(bytes); }
  // Every payload byte but the reserved byte 1, which is written 0.
  SupportAudioEncoding(std::uint8_t byte0, std::uint8_t byte2, std::uint8_t byte3,
                       std::uint8_t byte4, std::uint8_t byte5, std::uint8_t byte6,
                       std::uint8_t byte7, std::uint8_t byte8, std::uint8_t byte9);

  void reset();
  void parse(ByteSpan bytes);
  ByteVector toBytes() const override;
  std::string toString() const override;
  std::unique_ptr<CapabilityRecord> clone() const override;

  std::uint8_t getByte(int index) const;  // 0 to 9; 0 outside
  void setByte(int index, std::uint8_t v);

  // Byte 0 bit 0 and at least one codec.
  bool isSupportAudioSending() const;
  bool isSupportAudioRAW() const { return m_abyData[2] & 0x01; }
  bool isSupportAudioMP3() const { return m_abyData[4] & 0x02; }
  bool isSupportAudioWMA() const { return m_abyData[6] & 0x04; }
  bool isSupportAudioULAW() const { return m_abyData[8] & 0x08; }
  void setSupportAudioSending(bool on) { setBit(0, 0, on); }
  void setSupportAudioRAW(bool on) { setBit(2, 0, on); }
  void setSupportAudioMP3(bool on) { setBit(4, 1, on); }
  void setSupportAudioWMA(bool on) { setBit(6, 2, on); }
  void setSupportAudioULAW(bool on) { setBit(8, 3, on); }

  int getAudioRAW_Frequency() const;  // Hz
  int getAudioRAW_Quantize() const;   // 8 or 16
  int getAudioRAW_Channel() const;    // 1 or 2

 private:
  void setBit(int index, int bit, bool on);
  std::array<std::uint8_t, kLength> m_abyData{};
};

// Type 8: connection, encryption and protocol flags and the largest rectangle data size.
class ProjectorFunction : public CapabilityRecord {
 public:
  static constexpr int kType = 8;
  static constexpr int kLength = 8;

  ProjectorFunction() { reset(); }
  explicit ProjectorFunction(ByteSpan bytes) { parse(bytes); }
  ProjectorFunction(std::uint8_t byte0, std::uint8_t byte1, std::uint8_t byte2,
                    std::uint8_t byte3, std::uint16_t maxRectDataSize);

  void reset();
  void parse(ByteSpan bytes);
  ByteVector toBytes() const override;  // bytes 6 and 7 written as 0
  std::string toString() const override;
  std::unique_ptr<CapabilityRecord> clone() const override;

  std::uint8_t getByte(int index) const;  // 0 to 3; 0 outside
  void setByte(int index, std::uint8_t v);
  std::uint16_t getMaxRectDataSize() const { return m_wMaxRectDataSize; }
  void setMaxRectDataSize(std::uint16_t v) { m_wMaxRectDataSize = v; }

  bool isSupportInterruptConnection() const { return bit(0, 0); }
  bool isSupportDynamicResolutionChange() const { return bit(0, 1); }
  bool isSupportPauseAndResume() const { return bit(0, 2); }
  bool isSupportRetryConnection() const { return bit(0, 3); }
  // Bit 4 when bit 4 or bit 5 is set; a projector that states neither takes rectangles with header.
  bool isSupportRectWithHeader() const;
  bool isSupportRectWithoutHeader() const { return bit(0, 5); }
  bool isRequiredSeparatedUpdateRectCommand() const { return bit(0, 6); }
  bool isSupportUniDirectionalTCPConnect() const { return bit(0, 7); }
  bool isSupportDES() const { return bit(1, 0); }
  bool isSupportAES() const { return bit(1, 1); }
  bool isSupportStretchJPEG() const { return bit(2, 0); }
  bool isSupportExProtocol() const { return bit(2, 1); }
  bool isSupportBiDirectionalTCPKeepAlive() const { return bit(3, 0); }

  void setSupportInterruptConnection(bool on) { setBit(0, 0, on); }
  void setSupportDynamicResolutionChange(bool on) { setBit(0, 1, on); }
  void setSupportPauseAndResume(bool on) { setBit(0, 2, on); }
  void setSupportRetryConnection(bool on) { setBit(0, 3, on); }
  void setSupportRectWithHeader(bool on) { setBit(0, 4, on); }
  void setSupportRectWithoutHeader(bool on) { setBit(0, 5, on); }
  void setRequiredSeparatedUpdateRectCommand(bool on) { setBit(0, 6, on); }
  void setSupportUniDirectionalTCPConnect(bool on) { setBit(0, 7, on); }
  void setSupportDES(bool on) { setBit(1, 0, on); }
  void setSupportAES(bool on) { setBit(1, 1, on); }
  void setSupportStretchJPEG(bool on) { setBit(2, 0, on); }
  void setSupportExProtocol(bool on) { setBit(2, 1, on); }
  void setSupportBiDirectionalTCPKeepAlive(bool on) { setBit(3, 0, on); }

 private:
  bool bit(int index, int b) const { return (m_abyFlags[index] >> b) & 1; }
  void setBit(int index, int bit, bool on);
  std::array<std::uint8_t, 4> m_abyFlags{};
  std::uint16_t m_wMaxRectDataSize = 0;
};

// Type 10: limits of sharing a projector between several PCs.
class MultiPC : public CapabilityRecord {
 public:
  static constexpr int kType = 10;
  static constexpr int kLength = 10;

  MultiPC() { reset(); }
  explicit MultiPC(ByteSpan bytes) { parse(bytes); }
  explicit MultiPC(const std::array<std::uint8_t, kLength>& payload);

  void reset();
  void parse(ByteSpan bytes);
  ByteVector toBytes() const override;
  std::string toString() const override;
  std::unique_ptr<CapabilityRecord> clone() const override;

  std::uint8_t getByte(int index) const;  // 0 to 9; 0 outside
  void setByte(int index, std::uint8_t v);

  bool mpcIsSupport() const { return m_abyData[0] & 0x01; }
  void setMpcIsSupport(bool on);
  std::uint8_t mpcMaxVersion() const { return m_abyData[1]; }
  std::uint8_t mpcMinVersion() const { return m_abyData[2]; }
  std::uint8_t mpcMaxUser() const { return m_abyData[3]; }
  std::uint8_t mpcMaxDisplay() const { return m_abyData[4]; }
  std::uint8_t mpcMaxAudio() const { return m_abyData[5]; }

 private:
  std::array<std::uint8_t, kLength> m_abyData{};
};

}  // namespace airhop
