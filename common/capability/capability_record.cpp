/*
 * Holds the record base: readHeader turns leading bytes into type, header size and declared length
 * by the framing rule, and parseHeader copies that result into the fields. headerBytes writes a
 * header in the record's own header size for whatever payload length it is given. dump and
 * dumpBytes call the virtual toString and toBytes, so on a derived record they show its own text
 * and bytes.
 */
#include "common/capability/capability_record.h"

#include "common/capability/byte_io.h"
#include "common/capability/dump_format.h"

namespace airhop {

int headerSizeOfType(int type) { return (type >= 1 && type <= 8) ? 2 : 3; }

std::optional<RecordHeader> readHeader(ByteSpan bytes) {
  if (bytes.empty()) return std::nullopt;
  RecordHeader header;
  header.type = bytes[0];
  header.headerSize = headerSizeOfType(header.type);
  if (bytes.size() < static_cast<std::size_t>(header.headerSize)) return std::nullopt;
  // A three-byte header stores the length little-endian: 0x09 0x02 0x01 gives 0x0102.
  header.length = header.headerSize == 2 ? bytes[1] : (bytes[1] | (bytes[2] << 8));
  return header;
}

CapabilityRecord::CapabilityRecord(int type, int headerSize, int payloadSize)
    : m_nType(type), m_nHeaderSize(headerSize), m_nPayloadSize(payloadSize) {}

CapabilityRecord::CapabilityRecord(ByteSpan bytes) {
  capio::Reader in(bytes);
  m_nType = in.u8(0, 0);
  m_nHeaderSize = 2;
  m_nPayloadSize = in.u8(1, 0);
}

// Writes length 0 whatever the declared size: a record read from 0x07 0x0A writes 0x07 0x00.
ByteVector CapabilityRecord::toBytes() const { return headerBytes(0); }

std::string CapabilityRecord::toString() const { return headerLine(); }

std::unique_ptr<CapabilityRecord> CapabilityRecord::clone() const {
  return std::make_unique<CapabilityRecord>(*this);
}

std::string CapabilityRecord::headerLine() const {
  return capio::format("[type=0x%02x size=%05d] ", m_nType, m_nPayloadSize);
}

void CapabilityRecord::dump(std::ostream& os) const { os << toString() << "\n"; }

void CapabilityRecord::dumpBytes(std::ostream& os) const {
  for (std::uint8_t b : toBytes()) os << capio::format("%02x\n", b);
}

ByteVector CapabilityRecord::headerBytes(std::size_t payloadLength) const {
  ByteVector out;
  capio::put8(out, static_cast<std::uint8_t>(m_nType));
  // Only header size 3 gets a 16-bit length; any other header size writes a single length byte.
  if (m_nHeaderSize == 3) {
    capio::put16(out, static_cast<std::uint16_t>(payloadLength));
  } else {
    capio::put8(out, static_cast<std::uint8_t>(payloadLength));
  }
  return out;
}

bool CapabilityRecord::parseHeader(ByteSpan bytes) {
  const std::optional<RecordHeader> header = readHeader(bytes);
  if (!header) return false;
  m_nType = header->type;
  m_nHeaderSize = header->headerSize;
  // The declared length is kept even when fewer or more payload bytes follow in the span.
  m_nPayloadSize = header->length;
  return true;
}

}  // namespace airhop
