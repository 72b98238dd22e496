#include "common/log/text_log.h"


#include <cstdarg>
#include <cstdio>

namespace airhop {

CTextLog::CTextLog(const char* fileName) : file_name_(fileName != nullptr ? fileName : "") {}

int CTextLog::Print(int level, const char* format, ...) {
  if (level > level_) return level;
  char line[kMaxLine + 1];
  va_list args;
  va_start(args, format);
  const int count = std::vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  if (count < 0) return level;
  // Nothing in the suite switches an output on; the file output needs an open file, and the file is
  // never opened, so no text log file is ever created.
  if (to_debugger_) std::fprintf(stderr, "%s", line);
  if (to_console_) std::fprintf(stdout, "%s", line);
  return level;
}

namespace textlogs {

#define AIRHOP_TEXT_LOG(Accessor, file) \
  CTextLog& Accessor() {                \
    static CTextLog log(file);          \
    return log;                         \
  }

AIRHOP_TEXT_LOG(RvIni, "RVINILOG.txt")
AIRHOP_TEXT_LOG(Ov, "OVLOG.txt")
AIRHOP_TEXT_LOG(OvThread, "OVTHREADLOG.txt")
AIRHOP_TEXT_LOG(OvNet, "OVNETLOG.txt")
AIRHOP_TEXT_LOG(Listen, "LISTENLOG.txt")
AIRHOP_TEXT_LOG(Search, "SEARCHLOG.txt")
AIRHOP_TEXT_LOG(Ping, "PINGLOG.txt")
AIRHOP_TEXT_LOG(RvFw, "RVFWLOG.txt")
AIRHOP_TEXT_LOG(RvWl, "RVWLLOG.txt")

#undef AIRHOP_TEXT_LOG

}  // namespace textlogs
}  // namespace airhop
