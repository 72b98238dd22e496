// The base of the eleven capability records and the framing of a capability block.
//
// A block is a sequence of type-length-value records. Types 1 to 8 carry a one-byte length (header
// of 2 bytes); every other type value (0, 9, 10 and unknown types) a 16-bit little-endian length
// (header of 3 bytes). The outer record, type 0, holds one reserved byte and then the other records.
//
// Every toBytes writes, in the header, the length of the payload that it actually writes, whatever
// payload size the record was read or set with: a record read with a short or long length field is
// written back with a length that agrees with its bytes (getPayloadSize keeps the declared value).
#pragma once

#include <cstddef>
#include <cstdint>
#include <iostream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace airhop {

using ByteVector = std::vector<std::uint8_t>;
using ByteSpan = std::span<const std::uint8_t>;

struct RecordHeader {
  int type = 0;
  int length = 0;      // payload bytes after the header
  int headerSize = 0;  // 2 or 3
};

// Header size of a record type by the framing rule.
int headerSizeOfType(int type);
// The header at the start of bytes; nothing when the bytes end inside the header.
std::optional<RecordHeader> readHeader(ByteSpan bytes);

class CapabilityRecord {
 public:
  static constexpr int kPlainType = 255;

  CapabilityRecord() = default;
  CapabilityRecord(int type, int headerSize, int payloadSize);
  // Reads type and a one-byte length (header size 2 whatever the type); missing bytes read as 0.
  explicit CapabilityRecord(ByteSpan bytes);
  CapabilityRecord(const CapabilityRecord&) = default;
  CapabilityRecord& operator=(const CapabilityRecord&) = default;
  virtual ~CapabilityRecord() = default;

  // Header then payload. The plain record has no payload, so it writes a header with length 0.
  virtual ByteVector toBytes() const;
  // Begins with headerLine().
  virtual std::string toString() const;
  // An exact copy of the record (every field, the declared payload size included).
  virtual std::unique_ptr<CapabilityRecord> clone() const;

  int getType() const { return m_nType; }
  void setType(int type) { m_nType = type; }
  int getHeaderSize() const { return m_nHeaderSize; }
  void setHeaderSize(int headerSize) { m_nHeaderSize = headerSize; }
  int getPayloadSize() const { return m_nPayloadSize; }
  void setPayloadSize(int payloadSize) { m_nPayloadSize = payloadSize; }

  // "[type=0x%02x size=%05d] " with the type and the payload size.
  std::string headerLine() const;
  // toString and a line break.
  void dump(std::ostream& os = std::cout) const;
  // Every byte of toBytes as "%02x\n".
  void dumpBytes(std::ostream& os = std::cout) const;

 protected:
  // The header for a payload of payloadLength bytes, in this record's header size.
  ByteVector headerBytes(std::size_t payloadLength) const;
  // Takes type, header size and declared length from the header at the start of bytes.
  // Returns false (fields unchanged) when the bytes end inside the header.
  bool parseHeader(ByteSpan bytes);

  int m_nType = kPlainType;
  int m_nHeaderSize = 2;
  int m_nPayloadSize = 0;
};

}  // namespace airhop
