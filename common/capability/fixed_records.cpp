/*
 * Fixed-layout records of the capability block: the outer record, the client identifier, firmware
 * text, panel size, movie and audio encoding flags, projector functions and MultiPC. Every parse
 * resets the record to its defaults, reads the header, then reads each field from the payload
 * through a reader. For any byte past the buffer's end, the reader returns the field's current
 * value. A cut record therefore keeps its defaults for everything it lacks. toBytes writes a
 * header with the fixed length followed by the fields little-endian. toString builds the dump
 * text, and clone gives a full polymorphic copy.
 */
#include "common/capability/fixed_records.h"

#include "common/capability/byte_io.h"
#include "common/capability/dump_format.h"

namespace airhop {

namespace {

// The payload of a record whose header has been read; empty when the bytes end in the header.
capio::Reader payloadOf(ByteSpan bytes, int headerSize) {
  // Offsets in the returned reader count from the payload start. When the bytes end within the
  // header the reader is empty, and every read returns its fallback.
  return capio::Reader(capio::Reader(bytes).from(static_cast<std::size_t>(headerSize)));
}

// Sets or clears one bit; for example, byte 0xFF with bit 7 off becomes 0x7F.
void setBitIn(std::uint8_t& byte, int bit, bool on) {
  if (on) {
    byte = static_cast<std::uint8_t>(byte | (1u << bit));
  } else {
    byte = static_cast<std::uint8_t>(byte & ~(1u << bit));
  }
}

template <std::size_t N>
void readBytes(const capio::Reader& in, std::array<std::uint8_t, N>& data) {
  // A position beyond a short payload keeps its current value. Callers reset first, so those bytes
  // end up 0.
  for (std::size_t i = 0; i < N; ++i) data[i] = in.u8(i, data[i]);
}

template <std::size_t N>
ByteVector writeBytes(ByteVector out, const std::array<std::uint8_t, N>& data) {
  // Appends the array behind the header that `out` already holds.
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

}  // namespace

// ---- AllCapability

void AllCapability::reset() {
  // The outer record uses a 3-byte header. Its payload size starts at 0 and is set from outside to
  // the length of the whole block.
  m_nType = kType;
  m_nHeaderSize = 3;
  m_nPayloadSize = 0;
  m_byReserved = 0;
}

void AllCapability::parse(ByteSpan bytes) {
  reset();
  if (!parseHeader(bytes)) return;
  // Only the reserved byte is read here; the inner records behind it are not.
  m_byReserved = payloadOf(bytes, m_nHeaderSize).u8(0, 0);
}

ByteVector AllCapability::toBytes() const {
  // The length written is the stored payload size, for example 73 in the default block, even
  // though this method appends only the reserved byte.
  ByteVector out = headerBytes(static_cast<std::size_t>(m_nPayloadSize));
  capio::put8(out, m_byReserved);
  return out;
}

std::string AllCapability::toString() const {
  return headerLine() + "(AllCapability)\n" +
         capio::format("headerSize=%d, payloadSize=%d", m_nHeaderSize, m_nPayloadSize);
}

std::unique_ptr<CapabilityRecord> AllCapability::clone() const {
  return std::make_unique<AllCapability>(*this);
}

// ---- ClientIdentifier

ClientIdentifier::ClientIdentifier(std::uint8_t platform, std::uint8_t variation) {
  // Resets first so the header fields and reserved bytes are set before the platform and variation
  // are overridden.
  reset();
  m_byPlatform = platform;
  m_byVariation = variation;
}

void ClientIdentifier::reset() {
  m_nType = kType;
  m_nHeaderSize = 2;
  m_nPayloadSize = kLength;
  // Defaults to the unknown platform, which a block without an identifier keeps (0xFF in the
  // tests).
  m_byPlatform = kUnknownPlatform;
  m_byVariation = 0xFF;
  m_byReserved1 = 0;
  m_byReserved2 = 0;
}

void ClientIdentifier::parse(ByteSpan bytes) {
  reset();
  if (!parseHeader(bytes)) return;
  const capio::Reader in = payloadOf(bytes, m_nHeaderSize);
  // A cut payload keeps the reset values. For example, a payload of just 05 gives platform 5 and
  // variation 0xFF.
  m_byPlatform = in.u8(0, m_byPlatform);
  m_byVariation = in.u8(1, m_byVariation);
  m_byReserved1 = in.u8(2, m_byReserved1);
  m_byReserved2 = in.u8(3, m_byReserved2);
}

ByteVector ClientIdentifier::toBytes() const {
  // Always writes a length of kLength and all four fields, whatever length was parsed.
  return writeBytes(headerBytes(kLength), std::array<std::uint8_t, kLength>{
                                              m_byPlatform, m_byVariation, m_byReserved1,
                                              m_byReserved2});
}

void ClientIdentifier::setPlatformVariation(std::uint8_t platform, std::uint8_t variation) {
  m_byPlatform = platform;
  m_byVariation = variation;
}

const char* ClientIdentifier::platformName(int platform) {
  static constexpr const char* kNames[] = {"PLATFORM0", "PLATFORM1", "PLATFORM2", "PLATFORM3",
                                           "PLATFORM4", "PLATFORM5", "PLATFORM6", "PLATFORM7",
                                           "PLATFORM8", "PLATFORM9"};
  // Only 0 to 9 have names, and every other value, 0xFF included, prints "N/A".
  return (platform >= 0 && platform <= 9) ? kNames[platform] : "N/A";
}

std::string ClientIdentifier::toString() const {
  return headerLine() + "(ClientIdentifier)\n" +
         capio::format("platform=0x%02x[%s], variation=0x%02x", m_byPlatform,
                       platformName(m_byPlatform), m_byVariation);
}

std::unique_ptr<CapabilityRecord> ClientIdentifier::clone() const {
  return std::make_unique<ClientIdentifier>(*this);
}

// ---- GXFirmwareVersion

GXFirmwareVersion::GXFirmwareVersion(const std::string& version) {
  reset();
  m_strVersion = version;
}

void GXFirmwareVersion::reset() {
  m_nType = kType;
  m_nHeaderSize = 2;
  m_nPayloadSize = kLength;
  // Exactly four characters, matching the four payload bytes that toBytes writes.
  m_strVersion = "_NA_";
  m_byReserved1 = 0;
  m_byReserved2 = 0;
}

void GXFirmwareVersion::parse(ByteSpan bytes) {
  reset();
  if (!parseHeader(bytes)) return;
  const capio::Reader in = payloadOf(bytes, m_nHeaderSize);
  // All four characters, NUL bytes included, or none when they are cut short.
  if (in.has(0, 4)) {
    // Sized to four with NULs kept, so a parsed text writes back the same four bytes.
    m_strVersion.assign(4, '\0');
    for (std::size_t i = 0; i < 4; ++i) m_strVersion[i] = static_cast<char>(in.u8(i, 0));
  }
  m_byReserved1 = in.u8(4, m_byReserved1);
  m_byReserved2 = in.u8(5, m_byReserved2);
}

ByteVector GXFirmwareVersion::toBytes() const {
  ByteVector out = headerBytes(kLength);
  for (std::size_t i = 0; i < 4; ++i) {
    // A text shorter than four characters is padded with zero bytes, and a longer one is cut to
    // its first four.
    capio::put8(out, i < m_strVersion.size() ? static_cast<std::uint8_t>(m_strVersion[i]) : 0);
  }
  capio::put8(out, m_byReserved1);
  capio::put8(out, m_byReserved2);
  return out;
}

char GXFirmwareVersion::getChar(int index) const {
  // Out of range returns 0. setChar reports false on the same range and never grows the text.
  if (index < 0 || static_cast<std::size_t>(index) >= m_strVersion.size()) return 0;
  return m_strVersion[static_cast<std::size_t>(index)];
}

bool GXFirmwareVersion::setChar(int index, char c) {
  if (index < 0 || static_cast<std::size_t>(index) >= m_strVersion.size()) return false;
  m_strVersion[static_cast<std::size_t>(index)] = c;
  return true;
}

std::string GXFirmwareVersion::toString() const {
  // The text as a C string: a parsed text may end in NUL characters, which the dump leaves out.
  return headerLine() + "(GXFirmwareVersion)\nGXFirmwareVersion=\"" +
         std::string(m_strVersion.c_str()) + "\"";
}

std::unique_ptr<CapabilityRecord> GXFirmwareVersion::clone() const {
  return std::make_unique<GXFirmwareVersion>(*this);
}

// ---- PanelResolution

PanelResolution::PanelResolution(std::uint16_t width, std::uint16_t height) {
  reset();
  setSize(width, height);
}

void PanelResolution::reset() {
  m_nType = kType;
  m_nHeaderSize = 2;
  m_nPayloadSize = kLength;
  // The default panel is 800 x 600, which the default block writes as 20 03 58 02.
  m_wWidth = 800;
  m_wHeight = 600;
  m_byReserved1 = 0;
  m_byReserved2 = 0;
}

void PanelResolution::parse(ByteSpan bytes) {
  reset();
  if (!parseHeader(bytes)) return;
  const capio::Reader in = payloadOf(bytes, m_nHeaderSize);
  // A 16-bit read needs both bytes, so a payload with only one width byte leaves 800.
  m_wWidth = in.u16(0, m_wWidth);
  m_wHeight = in.u16(2, m_wHeight);
  m_byReserved1 = in.u8(4, m_byReserved1);
  m_byReserved2 = in.u8(5, m_byReserved2);
}

ByteVector PanelResolution::toBytes() const {
  ByteVector out = headerBytes(kLength);
  capio::put16(out, m_wWidth);
  capio::put16(out, m_wHeight);
  capio::put8(out, m_byReserved1);
  capio::put8(out, m_byReserved2);
  return out;
}

void PanelResolution::setSize(std::uint16_t width, std::uint16_t height) {
  m_wWidth = width;
  m_wHeight = height;
}

std::string PanelResolution::toString() const {
  return headerLine() + "(PanelResolution)\n" +
         capio::format("panelResolution=%04dx%04d", m_wWidth, m_wHeight);
}

std::unique_ptr<CapabilityRecord> PanelResolution::clone() const {
  return std::make_unique<PanelResolution>(*this);
}

// ---- SupportMovieEncoding

SupportMovieEncoding::SupportMovieEncoding(std::uint8_t byte0, std::uint8_t byte1) {
  reset();
  setBytes(byte0, byte1);
}

void SupportMovieEncoding::reset() {
  m_nType = kType;
  m_nHeaderSize = 2;
  m_nPayloadSize = kLength;
  // All flag bytes are cleared, so every support query answers from zeros.
  m_abyData.fill(0);
}

void SupportMovieEncoding::parse(ByteSpan bytes) {
  reset();
  if (!parseHeader(bytes)) return;
  readBytes(payloadOf(bytes, m_nHeaderSize), m_abyData);
}

ByteVector SupportMovieEncoding::toBytes() const { return writeBytes(headerBytes(kLength), m_abyData); }

std::uint8_t SupportMovieEncoding::getByte(int index) const {
  return (index >= 0 && index < kLength) ? m_abyData[static_cast<std::size_t>(index)] : 0;
}

void SupportMovieEncoding::setByte(int index, std::uint8_t v) {
  if (index >= 0 && index < kLength) m_abyData[static_cast<std::size_t>(index)] = v;
}

void SupportMovieEncoding::setBytes(std::uint8_t byte0, std::uint8_t byte1) {
  // Only the first two bytes change; any others keep their values.
  m_abyData[0] = byte0;
  m_abyData[1] = byte1;
}

void SupportMovieEncoding::setBit(int index, int bit, bool on) {
  setBitIn(m_abyData[static_cast<std::size_t>(index)], bit, on);
}

std::string SupportMovieEncoding::toString() const {
  return headerLine() + "(SupportMovieEncoding)\n" +
         capio::format(
             "isSupportMovieSending=%d\nisSupportMPEG20=%d\nisSupportWMV90=%d\n"
             "isSupportMPEG4ASP=%d\nisSupportMPEG4AVC=%d",
             isSupportMovieSending(), isSupportMPEG2(), isSupportWMV9(), isSupportMPEG4ASP(),
             isSupportMPEG4AVC());
}

std::unique_ptr<CapabilityRecord> SupportMovieEncoding::clone() const {
  return std::make_unique<SupportMovieEncoding>(*this);
}

// ---- SupportAudioEncoding

SupportAudioEncoding::SupportAudioEncoding(std::uint8_t byte0, std::uint8_t byte2,
                                           std::uint8_t byte3, std::uint8_t byte4,
                                           std::uint8_t byte5, std::uint8_t byte6,
                                           std::uint8_t byte7, std::uint8_t byte8,
                                           std::uint8_t byte9) {
  reset();
  // Byte 1 is always zero here, whatever the caller passes.
  m_abyData = {byte0, 0, byte2, byte3, byte4, byte5, byte6, byte7, byte8, byte9};
}

void SupportAudioEncoding::reset() {
  m_nType = kType;
  m_nHeaderSize = 2;
  m_nPayloadSize = kLength;
  m_abyData.fill(0);
}

void SupportAudioEncoding::parse(ByteSpan bytes) {
  reset();
  if (!parseHeader(bytes)) return;
  readBytes(payloadOf(bytes, m_nHeaderSize), m_abyData);
}

ByteVector SupportAudioEncoding::toBytes() const { return writeBytes(headerBytes(kLength), m_abyData); }

std::uint8_t SupportAudioEncoding::getByte(int index) const {
  return (index >= 0 && index < kLength) ? m_abyData[static_cast<std::size_t>(index)] : 0;
}

void SupportAudioEncoding::setByte(int index, std::uint8_t v) {
  if (index >= 0 && index < kLength) m_abyData[static_cast<std::size_t>(index)] = v;
}

void SupportAudioEncoding::setBit(int index, int bit, bool on) {
  setBitIn(m_abyData[static_cast<std::size_t>(index)], bit, on);
}

bool SupportAudioEncoding::isSupportAudioSending() const {
  // Sending needs bit 0 of byte 0 and at least one codec flag.
  return (m_abyData[0] & 0x01) &&
         (isSupportAudioRAW() || isSupportAudioMP3() || isSupportAudioWMA() ||
          isSupportAudioULAW());
}

int SupportAudioEncoding::getAudioRAW_Frequency() const {
  static constexpr int kRates[] = {11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
  // Bits 2 to 4 of byte 3 pick the rate. For example, 0x1B gives index 6, which is 44100; its bit
  // 1 gives 16-bit samples and bit 0 gives two channels.
  return kRates[(m_abyData[3] >> 2) & 0x07];
}

int SupportAudioEncoding::getAudioRAW_Quantize() const { return (m_abyData[3] & 0x02) ? 16 : 8; }

int SupportAudioEncoding::getAudioRAW_Channel() const { return (m_abyData[3] & 0x01) ? 2 : 1; }

std::string SupportAudioEncoding::toString() const {
  std::string text = headerLine() + "(SupportAudioEncoding)\n" +
                     capio::format("isSupportAudioSending=%d\nisSupportRAW=%d",
                                   isSupportAudioSending(), isSupportAudioRAW());
  // The RAW parameters appear in the dump only when RAW is supported.
  if (isSupportAudioRAW()) {
    text += capio::format(", RAW_Frequency=%d, RAW_Quantize=%d, RAW_Channel=%d",
                          getAudioRAW_Frequency(), getAudioRAW_Quantize(), getAudioRAW_Channel());
  }
  return text;
}

std::unique_ptr<CapabilityRecord> SupportAudioEncoding::clone() const {
  return std::make_unique<SupportAudioEncoding>(*this);
}

// ---- ProjectorFunction

ProjectorFunction::ProjectorFunction(std::uint8_t byte0, std::uint8_t byte1, std::uint8_t byte2,
                                     std::uint8_t byte3, std::uint16_t maxRectDataSize) {
  reset();
  m_abyFlags = {byte0, byte1, byte2, byte3};
  m_wMaxRectDataSize = maxRectDataSize;
}

void ProjectorFunction::reset() {
  m_nType = kType;
  m_nHeaderSize = 2;
  m_nPayloadSize = kLength;
  m_abyFlags.fill(0);
  m_wMaxRectDataSize = 0;
}

void ProjectorFunction::parse(ByteSpan bytes) {
  reset();
  if (!parseHeader(bytes)) return;
  const capio::Reader in = payloadOf(bytes, m_nHeaderSize);
  readBytes(in, m_abyFlags);
  // The maximum rectangle data size is read from payload bytes 4 and 5, so 00 10 gives 0x1000.
  // Bytes 6 and 7 are not kept.
  m_wMaxRectDataSize = in.u16(4, m_wMaxRectDataSize);
}

ByteVector ProjectorFunction::toBytes() const {
  ByteVector out = writeBytes(headerBytes(kLength), m_abyFlags);
  capio::put16(out, m_wMaxRectDataSize);
  // The last two payload bytes are always written as zero.
  capio::put16(out, 0);
  return out;
}

std::uint8_t ProjectorFunction::getByte(int index) const {
  return (index >= 0 && index < 4) ? m_abyFlags[static_cast<std::size_t>(index)] : 0;
}

void ProjectorFunction::setByte(int index, std::uint8_t v) {
  if (index >= 0 && index < 4) m_abyFlags[static_cast<std::size_t>(index)] = v;
}

void ProjectorFunction::setBit(int index, int bit, bool on) {
  setBitIn(m_abyFlags[static_cast<std::size_t>(index)], bit, on);
}

bool ProjectorFunction::isSupportRectWithHeader() const {
  // When neither bit 4 nor bit 5 of byte 0 is set the answer is true; otherwise bit 4 decides. So
  // 0x00 gives true, 0x20 gives false and 0x10 gives true.
  return (m_abyFlags[0] & 0x30) ? bit(0, 4) : true;
}

std::string ProjectorFunction::toString() const {
  // This dump ends in two newlines, unlike the other records' dumps.
  return headerLine() + "(ProjectorFunction)\n" +
         capio::format(
             "isSupportInterruptConnection=%d\nisSupportDynamicResolutionChange=%d\n"
             "isSupportPauseAndResume=%d\nisSupportRetryConnection=%d\n"
             "isSupportRectWithHeader=%d\nisSupportRectWithoutHeader=%d\nisSupportDES=%d\n"
             "isSupportAES=%d\nisSupportStretchJPEG=%d\nisSupportExProtocol=%d\n"
             "isRequiredSeparatedUpdateRectCommand=%d\nisSupportUniDirectionalTCPConnect=%d\n"
             "isSupportBiDirectionalTCPKeepAlive=%d\nMaxRectDataSize=%d\n\n",
             isSupportInterruptConnection(), isSupportDynamicResolutionChange(),
             isSupportPauseAndResume(), isSupportRetryConnection(), isSupportRectWithHeader(),
             isSupportRectWithoutHeader(), isSupportDES(), isSupportAES(), isSupportStretchJPEG(),
             isSupportExProtocol(), isRequiredSeparatedUpdateRectCommand(),
             isSupportUniDirectionalTCPConnect(), isSupportBiDirectionalTCPKeepAlive(),
             m_wMaxRectDataSize);
}

std::unique_ptr<CapabilityRecord> ProjectorFunction::clone() const {
  return std::make_unique<ProjectorFunction>(*this);
}

// ---- MultiPC

MultiPC::MultiPC(const std::array<std::uint8_t, kLength>& payload) {
  reset();
  m_abyData = payload;
}

void MultiPC::reset() {
  m_nType = kType;
  // Like the outer record, MultiPC uses a 3-byte header with a 16-bit length.
  m_nHeaderSize = 3;
  m_nPayloadSize = kLength;
  m_abyData.fill(0);
}

void MultiPC::parse(ByteSpan bytes) {
  reset();
  if (!parseHeader(bytes)) return;
  readBytes(payloadOf(bytes, m_nHeaderSize), m_abyData);
}

ByteVector MultiPC::toBytes() const { return writeBytes(headerBytes(kLength), m_abyData); }

std::uint8_t MultiPC::getByte(int index) const {
  return (index >= 0 && index < kLength) ? m_abyData[static_cast<std::size_t>(index)] : 0;
}

void MultiPC::setByte(int index, std::uint8_t v) {
  if (index >= 0 && index < kLength) m_abyData[static_cast<std::size_t>(index)] = v;
}

// Support is bit 0 of byte 0; the other bits are left as they are.
void MultiPC::setMpcIsSupport(bool on) { setBitIn(m_abyData[0], 0, on); }

std::string MultiPC::toString() const {
  return headerLine() + "(MultiPC)\n" +
         capio::format(
             "mpcIsSupport=%d\nmpcMaxVersion=%d\nmpcMinVersion=%d\nmpcMaxUser=%d\n"
             "mpcMaxDisplay=%d\nmpcMaxAudio=%d",
             mpcIsSupport(), mpcMaxVersion(), mpcMinVersion(), mpcMaxUser(), mpcMaxDisplay(),
             mpcMaxAudio());
}

std::unique_ptr<CapabilityRecord> MultiPC::clone() const { return std::make_unique<MultiPC>(*this); }

}  // namespace airhop
