// Feeds arbitrary bytes to the capability block parser, then exercises what a parsed set offers:
// writing it back, dumping it, copying it and combining it with another set.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "common/capability/capability.h"
#include "common/capability/capability_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace airhop;
  CCapability set(data, size);
  const ByteVector bytes = set.toBytes();
  // The outer length always counts the bytes after its header.
  if (bytes.size() < 4 || static_cast<std::size_t>(bytes[1] | (bytes[2] << 8)) != bytes.size() - 3) {
    std::abort();
  }
  (void)set.toString();
  const CCapability copy = set;
  if (copy.toBytes() != bytes) std::abort();
  CCapabilityList list;
  list.add(&set);
  list.add(&copy);
  (void)list.getCommonAlignX();
  (void)list.getCommonRectUnitW();
  (void)list.getCommonCompressEncoding(24);
  (void)list.getDataBpp(32);
  (void)list.useDataSize(1920, 1080);
  return 0;
}
