/*
 * Builds the capability view assumed for a projector that sent only its client information. For
 * picks a framebuffer size, encoding pairs and projector-function values by display type, and
 * MakeDefaultCapability writes the fixed subsection headers plus the framebuffer and encoding
 * entries into cap.defaults.
 */
#include <cstring>
#include <utility>
#include <vector>

#include "session/search/ov_client_info.h"

namespace airhop {

namespace {

struct Defaults {
  std::uint16_t fbWidth, fbHeight;  // 0: no framebuffer entry
  std::vector<std::pair<std::uint8_t, std::uint8_t>> encodings;
  std::uint8_t special, encryption, enhancing, kova, rect;
  std::uint16_t maxRect;
};

Defaults For(std::uint32_t type) {
  // Display types 0 to 2 share these values; types 8 and above take the last return.
  if (type <= 2) return {1024, 768, {{0, 0}, {6, 0}, {7, 9}}, 0, 1, 0, 15, 0, 0xFFFF};
  if (type == 3) return {1024, 768, {{0, 0}, {7, 9}, {7, 10}, {7, 12}}, 0, 3, 1, 15, 0, 0xFFFF};
  if (type == 4) return {1600, 1200, {{0, 0}, {7, 9}, {7, 10}, {7, 12}, {7, 13}}, 6, 3, 1, 15, 0, 0xFFFF};
  if (type == 5 || type == 6) return {0, 0, {}, 3, 3, 0, 15, 0, 0xFFFF};
  if (type == 7) return {0, 0, {}, 0, 0, 0, 0, 0, 0};
  return {1024, 768, {{0, 0}, {7, 9}}, 0, 3, 0, 0, 0, 0xFFFF};
}

constexpr std::uint16_t kEncodingsAt = kEncodingEntrySize;

}  // namespace

OVCAPABILITY MakeDefaultCapability(std::uint32_t displayType) {
  OVCAPABILITY cap;
  OVELCAPABILITYVIEW& v = cap.view;
  const Defaults d = For(displayType);
  // Only display types 8 and above get a header size, 95; the others keep 0.
  v.header.size = displayType >= 8 ? 95 : 0;
  v.clientIdentifier.subtype = 1;
  v.clientIdentifier.size = 4;
  v.clientIdentifier.imtype = static_cast<std::uint8_t>(displayType);
  v.firmware.subtype = 2;
  v.firmware.size = 6;
  v.panelResolution = {3, 6, 1024, 768, 0, 0};
  v.framebuffers = {4, 0, 0, true, 0};
  if (d.fbWidth != 0) {
    cap.defaults[0] = 8;
    // Copies the 16-bit values in host order, which the types header asserts is little-endian:
    // 1024 becomes 0x00, 0x04 at bytes 2 and 3.
    std::memcpy(cap.defaults + 2, &d.fbWidth, 2);
    std::memcpy(cap.defaults + 4, &d.fbHeight, 2);
    v.framebuffers.count = 1;
    v.framebuffers.size = kFramebufferEntrySize;
  }
  v.encodings = {5, 0, 0, true, kEncodingsAt};
  for (const auto& [encoding, sub] : d.encodings) {
    // For type 3 the fourth pair (7, 12) lands at kEncodingsAt + 3 * kEncodingEntrySize.
    std::uint8_t* entry = cap.defaults + kEncodingsAt + v.encodings.count * kEncodingEntrySize;
    entry[0] = encoding;
    entry[1] = sub;
    ++v.encodings.count;
  }
  // The size follows the count: type 4 writes five entries, so the size is 5 * kEncodingEntrySize.
  v.encodings.size = static_cast<std::uint8_t>(v.encodings.count * kEncodingEntrySize);
  v.movie = {6, 4, 0, 0, 0, 0};
  v.audio = {7, 4, 0, 0, 0, 0};
  auto& f = v.projectorFunction;
  f.special_connection = d.special;
  f.encryption_support = d.encryption;
  f.enhancing_encode = d.enhancing;
  f.kova_header = d.kova;
  f.rect_header = d.rect;
  f.one_rect_maxsize = d.maxRect;
  return cap;
}

}  // namespace airhop
