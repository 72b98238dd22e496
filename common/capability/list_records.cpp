/*
 * Implements the list records: each parse resets the record, reads the header, then walks whole
 * entries with forEachEntry, so a record that fails its header or has a cut-off tail keeps only
 * what fully arrived. toBytes builds the header from the entry count rather than from the stored
 * payload size, then appends each entry's own bytes in list order. add, deleteAll and setList are
 * the mutators that keep m_nPayloadSize equal to the bytes the entries fill. SupportRectEncoding
 * also merges one field across all its entries into a single rule that every entry satisfies.
 */
#include "common/capability/list_records.h"

#include <algorithm>

#include "common/capability/byte_io.h"
#include "common/capability/capability_math.h"
#include "common/capability/dump_format.h"

namespace airhop {

namespace {

// Calls read(entryBytes) for each whole entry of entrySize bytes that lies inside both the
// declared payload and the given bytes, starting firstEntry bytes into the payload.
template <typename Read>
void forEachEntry(ByteSpan bytes, int headerSize, int declaredLength, std::size_t firstEntry,
                  std::size_t entrySize, Read read) {
  const std::size_t payloadStart = static_cast<std::size_t>(headerSize);
  // With no byte past the header there is nothing to read, and returning here also keeps the
  // unsigned subtraction below from wrapping.
  if (bytes.size() <= payloadStart) return;
  const std::size_t available = bytes.size() - payloadStart;
  // The walk stops at whichever ends first. Example with header 2, declared length 20, 17 given
  // bytes and entries of 6: available is 15 and end is 15. Entries start at positions 0 and 6;
  // position 12 would need 18, so the last 3 bytes are dropped.
  const std::size_t end = std::min(static_cast<std::size_t>(declaredLength), available);
  // pos counts from the payload start even when firstEntry skips fixed leading bytes, so end
  // bounds the whole payload.
  for (std::size_t pos = firstEntry; pos + entrySize <= end; pos += entrySize) {
    read(bytes.subspan(payloadStart + pos, entrySize));
  }
}

template <typename Entry>
ByteVector writeEntries(ByteVector out, const std::vector<Entry>& entries) {
  // out arrives holding the header, so the entries follow it in list order.
  for (const Entry& entry : entries) capio::append(out, entry.toBytes());
  return out;
}

template <typename Entry>
std::string entryLines(const std::vector<Entry>& entries) {
  std::string text;
  // Each entry gets its own line behind a newline, so an empty list adds no text.
  for (const Entry& entry : entries) text += "\n" + entry.toString();
  return text;
}

// Adds an entry when the record has room for it; returns the number of entries.
template <typename Entry>
int addEntry(std::vector<Entry>& entries, int& payloadSize, int maxEntries, const Entry& entry) {
  // A full record refuses the entry. payloadSize grows only on an actual push, so it keeps
  // counting exactly the bytes of the stored entries.
  if (static_cast<int>(entries.size()) < maxEntries) {
    entries.push_back(entry);
    payloadSize += Entry::kSize;
  }
  return static_cast<int>(entries.size());
}

template <typename Entry>
void keepFitting(std::vector<Entry>& target, const std::vector<Entry>& source, int maxEntries) {
  const std::size_t count = std::min(source.size(), static_cast<std::size_t>(maxEntries));
  // assign drops whatever the target held before, so setList replaces the list rather than
  // appending to it.
  target.assign(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(count));
}

enum class Combine { kLcm, kLargest, kSmallest };

template <typename Field>
int common(const std::vector<RectEncoding>& entries, Field field, Combine how) {
  std::vector<std::int64_t> values;
  for (const RectEncoding& entry : entries) {
    const std::int64_t v = (entry.*field)();
    // Zero means the entry sets no rule for this field. It is skipped so that it cannot pull the
    // combined value to 0. Example: alignX of 4, 0 and 6 leaves {4, 6}, whose LCM is 12.
    if (v != 0) values.push_back(v);
  }
  switch (how) {
    case Combine::kLcm: return static_cast<int>(capmath::lcmOf(values));
    case Combine::kLargest: return static_cast<int>(capmath::maxOf(values));
    case Combine::kSmallest: return static_cast<int>(capmath::minOf(values));
  }
  // Reached only for a value outside the three enumerators.
  return 0;
}

}  // namespace

// ---- FramebufferResolution

void FramebufferResolution::reset() {
  m_nType = kType;
  // Two header bytes: the type and the one-byte length that caps these records at kMaxEntries.
  m_nHeaderSize = 2;
  m_nPayloadSize = 0;
  m_entries.clear();
}

void FramebufferResolution::parse(ByteSpan bytes) {
  // Resetting first means a header that fails to parse leaves an empty record, not the entries of
  // an earlier parse.
  reset();
  if (!parseHeader(bytes)) return;
  // m_nPayloadSize holds the length left by parseHeader here, and it bounds the walk together with
  // the given bytes.
  forEachEntry(bytes, m_nHeaderSize, m_nPayloadSize, 0, MaxResolution::kSize,
               [&](ByteSpan entry) { m_entries.emplace_back(entry); });
}

ByteVector FramebufferResolution::toBytes() const {
  // The length comes from the entries actually kept, so a parsed record whose declared length ran
  // past its last whole entry writes a length that matches its bytes.
  return writeEntries(headerBytes(m_entries.size() * MaxResolution::kSize), m_entries);
}

std::string FramebufferResolution::toString() const {
  return headerLine() + "(FramebufferResolution)" + entryLines(m_entries);
}

std::unique_ptr<CapabilityRecord> FramebufferResolution::clone() const {
  return std::make_unique<FramebufferResolution>(*this);
}

int FramebufferResolution::add(const MaxResolution& entry) {
  return addEntry(m_entries, m_nPayloadSize, kMaxEntries, entry);
}

int FramebufferResolution::add(std::uint8_t colorID, std::uint16_t width, std::uint16_t height) {
  return add(MaxResolution(colorID, width, height));
}

void FramebufferResolution::deleteAll() {
  m_entries.clear();
  // Clearing the entries with no fixed payload bytes left brings the size back to 0.
  m_nPayloadSize = 0;
}

void FramebufferResolution::setList(const std::vector<MaxResolution>& entries) {
  keepFitting(m_entries, entries, kMaxEntries);
  // The size is recomputed from the entries kept, so any that were cut off beyond kMaxEntries are
  // not counted.
  m_nPayloadSize = static_cast<int>(m_entries.size()) * MaxResolution::kSize;
}

// ---- SupportRectEncoding

void SupportRectEncoding::reset() {
  m_nType = kType;
  m_nHeaderSize = 2;
  m_nPayloadSize = 0;
  m_entries.clear();
}

void SupportRectEncoding::parse(ByteSpan bytes) {
  reset();
  if (!parseHeader(bytes)) return;
  forEachEntry(bytes, m_nHeaderSize, m_nPayloadSize, 0, RectEncoding::kSize,
               [&](ByteSpan entry) { m_entries.emplace_back(entry); });
}

ByteVector SupportRectEncoding::toBytes() const {
  return writeEntries(headerBytes(m_entries.size() * RectEncoding::kSize), m_entries);
}

std::string SupportRectEncoding::toString() const {
  return headerLine() + "(SupportRectEncoding)\n" +
         capio::format(
             "COMMON: Align=(%d,%d), RectUnit=%dx%d, RectMin=%dx%d, RectMax=%dx%d, Thrput=%d, "
             "AlignPic=%d",
             getCommonAlignX(), getCommonAlignY(), getCommonRectUnitW(), getCommonRectUnitH(),
             getCommonRectMinW(), getCommonRectMinH(), getCommonRectMaxW(), getCommonRectMaxH(),
             getCommonThrput(), getCommonAlignPic()) +
         entryLines(m_entries);
}

std::unique_ptr<CapabilityRecord> SupportRectEncoding::clone() const {
  return std::make_unique<SupportRectEncoding>(*this);
}

int SupportRectEncoding::add(const RectEncoding& entry) {
  return addEntry(m_entries, m_nPayloadSize, kMaxEntries, entry);
}

int SupportRectEncoding::add(std::uint8_t rfbEncodingType, std::uint8_t subEncodingType,
                             std::uint16_t alignX, std::uint16_t alignY, std::uint16_t rectUnitW,
                             std::uint16_t rectUnitH, std::uint16_t rectMinW,
                             std::uint16_t rectMinH, std::uint16_t rectMaxW,
                             std::uint16_t rectMaxH, std::uint16_t thrput,
                             std::uint16_t alignPic) {
  return add(RectEncoding(rfbEncodingType, subEncodingType, alignX, alignY, rectUnitW, rectUnitH,
                          rectMinW, rectMinH, rectMaxW, rectMaxH, thrput, alignPic));
}

void SupportRectEncoding::deleteAll() {
  m_entries.clear();
  m_nPayloadSize = 0;
}

void SupportRectEncoding::setList(const std::vector<RectEncoding>& entries) {
  keepFitting(m_entries, entries, kMaxEntries);
  m_nPayloadSize = static_cast<int>(m_entries.size()) * RectEncoding::kSize;
}

bool SupportRectEncoding::supports(int rfbEncodingType, int subEncodingType) const {
  return std::any_of(m_entries.begin(), m_entries.end(), [&](const RectEncoding& entry) {
    // The search stops at the first matching entry, and an empty list gives false.
    return entry.matches(rfbEncodingType, subEncodingType);
  });
}

bool SupportRectEncoding::supports(int code) const {
  // The low byte is the rfb type and the next byte the sub type. Example: 0x0207 checks rfb 7 with
  // sub 2, and any higher bits are ignored.
  return supports(code & 0xFF, (code >> 8) & 0xFF);
}

int SupportRectEncoding::getCommonAlignX() const {
  return common(m_entries, &RectEncoding::getAlignX, Combine::kLcm);
}
int SupportRectEncoding::getCommonAlignY() const {
  return common(m_entries, &RectEncoding::getAlignY, Combine::kLcm);
}
int SupportRectEncoding::getCommonRectUnitW() const {
  return common(m_entries, &RectEncoding::getRectUnitW, Combine::kLcm);
}
int SupportRectEncoding::getCommonRectUnitH() const {
  return common(m_entries, &RectEncoding::getRectUnitH, Combine::kLcm);
}
int SupportRectEncoding::getCommonRectMinW() const {
  // A rectangle must meet the minimum of every entry at once, so the largest minimum wins.
  // Minimums of 8 and 16 give 16.
  return common(m_entries, &RectEncoding::getRectMinW, Combine::kLargest);
}
int SupportRectEncoding::getCommonRectMinH() const {
  return common(m_entries, &RectEncoding::getRectMinH, Combine::kLargest);
}
int SupportRectEncoding::getCommonRectMaxW() const {
  // Likewise, every maximum has to hold at once, so the smallest one wins.
  return common(m_entries, &RectEncoding::getRectMaxW, Combine::kSmallest);
}
int SupportRectEncoding::getCommonRectMaxH() const {
  return common(m_entries, &RectEncoding::getRectMaxH, Combine::kSmallest);
}
int SupportRectEncoding::getCommonThrput() const {
  return common(m_entries, &RectEncoding::getThrput, Combine::kSmallest);
}
int SupportRectEncoding::getCommonAlignPic() const {
  return common(m_entries, &RectEncoding::getAlignPic, Combine::kLcm);
}

// ---- MovieSendingFormat

void MovieSendingFormat::reset(int sendingMode) {
  m_nType = kType;
  // Three header bytes, because this record's length field is 16 bits wide.
  m_nHeaderSize = 3;
  // The payload always carries the sending mode and reserved bytes, even with no entries.
  m_nPayloadSize = 2;
  m_bySendingMode = static_cast<std::uint8_t>(sendingMode);
  m_byReserved = 0;
  m_entries.clear();
}

void MovieSendingFormat::parse(ByteSpan bytes) {
  reset();
  if (!parseHeader(bytes)) return;
  // The reader is moved past the header, so offsets 0 and 1 are the mode and reserved bytes.
  // Either one keeps its reset value when the given bytes end before it.
  const capio::Reader in(capio::Reader(bytes).from(static_cast<std::size_t>(m_nHeaderSize)));
  m_bySendingMode = in.u8(0, m_bySendingMode);
  m_byReserved = in.u8(1, m_byReserved);
  // Entries past kMaxEntries are not kept: the whole block must still fit the outer 16-bit length.
  forEachEntry(bytes, m_nHeaderSize, m_nPayloadSize, 2, MovieFormat::kSize, [&](ByteSpan entry) {
    if (m_entries.size() < static_cast<std::size_t>(kMaxEntries)) m_entries.emplace_back(entry);
  });
}

ByteVector MovieSendingFormat::toBytes() const {
  // The length counts the 2 fixed bytes plus the entries, matching what the three writes below
  // append.
  ByteVector out = headerBytes(2 + m_entries.size() * MovieFormat::kSize);
  capio::put8(out, m_bySendingMode);
  capio::put8(out, m_byReserved);
  return writeEntries(std::move(out), m_entries);
}

std::string MovieSendingFormat::toString() const {
  // The mode is matched by equality, so a value of 3 is dumped as NOT_DEFINED even though
  // isSendingMode matches both bits.
  const char* mode = m_bySendingMode == kVLC ? "VLC" : m_bySendingMode == kVSF ? "VSF"
                                                                               : "NOT_DEFINED";
  return headerLine() + "(MovieSendingFormat)\nsendingMode=" + mode + entryLines(m_entries);
}

std::unique_ptr<CapabilityRecord> MovieSendingFormat::clone() const {
  return std::make_unique<MovieSendingFormat>(*this);
}

const MovieFormat* MovieSendingFormat::findVideoFormat(int mask) const {
  for (const MovieFormat& entry : m_entries) {
    // List order decides the result when several entries match the mask.
    if (entry.isVideoFormat(mask)) return &entry;
  }
  return nullptr;
}

int MovieSendingFormat::add(const MovieFormat& entry) {
  return addEntry(m_entries, m_nPayloadSize, kMaxEntries, entry);
}

int MovieSendingFormat::add(std::uint8_t videoFormat, std::uint8_t reserved1,
                            std::uint8_t audioFormat, std::uint8_t reserved3,
                            std::uint16_t maxWidth, std::uint16_t maxHeight,
                            std::uint8_t maxBitRate, std::uint8_t maxFrameRate,
                            std::uint8_t interlace, std::uint8_t reserved11) {
  return add(MovieFormat(videoFormat, reserved1, audioFormat, reserved3, maxWidth, maxHeight,
                         maxBitRate, maxFrameRate, interlace, reserved11));
}

void MovieSendingFormat::deleteAll() {
  m_entries.clear();
  // The mode and reserved bytes remain, so an empty list still has a payload of 2.
  m_nPayloadSize = 2;
}

void MovieSendingFormat::setList(const std::vector<MovieFormat>& entries) {
  keepFitting(m_entries, entries, kMaxEntries);
  // The 2 fixed bytes are added back on top of the entries kept.
  m_nPayloadSize = 2 + static_cast<int>(m_entries.size()) * MovieFormat::kSize;
}

}  // namespace airhop
