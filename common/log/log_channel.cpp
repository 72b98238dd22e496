#include "common/log/log_channel.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/core/text.h"

namespace airhop {
namespace {

constexpr std::size_t kEnableByte = 0;
constexpr std::size_t kDateByte = 1;
constexpr std::size_t kTimeByte = 2;
constexpr std::size_t kIndexOffset = 4;
constexpr std::size_t kSlotsOffset = 8;
// What PrintEx formats at most before the line rules apply.
constexpr std::size_t kPrintExBuffer = 1024;

// The header bytes and the write index are shared with other processes (the viewer switches a ring
// on while the programs write), so they are read and written as atomics.
std::uint8_t LoadByte(std::uint8_t* view, std::size_t offset) {
  return std::atomic_ref<std::uint8_t>(view[offset]).load(std::memory_order_relaxed);
}

void StoreByte(std::uint8_t* view, std::size_t offset, bool on) {
  std::atomic_ref<std::uint8_t>(view[offset]).store(on ? 1 : 0, std::memory_order_relaxed);
}

std::atomic_ref<std::uint32_t> IndexOf(std::uint8_t* view) {
  static_assert(std::endian::native == std::endian::little, "the ring's index is little-endian");
  return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(view + kIndexOffset));
}

// Text for the debugger output; Linux has no debugger channel, so it goes to standard error.
void DebugOutput(const char* text) {
  const std::size_t length = std::strlen(text);
  [[maybe_unused]] ssize_t written = ::write(STDERR_FILENO, text, length);
}

}  // namespace

CLogChannel::CLogChannel(const char* name) : CLogChannel(name, true, true) {}

CLogChannel::CLogChannel(const char* name, bool timeStamp, bool dateStamp) {
  std::snprintf(name_, sizeof(name_), "%s", name != nullptr ? name : "");
  Open(timeStamp, dateStamp);
}

CLogChannel::~CLogChannel() { Close(); }

bool CLogChannel::Open(bool timeStamp, bool dateStamp) {
  std::lock_guard<std::mutex> guard(lock_);
  // Reopening an open object must not leave the view pointing at a mapping that is gone.
  view_ = nullptr;
  m_nIndent = 0;
  reader_ = 0;
  if (mapping_.Open(name_, kRingSize)) return false;
  // A ring that a live process holds keeps its header and lines; a new one is zero filled by the
  // mapping, so it starts switched off, and gets the stamps asked for. The enable byte is left alone:
  // a viewer that joined the new ring a moment ago may have switched it on already.
  if (mapping_.created()) {
    StoreByte(mapping_.data(), kDateByte, dateStamp);
    StoreByte(mapping_.data(), kTimeByte, timeStamp);
  }
  view_ = mapping_.data();
  return true;
}

void CLogChannel::Close() {
  std::lock_guard<std::mutex> guard(lock_);
  view_ = nullptr;
  mapping_.Close();
}

void CLogChannel::Enable(bool on) {
  if (view_ != nullptr) StoreByte(view_, kEnableByte, on);
}

void CLogChannel::SetDateStamp(bool on) {
  if (view_ != nullptr) StoreByte(view_, kDateByte, on);
}

void CLogChannel::SetTimeStamp(bool on) {
  if (view_ != nullptr) StoreByte(view_, kTimeByte, on);
}

std::uint32_t CLogChannel::WriteIndex() const {
  return view_ != nullptr ? IndexOf(view_).load(std::memory_order_acquire) : 0;
}

void CLogChannel::Print(const char* format, ...) {
  if (!IsEnabled()) return;
  char text[kSlotSize];
  va_list args;
  va_start(args, format);
  const int count = std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  if (count < 0) return;  // an argument that cannot be formatted: no line rather than a wrong one
  if (static_cast<std::size_t>(count) >= kSlotSize) {
    std::snprintf(text, sizeof(text), "[!] too many log.(%d)", count);
    DebugOutput("[!] too many log.\n");
  }
  PrintLiteral(text);
}

void CLogChannel::PrintEx(const char* format, ...) {
  if (!IsEnabled()) return;
  char text[kPrintExBuffer];
  va_list args;
  va_start(args, format);
  const int count = std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  if (count < 0) return;
  // The text, cut to the buffer, takes the line rules once, as literal text.
  PrintLiteral(text);
}

void CLogChannel::PrintExWide(std::u16string_view format, std::span<const FormatArg> args) {
  if (!IsEnabled()) return;
  PrintLiteral(platform::Utf16ToUtf8(FormatW(format, args, kPrintExBuffer - 1)).c_str());
}

