/*
 * Keeps the cast the process published in one environment variable, as a line of numbers only.
 * PublishCast writes it, WithdrawCast removes it, and FindPublishedCast parses it back. Parsing
 * fails on any missing or malformed number.
 */
#include "platform/screen/wayland_session.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace airhop::platform {

namespace {
constexpr char kVariable[] = "AIRHOP_SCREEN_CAST";
}

bool IsWaylandSession() {
  const char* display = std::getenv("WAYLAND_DISPLAY");
  const char* type = std::getenv("XDG_SESSION_TYPE");
  // Either sign is enough: a non-empty WAYLAND_DISPLAY, or XDG_SESSION_TYPE exactly "wayland"; a
  // WAYLAND_DISPLAY that is set but empty counts for nothing.
  return (display != nullptr && display[0] != '\0') || (type != nullptr && std::strcmp(type, "wayland") == 0);
}

// "fd cursorMode count node x y w h ...": numbers only, so nothing in it needs quoting.
void PublishCast(const PublishedCast& cast) {
  std::ostringstream out;
  out << cast.pipewireFd << ' ' << cast.cursorMode << ' ' << cast.streams.size();
  for (const CastStream& s : cast.streams) out << ' ' << s.node << ' ' << s.x << ' ' << s.y << ' ' << s.width << ' ' << s.height;
  ::setenv(kVariable, out.str().c_str(), 1);
}

void WithdrawCast() { ::unsetenv(kVariable); }

bool FindPublishedCast(PublishedCast* cast) {
  const char* text = std::getenv(kVariable);
  if (text == nullptr) return false;
  std::istringstream in(text);
  // Parsing fills a local copy, so *cast stays untouched whenever any number is missing or
  // malformed.
  PublishedCast c;
  std::size_t count = 0;
  // "7 1 2 ..." means fd 7, cursor mode 1 and two streams of five numbers each; a count above 64
  // is refused before any stream is read.
  if (!(in >> c.pipewireFd >> c.cursorMode >> count) || count > 64) return false;
  for (std::size_t i = 0; i < count; ++i) {
    CastStream s;
    if (!(in >> s.node >> s.x >> s.y >> s.width >> s.height)) return false;
    c.streams.push_back(s);
  }
  *cast = std::move(c);
  return true;
}

}  // namespace airhop::platform
