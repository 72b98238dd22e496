/*
 * Formats one diagnostic line and writes it to the session text log and both channels.
 */
#include "session/client/session_log.h"

#include <cstdarg>
#include <cstdio>

#include "common/log/log_channels.h"
#include "common/log/text_log.h"

namespace airhop {

void SessionLog(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  // Longer text is cut at 1023 characters.
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  textlogs::OvThread().Print(1, "%s", text);
  logs::RvcSearchConnect().Print("%s", text);
  logs::RvcPrjManag().Print("%s", text);
}

}  // namespace airhop
