// Any packet a client sends: the parser either rejects it or yields fields whose types and lengths
// hold, which a reader then takes without reading past them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ipc/message.h"

using namespace airhop::platform::ipc;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Message m;
  if (Parse({data, size}, &m) != ParseResult::kOk) return 0;
  FieldReader r(m);
  for (const Field& f : m.fields) {
    std::uint32_t u;
    std::int32_t i;
    std::uint64_t w;
    std::vector<std::uint8_t> bytes;
    std::string text;
    switch (f.type) {
      case FieldType::kU32: r.U32(&u); break;
      case FieldType::kI32: r.I32(&i); break;
      case FieldType::kU64: r.U64(&w); break;
      case FieldType::kBytes: r.Bytes(kMaxMessageBytes, &bytes); break;
      case FieldType::kText: r.Text(kMaxMessageBytes, &text); break;
    }
  }
  if (!r.End()) __builtin_trap();
  // What parsed fits a message of the same size again: the parser accepted nothing the writer's
  // limits would not.
  MessageWriter w(m.kind, m.method, m.sequence, m.status);
  for (const Field& f : m.fields) w.Bytes(f.data);
  if (!w.ok() || w.bytes().size() != size) __builtin_trap();
  return 0;
}
