// Named text logs with a level filter.
//
// Each component has one global text log. Its outputs (debugger, console, file) start off and nothing
// in the suite switches them on or opens the file, so a print costs the level test and the formatting
// and writes nothing.
#pragma once

#include <string>

namespace airhop {

class CTextLog {
 public:
  static constexpr int kDefaultLevel = 10;
  static constexpr std::size_t kMaxLine = 1023;

  explicit CTextLog(const char* fileName);
  ~CTextLog() = default;
  CTextLog(const CTextLog&) = delete;
  CTextLog& operator=(const CTextLog&) = delete;

  // Drops a line whose level is above the threshold; any other line goes to the outputs that are
  // on. Returns the level.
  int Print(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));

  const std::string& fileName() const { return file_name_; }
  int level() const { return level_; }

 private:
  std::string file_name_;
  int level_ = kDefaultLevel;
  bool to_debugger_ = false;
  bool to_console_ = false;
};

namespace textlogs {

CTextLog& RvIni();     // "RVINILOG.txt"
CTextLog& Ov();        // "OVLOG.txt": sessions
CTextLog& OvThread();  // "OVTHREADLOG.txt"
CTextLog& OvNet();     // "OVNETLOG.txt"
CTextLog& Listen();    // "LISTENLOG.txt"
CTextLog& Search();    // "SEARCHLOG.txt"
CTextLog& Ping();      // "PINGLOG.txt": free-address finder
CTextLog& RvFw();      // "RVFWLOG.txt"
CTextLog& RvWl();      // "RVWLLOG.txt"

}  // namespace textlogs
}  // namespace airhop
