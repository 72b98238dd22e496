// Bounded little-endian reads and appending writes for the capability records (internal).
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/capability/capability_record.h"

namespace airhop::capio {

// Reads at offsets from the start of a span; a field that does not lie wholly inside the span
// gives the fallback, so a record cut short keeps its defaults and nothing past the end is read.
class Reader {
 public:
  explicit Reader(ByteSpan bytes) : m_bytes(bytes) {}
  bool has(std::size_t offset, std::size_t count) const {
    return offset <= m_bytes.size() && count <= m_bytes.size() - offset;
  }
  std::uint8_t u8(std::size_t offset, std::uint8_t fallback) const {
    return has(offset, 1) ? m_bytes[offset] : fallback;
  }
  std::uint16_t u16(std::size_t offset, std::uint16_t fallback) const {
    if (!has(offset, 2)) return fallback;
    return static_cast<std::uint16_t>(m_bytes[offset] | (m_bytes[offset + 1] << 8));
  }
  std::size_t size() const { return m_bytes.size(); }
  ByteSpan from(std::size_t offset) const {
    return offset <= m_bytes.size() ? m_bytes.subspan(offset) : ByteSpan{};
  }

 private:
  ByteSpan m_bytes;
};

inline void put8(ByteVector& out, std::uint8_t v) { out.push_back(v); }
inline void put16(ByteVector& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void append(ByteVector& out, const ByteVector& more) {
  out.insert(out.end(), more.begin(), more.end());
}

}  // namespace airhop::capio
