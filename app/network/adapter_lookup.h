// The adapter list the operations read afresh each time: from `source` (tests), or rtnetlink, with the
// NDIS answers of `ndis` (the process's backend when null).
#pragma once

#include "app/system/adapter_list.h"

namespace airhop {

CAdapterList LoadAdapters(const CAdapterList::Source& source, NdisBackend* ndis);

}  // namespace airhop
