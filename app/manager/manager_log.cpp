/*
 * Formats a printf-style message into a 1024-byte buffer, cutting off longer text, and prints it
 * on the manager or search channel. When the channel is off, nothing is formatted.
 */
#include "app/manager/manager_log.h"

#include <cstdarg>
#include <cstdio>

#include "common/log/log_channels.h"

namespace airhop {

namespace {

void Write(CLogChannel& channel, const char* format, va_list args) {
  if (!channel.IsEnabled()) return;
  char text[1024];
  std::vsnprintf(text, sizeof(text), format, args);
  channel.Print("%s", text);
}

}  // namespace

void ManagerLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Write(logs::RvcPrjManag(), format, args);
  va_end(args);
}

void SearchLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Write(logs::RvcSearchConnect(), format, args);
  va_end(args);
}

}  // namespace airhop
