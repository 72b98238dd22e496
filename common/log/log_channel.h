// Diagnostic log channels: rings of 1024 text lines in named shared memory.
//
// A viewer outside the suite opens a ring by name, switches it on and reads the lines while the
// programs run. A ring writes nothing until its enable byte is set, so a disabled Print costs one
// pointer test and one byte test. Layout of the ring (little-endian):
//   0 enable, 1 date stamp, 2 time stamp, 3 reserved, 4..7 write index, 8.. 1024 slots of 256 bytes.
// Narrow text is UTF-8 (the narrow code page here). One object's writers are serialised by its lock;
// objects of one name in other deliverables or processes are not serialised against it (the suite's
// writers do not share a channel), but the write index is published only after its slot is complete,
// so a reader never sees a line that is still being written by a lone writer.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "common/log/format_w.h"
#include "platform/core/shared_memory.h"

namespace airhop {

class CLogChannel {
 public:
  static constexpr std::size_t kRingSize = 0x40008;
  static constexpr std::size_t kLineCount = 1024;
  static constexpr std::size_t kSlotSize = 256;

  explicit CLogChannel(const char* name);
  CLogChannel(const char* name, bool timeStamp, bool dateStamp);
  ~CLogChannel();
  CLogChannel(const CLogChannel&) = delete;
  CLogChannel& operator=(const CLogChannel&) = delete;

  bool Open(bool timeStamp, bool dateStamp);
  void Close();
  bool IsOpen() const { return view_ != nullptr; }
  // True when the ring is mapped and switched on: callers may skip building costly arguments. The
  // viewer flips the switch from another process, hence the atomic read.
  bool IsEnabled() const {
    return view_ != nullptr && std::atomic_ref<std::uint8_t>(view_[0]).load(std::memory_order_relaxed) != 0;
  }

  void Enable(bool on);
  void SetDateStamp(bool on);
  void SetTimeStamp(bool on);

  void Print(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void PrintEx(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // The wide form of the main program: a UTF-16 format with typed arguments (format_w.h), converted
  // to the narrow code page before the line rules apply.
  template <typename... Args>
  void PrintEx(std::u16string_view format, const Args&... args) {
    if (!IsEnabled()) return;
    const FormatArg list[] = {FormatArg(args)..., FormatArg()};
    PrintExWide(format, std::span<const FormatArg>(list, sizeof...(Args)));
  }
  void PrintInt(int value);
  void Dump(const void* data, std::size_t size);
  void WriteLine(const char* text);
  bool ReadLine(const char** line);

  const char* name() const { return name_; }
  std::uint32_t WriteIndex() const;

  int m_nIndent = 0;

 private:
  void PrintLiteral(const char* text);
  void PrintExWide(std::u16string_view format, std::span<const FormatArg> args);

  char name_[256] = {};
  platform::SharedMemory mapping_;
  std::uint8_t* view_ = nullptr;
  std::uint32_t reader_ = 0;
  std::mutex lock_;
};

}  // namespace airhop
