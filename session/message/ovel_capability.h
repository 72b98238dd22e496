// A fixed picture of the first records of a projector's capability body (record 0, then the
// sub-records 01h to 08h), as the session message keeps it next to a copy of the body.
#pragma once

#include <cstdint>

#include "session/message/ovel_types.h"

namespace airhop {

constexpr std::size_t kFramebufferEntrySize = 6;
constexpr std::size_t kEncodingEntrySize = 22;

// Where a list of entries lies: in the body copy, or (for views made up from a display type, whose
// body stays zero) in the copy's own list of defaults.
struct OvelListRef {
  std::uint8_t subtype = 0;
  std::uint8_t size = 0;
  std::uint8_t count = 0;
  bool inDefaults = false;
  std::uint16_t offset = 0;
};

struct OVELCAPABILITYVIEW {
  OVELRECORD record0{};
  struct {
    std::uint8_t type, reserved01;
    std::uint16_t size;
  } header{};
  struct {
    std::uint8_t subtype, size, imtype, variation, reserved01, reserved02;
  } clientIdentifier{};
  struct {
    std::uint8_t subtype, size;
    char ver_str[4];
    std::uint8_t reserved01, reserved02;
  } firmware{};
  struct {
    std::uint8_t subtype, size;
    std::uint16_t panel_width, panel_height;
    std::uint8_t reserved01, reserved02;
  } panelResolution{};
  OvelListRef framebuffers;
  OvelListRef encodings;
  struct {
    std::uint8_t subtype, size, enable, encoding, reserved01, reserved02;
  } movie{}, audio{};
  struct {
    std::uint8_t subtype, size, special_connection, encryption_support, enhancing_encode, kova_header,
        rect_header;
    std::uint16_t one_rect_maxsize;
    std::uint8_t reserved01;
  } projectorFunction{};
};

// The view together with the bytes its lists refer to; a plain value, so copies stay whole.
struct OVCAPABILITY {
  OVELCAPABILITYVIEW view;
  std::uint8_t body[kOvelCapabilityBodySize] = {};
  std::uint8_t defaults[8 * kEncodingEntrySize] = {};

  // Entry i of a list (6 or 22 bytes), or null when the list is shorter.
  const std::uint8_t* FramebufferEntry(std::size_t i) const { return Entry(view.framebuffers, i, kFramebufferEntrySize); }
  const std::uint8_t* EncodingEntry(std::size_t i) const { return Entry(view.encodings, i, kEncodingEntrySize); }

 private:
  const std::uint8_t* Entry(const OvelListRef& ref, std::size_t i, std::size_t entry) const {
    if (i >= ref.count) return nullptr;
    const std::uint8_t* base = ref.inDefaults ? defaults : body;
    std::size_t limit = ref.inDefaults ? sizeof(defaults) : sizeof(body);
    std::size_t start = ref.offset + i * entry;
    return start + entry <= limit ? base + start : nullptr;
  }
};

// Fills the view from a 512-byte capability body (bytes not received are zero). Returns the first
// sub-record type (1 to 7) that did not fit, or 0 when the walk got through; the view keeps what was
// read up to there.
int ParseCapabilityBody(OVCAPABILITY* capability);

}  // namespace airhop
