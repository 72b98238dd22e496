/*
 * Builds and loads an adapter list from the given source, or from system enumeration when the
 * source is empty.
 */
#include "app/network/adapter_lookup.h"

namespace airhop {

CAdapterList LoadAdapters(const CAdapterList::Source& source, NdisBackend* ndis) {
  CAdapterList list = source ? CAdapterList(source, ndis) : CAdapterList(platform::EnumerateNetAdapters, ndis);
  list.Load();
  return list;
}

}  // namespace airhop
