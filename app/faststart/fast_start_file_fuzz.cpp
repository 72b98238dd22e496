// The fast-start file parser: any bytes as the key's file. Every entry it keeps has a kind and values
// of at most 32 characters.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "app/faststart/fast_start_data.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  airhop::CFastStartDataList list;
  const int result = list.Parse(reinterpret_cast<const char*>(data), size);
  if ((result == 1) != (list.GetCount() > 0)) std::abort();
  for (int i = 0; i < list.GetCount(); ++i) {
    const airhop::FastStartEntry* e = list.GetAt(i);
    if (e == nullptr || (e->kind != 1 && e->kind != 2)) std::abort();
    for (const std::string* v : {&e->ssid, &e->address_text, &e->projector_name, &e->mac_text}) {
      if (v->size() > airhop::CFastStartDataList::kMaxValueLength) std::abort();
    }
  }
  return 0;
}
