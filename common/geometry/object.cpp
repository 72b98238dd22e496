/*
 * Renders an object's address and name as text and writes diagnostic dumps of it to streams.
 */
#include "common/geometry/object.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>

namespace airhop {

std::string CPObject::toString() const {
  char text[64];
  std::snprintf(text, sizeof text, "addr=%08" PRIxPTR ", name=\"",
                reinterpret_cast<std::uintptr_t>(this));
  return text + m_name + "\"";
}

void CPObject::dump(std::ostream& out) const {
  // The qualified call skips virtual dispatch, so the brackets hold the base text and the braces
  // the override.
  out << "[" << CPObject::toString() << "] = { " << toString() << " }";
}

void CPObject::dumpln(std::ostream& out) const {
  dump(out);
  out << "\n";
}

}  // namespace airhop
