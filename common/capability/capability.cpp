/*
 * Keeps one capability record per type, stored at the index equal to its type number, and converts
 * the set to and from the block layout. In that layout an outer AllCapability record, whose bytes
 * 1 and 2 hold the little-endian length after its first three bytes, is followed by a reserved
 * byte and then the other records. Each parse, and each constructor that builds from input, first
 * rebuilds the defaults, so any record missing from the input keeps its default. parse passes each
 * inner record to the slot of its type through parseInto and then applies platform defaults.
 * updateSize runs after every change to rewrite the outer length from the serialised size.
 */
#include "common/capability/capability.h"

#include <algorithm>
#include <fstream>

#include "common/capability/byte_io.h"
#include "common/capability/dump_format.h"

namespace airhop {

namespace {

// The largest file worth reading: a block's outer length is 16-bit.
constexpr std::size_t kMaxFileBytes = 3 + 0xFFFF;

// Each known type gets a new record of its class; any other type gives nullptr.
std::unique_ptr<CapabilityRecord> makeDefaultRecord(int type) {
  switch (type) {
    case AllCapability::kType: return std::make_unique<AllCapability>();
    case ClientIdentifier::kType: return std::make_unique<ClientIdentifier>();
    case GXFirmwareVersion::kType: return std::make_unique<GXFirmwareVersion>();
    case PanelResolution::kType: return std::make_unique<PanelResolution>();
    case FramebufferResolution::kType: return std::make_unique<FramebufferResolution>();
    case SupportRectEncoding::kType: return std::make_unique<SupportRectEncoding>();
    case SupportMovieEncoding::kType: return std::make_unique<SupportMovieEncoding>();
    case SupportAudioEncoding::kType: return std::make_unique<SupportAudioEncoding>();
    case ProjectorFunction::kType: return std::make_unique<ProjectorFunction>();
    case MovieSendingFormat::kType: return std::make_unique<MovieSendingFormat>();
    case MultiPC::kType: return std::make_unique<MultiPC>();
    default: return nullptr;
  }
}

// The record of the type at the start of bytes parses itself from there.
void parseInto(CapabilityRecord& record, ByteSpan bytes) {
  // The cast follows the type the record reports, so each slot must hold the class for its index,
  // as buildDefaults arranges.
  switch (record.getType()) {
    case AllCapability::kType: static_cast<AllCapability&>(record).parse(bytes); break;
    case ClientIdentifier::kType: static_cast<ClientIdentifier&>(record).parse(bytes); break;
    case GXFirmwareVersion::kType: static_cast<GXFirmwareVersion&>(record).parse(bytes); break;
    case PanelResolution::kType: static_cast<PanelResolution&>(record).parse(bytes); break;
    case FramebufferResolution::kType:
      static_cast<FramebufferResolution&>(record).parse(bytes);
      break;
    case SupportRectEncoding::kType: static_cast<SupportRectEncoding&>(record).parse(bytes); break;
    case SupportMovieEncoding::kType:
      static_cast<SupportMovieEncoding&>(record).parse(bytes);
      break;
    case SupportAudioEncoding::kType:
      static_cast<SupportAudioEncoding&>(record).parse(bytes);
      break;
    case ProjectorFunction::kType: static_cast<ProjectorFunction&>(record).parse(bytes); break;
    case MovieSendingFormat::kType: static_cast<MovieSendingFormat&>(record).parse(bytes); break;
    case MultiPC::kType: static_cast<MultiPC&>(record).parse(bytes); break;
    default: break;
  }
}

}  // namespace

template <typename Record>
Record& CCapability::record() {
  // The slot is found by the class's kType, and the cast relies on that slot holding the class.
  return static_cast<Record&>(*m_records[Record::kType]);
}

template <typename Record>
const Record& CCapability::record() const {
  return static_cast<const Record&>(*m_records[Record::kType]);
}

CCapability::CCapability() { buildDefaults(); }

CCapability::CCapability(const std::uint8_t* block, std::size_t byteCount) {
  parse(block, byteCount);
}

CCapability::CCapability(ByteSpan block) { parse(block); }

CCapability::CCapability(std::uint8_t platform, std::uint8_t variation,
                         const std::string& firmware) {
  setClientIdentity(platform, variation, firmware);
}

CCapability::CCapability(const std::filesystem::path& file) {
  buildDefaults();
  std::ifstream in(file, std::ios::binary);
  // If the file cannot be opened, the defaults built above are kept.
  if (!in) return;
  // At most kMaxFileBytes (3 + 65535) bytes are read and anything beyond is ignored; a shorter
  // file is cut to the bytes actually read.
  ByteVector bytes(kMaxFileBytes);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  parse(bytes);
}

CCapability::CCapability(const CCapability& other)
    : m_strLabel(other.m_strLabel), m_bPlatformDefaultsApplied(other.m_bPlatformDefaultsApplied) {
  m_records.reserve(other.m_records.size());
  // Every record is cloned, so the copy shares none with the source.
  for (const auto& r : other.m_records) m_records.push_back(r->clone());
}

CCapability& CCapability::operator=(const CCapability& other) {
  if (this != &other) {
    // The new records are built before anything changes, so a throwing clone leaves this object as
    // it was; the old records are destroyed with copy.
    CCapability copy(other);
    m_records.swap(copy.m_records);
    m_strLabel = other.m_strLabel;
    m_bPlatformDefaultsApplied = other.m_bPlatformDefaultsApplied;
  }
  return *this;
}

CCapability::~CCapability() = default;

void CCapability::buildDefaults() {
  m_records.clear();
  m_bPlatformDefaultsApplied = false;
  // Slot i holds the default record of type i.
  for (int type = 0; type < kRecordCount; ++type) m_records.push_back(makeDefaultRecord(type));
  updateSize();
}

void CCapability::parse(const std::uint8_t* block, std::size_t byteCount) {
  buildDefaults();
  // A null block is read as an empty span, which fails the header check and keeps the defaults.
  const ByteSpan bytes(block, block ? byteCount : 0);
  const std::optional<RecordHeader> outer = readHeader(bytes);
  // Input that does not start with an AllCapability header gives plain defaults, without platform
  // defaults.
  if (!outer || outer->type != AllCapability::kType) {
    updateSize();
    return;
  }
  allCapability().parse(bytes);
  // The end is limited to the bytes present. For example, headerSize 3 and length 10 give 13, or
  // fewer if fewer bytes were passed.
  const std::size_t end =
      std::min(bytes.size(), static_cast<std::size_t>(outer->headerSize + outer->length));
  // The walk starts just past the outer header, skipping the reserved byte.
  std::size_t pos = static_cast<std::size_t>(outer->headerSize) + 1;
  while (pos < end) {
    const ByteSpan rest = bytes.subspan(pos);
    const std::optional<RecordHeader> header = readHeader(rest);
    // An unreadable header ends the walk, and every record after it keeps its default.
    if (!header) break;
    // A type outside 0..kRecordCount-1 has no slot and is stepped over by its length.
    if (CapabilityRecord* target = findRecord(header->type)) parseInto(*target, rest);
    pos += static_cast<std::size_t>(header->headerSize + header->length);
  }
  // Platform defaults are applied after every record has been parsed.
  applyPlatformDefaults();
  updateSize();
}

void CCapability::setClientIdentity(std::uint8_t platform, std::uint8_t variation,
                                    const std::string& firmware) {
  // Everything set earlier, including added entries, is reset.
  buildDefaults();
  clientIdentifier().setPlatformVariation(platform, variation);
  firmwareVersion().setVersion(firmware);
  applyPlatformDefaults();
  updateSize();
}

int CCapability::updateSize() {
  // The payload is the serialised size minus the 3-byte outer header; for example, 200 bytes give
  // 197.
  const int payload = static_cast<int>(toBytes().size()) - 3;
  allCapability().setPayloadSize(payload);
  return payload;
}

ByteVector CCapability::toBytes() const {
  ByteVector out;
  // AllCapability is in slot 0, so its header fills bytes 0..2, which are patched below.
  for (const auto& r : m_records) capio::append(out, r->toBytes());
  // The outer length counts the reserved byte and every record after it, whatever it was set to.
  const std::size_t payload = out.size() - 3;
  // The length is written low byte first, so 197 becomes 0xC5 followed by 0x00.
  out[1] = static_cast<std::uint8_t>(payload & 0xFF);
  out[2] = static_cast<std::uint8_t>(payload >> 8);
  return out;
}

CapabilityRecord* CCapability::findRecord(int type) {
  // A type out of range gives nullptr instead of an index past the end of the vector.
  return (type >= 0 && type < kRecordCount) ? m_records[static_cast<std::size_t>(type)].get()
                                            : nullptr;
}

const CapabilityRecord* CCapability::findRecord(int type) const {
  return (type >= 0 && type < kRecordCount) ? m_records[static_cast<std::size_t>(type)].get()
                                            : nullptr;
}

AllCapability& CCapability::allCapability() { return record<AllCapability>(); }
const AllCapability& CCapability::allCapability() const { return record<AllCapability>(); }
ClientIdentifier& CCapability::clientIdentifier() { return record<ClientIdentifier>(); }
const ClientIdentifier& CCapability::clientIdentifier() const {
  return record<ClientIdentifier>();
}
GXFirmwareVersion& CCapability::firmwareVersion() { return record<GXFirmwareVersion>(); }
const GXFirmwareVersion& CCapability::firmwareVersion() const {
  return record<GXFirmwareVersion>();
}
PanelResolution& CCapability::panelResolution() { return record<PanelResolution>(); }
const PanelResolution& CCapability::panelResolution() const { return record<PanelResolution>(); }
FramebufferResolution& CCapability::framebufferResolution() {
  return record<FramebufferResolution>();
}
const FramebufferResolution& CCapability::framebufferResolution() const {
  return record<FramebufferResolution>();
}
SupportRectEncoding& CCapability::supportRectEncoding() { return record<SupportRectEncoding>(); }
const SupportRectEncoding& CCapability::supportRectEncoding() const {
  return record<SupportRectEncoding>();
}
SupportMovieEncoding& CCapability::supportMovieEncoding() {
  return record<SupportMovieEncoding>();
}
const SupportMovieEncoding& CCapability::supportMovieEncoding() const {
  return record<SupportMovieEncoding>();
}
SupportAudioEncoding& CCapability::supportAudioEncoding() {
  return record<SupportAudioEncoding>();
}
const SupportAudioEncoding& CCapability::supportAudioEncoding() const {
  return record<SupportAudioEncoding>();
}
ProjectorFunction& CCapability::projectorFunction() { return record<ProjectorFunction>(); }
const ProjectorFunction& CCapability::projectorFunction() const {
  return record<ProjectorFunction>();
}
MovieSendingFormat& CCapability::movieSendingFormat() { return record<MovieSendingFormat>(); }
const MovieSendingFormat& CCapability::movieSendingFormat() const {
  return record<MovieSendingFormat>();
}
MultiPC& CCapability::multiPC() { return record<MultiPC>(); }
const MultiPC& CCapability::multiPC() const { return record<MultiPC>(); }

int CCapability::addMaxResolution(const MaxResolution& entry) {
  // Every add refreshes the outer length and then returns the count from the list's add.
  const int count = framebufferResolution().add(entry);
  updateSize();
  return count;
}

int CCapability::addMaxResolution(std::uint8_t colorID, std::uint16_t width,
                                  std::uint16_t height) {
  return addMaxResolution(MaxResolution(colorID, width, height));
}

int CCapability::addRectEncoding(const RectEncoding& entry) {
  const int count = supportRectEncoding().add(entry);
  updateSize();
  return count;
}

int CCapability::addRectEncoding(std::uint8_t rfbEncodingType, std::uint8_t subEncodingType,
                                 std::uint16_t alignX, std::uint16_t alignY,
                                 std::uint16_t rectUnitW, std::uint16_t rectUnitH,
                                 std::uint16_t rectMinW, std::uint16_t rectMinH,
                                 std::uint16_t rectMaxW, std::uint16_t rectMaxH,
                                 std::uint16_t thrput, std::uint16_t alignPic) {
  return addRectEncoding(RectEncoding(rfbEncodingType, subEncodingType, alignX, alignY, rectUnitW,
                                      rectUnitH, rectMinW, rectMinH, rectMaxW, rectMaxH, thrput,
                                      alignPic));
}

int CCapability::addMovieFormat(const MovieFormat& entry) {
  const int count = movieSendingFormat().add(entry);
  updateSize();
  return count;
}

int CCapability::addMovieFormat(std::uint8_t videoFormat, std::uint8_t reserved1,
                                std::uint8_t audioFormat, std::uint8_t reserved3,
                                std::uint16_t maxWidth, std::uint16_t maxHeight,
                                std::uint8_t maxBitRate, std::uint8_t maxFrameRate,
                                std::uint8_t interlace, std::uint8_t reserved11) {
  return addMovieFormat(MovieFormat(videoFormat, reserved1, audioFormat, reserved3, maxWidth,
                                    maxHeight, maxBitRate, maxFrameRate, interlace, reserved11));
}

bool CCapability::supports(int rfbEncodingType, int subEncodingType) const {
  return supportRectEncoding().supports(rfbEncodingType, subEncodingType);
}

bool CCapability::supports(int code) const { return supportRectEncoding().supports(code); }

const MovieFormat* CCapability::findVideoFormat(int mask) const {
  return movieSendingFormat().findVideoFormat(mask);
}

const std::vector<MovieFormat>& CCapability::getMovieFormatList() const {
  return movieSendingFormat().getList();
}

std::string CCapability::toString() const {
  std::string text;
  // A blank line follows each record's text.
  for (const auto& r : m_records) text += r->toString() + "\n\n";
  return text;
}

void CCapability::dumpLabel(std::ostream& os) const { os << m_strLabel << "\n"; }

void CCapability::dumpRecords(std::ostream& os) const {
  for (const auto& r : m_records) {
    // A line break is written before each record and none after the last.
    os << "\n";
    r->dump(os);
  }
}

void CCapability::dumpBytes(std::ostream& os) const {
  for (const auto& r : m_records) {
    os << "\n";
    r->dumpBytes(os);
  }
}

}  // namespace airhop