void CLogChannel::PrintInt(int value) { Print("%d", value); }

// Indents a finished text and writes it; over-long lines become a marker, never a cut message.
void CLogChannel::PrintLiteral(const char* text) {
  if (!IsEnabled()) return;
  const std::size_t length = std::strlen(text);
  if (length >= kSlotSize) {
    char replaced[kSlotSize];
    std::snprintf(replaced, sizeof(replaced), "[!] too many log.(%zu)", length);
    DebugOutput("[!] too many log.\n");
    PrintLiteral(replaced);
    return;
  }
  const std::size_t indent = (m_nIndent >= 1 && m_nIndent <= 255) ? static_cast<std::size_t>(m_nIndent) : 0;
  if (indent == 0) {
    WriteLine(text);
    return;
  }
  if (indent + length >= kSlotSize) {
    DebugOutput("[!] too many log(2).\n");
    WriteLine("[!] too many log(2).");
    return;
  }
  char line[kSlotSize];
  std::memset(line, '\t', indent);
  std::memcpy(line + indent, text, length + 1);
  WriteLine(line);
}

void CLogChannel::WriteLine(const char* text) {
  std::lock_guard<std::mutex> guard(lock_);
  if (view_ == nullptr || text == nullptr) return;
  std::atomic_ref<std::uint32_t> index = IndexOf(view_);
  const std::uint32_t n = index.load(std::memory_order_relaxed);
  char* slot = reinterpret_cast<char*>(view_ + kSlotsOffset + kSlotSize * (n % kLineCount));

  std::size_t used = 0;
  const bool date = LoadByte(view_, kDateByte) != 0;
  const bool time = LoadByte(view_, kTimeByte) != 0;
  if (date || time) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    ::localtime_r(&now.tv_sec, &local);
    char prefix[64];
    int written = 0;
    if (date) {
      written += std::snprintf(prefix + written, sizeof(prefix) - written, "%04d/%02d/%02d ",
                               local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    }
    if (time) {
      written += std::snprintf(prefix + written, sizeof(prefix) - written, "%02d:%02d:%02d:%03d ", local.tm_hour,
                               local.tm_min, local.tm_sec, static_cast<int>(now.tv_nsec / 1000000));
    }
    used = std::min<std::size_t>(static_cast<std::size_t>(written), kSlotSize - 1);
    std::memcpy(slot, prefix, used);
  }
  const std::size_t room = kSlotSize - 1 - used;
  const std::size_t length = strnlen(text, room);
  std::memcpy(slot + used, text, length);
  slot[used + length] = '\0';
  // Readers see the index only after the slot is complete.
  index.store(n + 1, std::memory_order_release);
}

void CLogChannel::Dump(const void* data, std::size_t size) {
  if (!IsEnabled()) return;
  PrintLiteral("");
  PrintLiteral("          00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F");
  PrintLiteral("          ------------------------------------------------");
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  for (std::size_t offset = 0; offset < size; offset += 16) {
    char hex[16 * 3 + 2] = {};
    char chars[16 + 3] = {' '};
    std::size_t h = 0;
    std::size_t c = 1;
    for (std::size_t i = 0; i < 16; ++i) {
      if (i == 8) {
        hex[h++] = ' ';
        chars[c++] = ' ';
      }
      if (offset + i < size) {
        const std::uint8_t b = bytes[offset + i];
        std::snprintf(hex + h, sizeof(hex) - h, "%02x ", b);
        h += 3;
        chars[c++] = (b >= 0x20 && b <= 0x7E) ? static_cast<char>(b) : '.';
      } else {
        std::memcpy(hex + h, "   ", 3);
        h += 3;
        chars[c++] = ' ';
      }
    }
    hex[h] = '\0';
    chars[c] = '\0';
    char row[kSlotSize];
    std::snprintf(row, sizeof(row), "%08zu  %s %s", offset, hex, chars);
    PrintLiteral(row);
  }
}

bool CLogChannel::ReadLine(const char** line) {
  std::lock_guard<std::mutex> guard(lock_);
  if (view_ == nullptr || line == nullptr) return false;
  const std::uint32_t w = IndexOf(view_).load(std::memory_order_acquire);
  // Distances are taken modulo 2^32, so a reader keeps following when the index wraps.
  const std::uint32_t behind = w - reader_;
  if (behind == 0) return false;
  if (behind >= kLineCount) reader_ = w & ~static_cast<std::uint32_t>(kLineCount - 1);
  *line = reinterpret_cast<const char*>(view_ + kSlotsOffset + kSlotSize * (reader_ % kLineCount));
  ++reader_;
  return true;
}

}  // namespace airhop
