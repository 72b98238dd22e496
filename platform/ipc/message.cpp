#include "platform/ipc/message.h"

#include <cstring>

namespace airhop::platform::ipc {
namespace {

constexpr std::uint8_t kMagic[4] = {'A', 'H', 'I', 'P'};
constexpr std::size_t kFieldHeaderBytes = 5;

std::uint32_t Get(const std::uint8_t* p, int bytes) {
  std::uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= std::uint32_t{p[i]} << (8 * i);
  return v;
}

void PutLe(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void PutAt(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The length a field of this type must have, or 0 when any length is allowed; -1 for a type we do
// not know.
long FixedSize(std::uint8_t type) {
  switch (static_cast<FieldType>(type)) {
    case FieldType::kU32:
    case FieldType::kI32:
      return 4;
    case FieldType::kU64:
      return 8;
    case FieldType::kBytes:
    case FieldType::kText:
      return 0;
  }
  return -1;
}

}  // namespace

ParseResult Parse(std::span<const std::uint8_t> packet, Message* out) {
  *out = Message{};
  if (packet.size() < kHeaderBytes || packet.size() > kMaxMessageBytes) return ParseResult::kMalformed;
  const std::uint8_t* p = packet.data();
  if (std::memcmp(p, kMagic, 4) != 0) return ParseResult::kMalformed;
  const std::uint16_t kind = static_cast<std::uint16_t>(Get(p + 6, 2));
  if (kind != static_cast<std::uint16_t>(Kind::kRequest) && kind != static_cast<std::uint16_t>(Kind::kReply)) {
    return ParseResult::kMalformed;
  }
  out->version = static_cast<std::uint16_t>(Get(p + 4, 2));
  out->kind = static_cast<Kind>(kind);
  out->method = Get(p + 8, 4);
  out->sequence = Get(p + 12, 4);
  out->status = static_cast<Status>(Get(p + 16, 4));
  if (out->version != kVersion) return ParseResult::kUnsupportedVersion;

  const std::size_t count = Get(p + 20, 2);
  if (count > kMaxFields || Get(p + 22, 2) != 0) return ParseResult::kMalformed;
  std::size_t at = kHeaderBytes;
  std::vector<Field> fields;
  fields.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (packet.size() - at < kFieldHeaderBytes) return ParseResult::kMalformed;
    const std::uint8_t type = p[at];
    const std::size_t length = Get(p + at + 1, 4);
    at += kFieldHeaderBytes;
    const long fixed = FixedSize(type);
    if (fixed < 0 || (fixed > 0 && length != static_cast<std::size_t>(fixed))) return ParseResult::kMalformed;
    if (length > packet.size() - at) return ParseResult::kMalformed;
    Field field;
    field.type = static_cast<FieldType>(type);
    field.data.assign(p + at, p + at + length);
    if (field.type == FieldType::kText && length > 0 && std::memchr(field.data.data(), 0, length) != nullptr) {
      return ParseResult::kMalformed;
    }
    at += length;
    fields.push_back(std::move(field));
  }
  if (at != packet.size()) return ParseResult::kMalformed;
  out->fields = std::move(fields);
  return ParseResult::kOk;
}

MessageWriter::MessageWriter(Kind kind, std::uint32_t method, std::uint32_t sequence, Status status)
    : method_(method), sequence_(sequence) {
  bytes_.reserve(256);
  bytes_.insert(bytes_.end(), kMagic, kMagic + 4);
  PutLe(bytes_, kVersion, 2);
  PutLe(bytes_, static_cast<std::uint16_t>(kind), 2);
  PutLe(bytes_, method, 4);
  PutLe(bytes_, sequence, 4);
  PutLe(bytes_, static_cast<std::uint32_t>(status), 4);
  PutLe(bytes_, 0, 2);  // field count
  PutLe(bytes_, 0, 2);
}

void MessageWriter::set_status(Status status) { PutAt(bytes_, 16, static_cast<std::uint32_t>(status), 4); }

void MessageWriter::ClearFields() {
  bytes_.resize(kHeaderBytes);
  fields_ = 0;
  PutAt(bytes_, 20, 0, 2);
  ok_ = true;
}

void MessageWriter::Put(FieldType type, const void* data, std::size_t size) {
  if (!ok_) return;
  if (fields_ == kMaxFields || size > kMaxMessageBytes || bytes_.size() + kFieldHeaderBytes + size > kMaxMessageBytes) {
    ok_ = false;
    return;
  }
  bytes_.push_back(static_cast<std::uint8_t>(type));
  PutLe(bytes_, size, 4);
  const auto* b = static_cast<const std::uint8_t*>(data);
  if (size > 0) bytes_.insert(bytes_.end(), b, b + size);
  ++fields_;
  PutAt(bytes_, 20, static_cast<std::uint32_t>(fields_), 2);
}

MessageWriter& MessageWriter::U32(std::uint32_t value) {
  std::uint8_t b[4];
  for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(value >> (8 * i));
  Put(FieldType::kU32, b, 4);
  return *this;
}

MessageWriter& MessageWriter::I32(std::int32_t value) {
  const auto u = static_cast<std::uint32_t>(value);
  std::uint8_t b[4];
  for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(u >> (8 * i));
  Put(FieldType::kI32, b, 4);
  return *this;
}

MessageWriter& MessageWriter::U64(std::uint64_t value) {
  std::uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(value >> (8 * i));
  Put(FieldType::kU64, b, 8);
  return *this;
}

MessageWriter& MessageWriter::Bytes(std::span<const std::uint8_t> bytes) {
  Put(FieldType::kBytes, bytes.data(), bytes.size());
  return *this;
}

MessageWriter& MessageWriter::Text(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) {
    ok_ = false;
    return *this;
  }
  Put(FieldType::kText, text.data(), text.size());
  return *this;
}

const Field* FieldReader::Next(FieldType type) {
  if (!ok_ || next_ >= fields_.size() || fields_[next_].type != type) {
    ok_ = false;
    return nullptr;
  }
  return &fields_[next_++];
}

bool FieldReader::U32(std::uint32_t* out) {
  const Field* f = Next(FieldType::kU32);
  if (f == nullptr) return false;
  *out = Get(f->data.data(), 4);
  return true;
}

bool FieldReader::I32(std::int32_t* out) {
  const Field* f = Next(FieldType::kI32);
  if (f == nullptr) return false;
  *out = static_cast<std::int32_t>(Get(f->data.data(), 4));
  return true;
}

bool FieldReader::U64(std::uint64_t* out) {
  const Field* f = Next(FieldType::kU64);
  if (f == nullptr) return false;
  *out = std::uint64_t{Get(f->data.data(), 4)} | (std::uint64_t{Get(f->data.data() + 4, 4)} << 32);
  return true;
}

bool FieldReader::Bytes(std::size_t max_bytes, std::vector<std::uint8_t>* out) {
  const Field* f = Next(FieldType::kBytes);
  if (f == nullptr) return false;
  if (f->data.size() > max_bytes) return ok_ = false;
  *out = f->data;
  return true;
}

bool FieldReader::Text(std::size_t max_bytes, std::string* out) {
  const Field* f = Next(FieldType::kText);
  if (f == nullptr) return false;
  if (f->data.size() > max_bytes) return ok_ = false;
  out->assign(f->data.begin(), f->data.end());
  return true;
}

bool FieldReader::End() {
  if (next_ != fields_.size()) ok_ = false;
  return ok_;
}

}  // namespace airhop::platform::ipc
