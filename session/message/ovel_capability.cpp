/*
 * Fills a capability view from the body copy. Record 0 is copied whole, the 4-byte outer header
 * after it is read field by field, and then sub-records 01h to 07h are walked in that fixed order,
 * each a type byte, a size byte and that many payload bytes. Fixed fields are copied into the
 * view, while the framebuffer and encoding lists are only noted by count and offset into the same
 * body, which OVCAPABILITY's entry accessors read later. A trailing 08h record is taken if
 * present; otherwise defaults are filled in.
 */
#include "session/message/ovel_capability.h"

#include <cstring>

namespace airhop {

namespace {

constexpr std::size_t kRecord0Offset = 0;
constexpr std::size_t kOuterOffset = kOvelRecordSize;  // type, 16-bit size, reserved
constexpr std::size_t kFirstSubRecord = kOuterOffset + 4;

// Little-endian whatever the host byte order.
std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// Whether a sub-record whose type byte is not the expected one still has the expected layout.
bool SizeFits(int type, std::uint8_t size) {
  switch (type) {
    case 1: return size == 4;
    case 2: case 3: return size == 6;
    case 4: return size % kFramebufferEntrySize == 0;
    case 5: return size % kEncodingEntrySize == 0;
    case 6: case 7: return size == 4;
    default: return false;
  }
}

}  // namespace

int ParseCapabilityBody(OVCAPABILITY* cap) {
  OVELCAPABILITYVIEW& v = cap->view;
  // Reset first so nothing from an earlier body survives. On an early return the later fields stay
  // zero, and the function record stays zero rather than taking the defaults below.
  v = OVELCAPABILITYVIEW{};
  const std::uint8_t* b = cap->body;
  std::memcpy(&v.record0, b + kRecord0Offset, sizeof(v.record0));
  v.header.type = b[kOuterOffset];
  v.header.size = U16(b + kOuterOffset + 1);
  v.header.reserved01 = b[kOuterOffset + 3];

  std::size_t pos = kFirstSubRecord;
  for (int type = 1; type <= 7; ++type) {
    if (pos + 2 > kOvelCapabilityBodySize) return type;
    const std::uint8_t subtype = b[pos];
    const std::uint8_t size = b[pos + 1];
    // When the type byte matches, any size is accepted; a different type byte is accepted only
    // when its size fits the expected layout.
    if (subtype != type && !SizeFits(type, size)) return type;
    // The fields read below lie within the record's layout, which must lie within the body.
    std::size_t layout = type == 4 || type == 5 ? 0 : (type == 1 || type == 6 || type == 7 ? 4 : 6);
    // The second test matters when a matching type byte carries a size below its layout: type 03h
    // with size 0 at offset 508 needs bytes up to 516, so the walk stops.
    if (pos + 2 + size > kOvelCapabilityBodySize || pos + 2 + layout > kOvelCapabilityBodySize) return type;
    const std::uint8_t* p = b + pos + 2;
    switch (type) {
      case 1: v.clientIdentifier = {subtype, size, p[0], p[1], p[2], p[3]}; break;
      case 2:
        v.firmware.subtype = subtype;
        v.firmware.size = size;
        std::memcpy(v.firmware.ver_str, p, 4);
        v.firmware.reserved01 = p[4];
        v.firmware.reserved02 = p[5];
        break;
      case 3: v.panelResolution = {subtype, size, U16(p), U16(p + 2), p[4], p[5]}; break;
      case 4:
        // A size that is not a multiple of 6 drops the trailing partial entry: 20 bytes give 3
        // entries.
        v.framebuffers = {subtype, size, static_cast<std::uint8_t>(size / kFramebufferEntrySize), false,
                          static_cast<std::uint16_t>(pos + 2)};
        break;
      case 5:
        v.encodings = {subtype, size, static_cast<std::uint8_t>(size / kEncodingEntrySize), false,
                       static_cast<std::uint16_t>(pos + 2)};
        break;
      case 6: v.movie = {subtype, size, p[0], p[1], p[2], p[3]}; break;
      case 7: v.audio = {subtype, size, p[0], p[1], p[2], p[3]}; break;
    }
    pos += 2 + size;
  }
  // Only the type byte and ten bytes of room are checked; the size byte is copied but does not
  // limit the read.
  if (pos + 2 + 8 <= kOvelCapabilityBodySize && b[pos] == 8) {
    const std::uint8_t* p = b + pos + 2;
    v.projectorFunction = {b[pos], b[pos + 1], p[0], p[1], p[2], p[3], p[4], U16(p + 5), p[7]};
  } else {
    // A projector without the record: the functions of the earliest projectors.
    v.projectorFunction = {};
    v.projectorFunction.special_connection = 2;
    v.projectorFunction.encryption_support = 3;
    v.projectorFunction.one_rect_maxsize = 0xFFFF;
  }
  return 0;
}

}  // namespace airhop
