// The framing of local requests and replies between the suite's processes and its root daemons.
//
// One message is one SOCK_SEQPACKET packet, so the kernel keeps message boundaries and a reader never
// reassembles a stream. All numbers are little-endian.
//
//   header, 24 bytes:
//     0  "AHIP"
//     4  u16 version (kVersion)
//     6  u16 kind: 1 request, 2 reply
//     8  u32 method        (the caller's operation number)
//    12  u32 sequence      (a reply repeats its request's)
//    16  u32 status        (0 in requests; a reply's Status)
//    20  u16 field count   (at most kMaxFields)
//    22  u16 0
//   then each field: u8 type, u32 length, `length` bytes
//
// Field types: u32 and i32 (4 bytes), u64 (8 bytes), bytes (any length), text (UTF-8 without NUL).
// A message is parsed whole before anything reads it: the header, every field's type and length,
// and that nothing follows the last field. Readers then take the fields in order, each with the
// type and the largest length they accept, so no field is read as something it is not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace airhop::platform::ipc {

constexpr std::uint16_t kVersion = 1;
constexpr std::size_t kHeaderBytes = 24;
constexpr std::size_t kMaxMessageBytes = 64 * 1024;
constexpr std::size_t kMaxFields = 32;

enum class Kind : std::uint16_t { kRequest = 1, kReply = 2 };

// A reply's status: whether the method ran. What the method itself reports travels in the fields.
enum class Status : std::uint32_t {
  kOk = 0,
  kBadRequest = 1,          // fields missing, of the wrong type, too long, or a malformed frame
  kUnknownMethod = 2,
  kRefused = 3,             // the caller may not do this (not admitted for the method or the name)
  kUnsupportedVersion = 4,  // the header's version is not ours; the reply carries our version
  kUnavailable = 5,         // the server cannot do it now (a part it needs is missing)
};

enum class FieldType : std::uint8_t { kU32 = 1, kI32 = 2, kU64 = 3, kBytes = 4, kText = 5 };

struct Field {
  FieldType type = FieldType::kU32;
  std::vector<std::uint8_t> data;
};

struct Message {
  std::uint16_t version = kVersion;
  Kind kind = Kind::kRequest;
  std::uint32_t method = 0;
  std::uint32_t sequence = 0;
  Status status = Status::kOk;
  std::vector<Field> fields;
};

enum class ParseResult {
  kOk,
  kMalformed,           // not a frame of ours, or its fields do not add up
  kUnsupportedVersion,  // a frame of ours with another version; `out` holds its header
};

// Parses one packet. On kUnsupportedVersion the header fields of `out` are filled (so the peer can
// be answered) and its fields are empty.
ParseResult Parse(std::span<const std::uint8_t> packet, Message* out);

// Builds one message. Fields that would take the message past kMaxMessageBytes or kMaxFields make
// it invalid (ok() false), so nothing oversized is ever sent.
class MessageWriter {
 public:
  MessageWriter(Kind kind, std::uint32_t method, std::uint32_t sequence, Status status = Status::kOk);

  MessageWriter& U32(std::uint32_t value);
  MessageWriter& I32(std::int32_t value);
  MessageWriter& U64(std::uint64_t value);
  MessageWriter& Bytes(std::span<const std::uint8_t> bytes);
  // Text must not contain NUL; one that does makes the message invalid.
  MessageWriter& Text(std::string_view text);

  void set_status(Status status);
  // Drops the fields written so far (a reply that turns into a refusal carries none).
  void ClearFields();
  bool ok() const { return ok_; }
  std::uint32_t method() const { return method_; }
  std::uint32_t sequence() const { return sequence_; }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  void Put(FieldType type, const void* data, std::size_t size);

  std::uint32_t method_;
  std::uint32_t sequence_;
  std::vector<std::uint8_t> bytes_;
  std::size_t fields_ = 0;
  bool ok_ = true;
};

// Takes a parsed message's fields in order. Each call fails (and every later one with it) when the
// next field is missing, has another type or is longer than the caller allows; End fails when
// fields are left over. A request is well-formed exactly when every call and End succeed.
class FieldReader {
 public:
  explicit FieldReader(const Message& message) : fields_(message.fields) {}

  bool U32(std::uint32_t* out);
  bool I32(std::int32_t* out);
  bool U64(std::uint64_t* out);
  bool Bytes(std::size_t max_bytes, std::vector<std::uint8_t>* out);
  bool Text(std::size_t max_bytes, std::string* out);
  bool End();
  bool ok() const { return ok_; }

 private:
  const Field* Next(FieldType type);

  const std::vector<Field>& fields_;
  std::size_t next_ = 0;
  bool ok_ = true;
};

}  // namespace airhop::platform::ipc
