// The product's registry key below HKEY_LOCAL_MACHINE, as the engine reads it.
#pragma once

namespace airhop {

inline constexpr char kEngineProductKey[] = "SOFTWARE\\FENWA TARVO CORPORATION\\Airhop\\1.26";

}  // namespace airhop
