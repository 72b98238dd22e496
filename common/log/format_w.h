// A formatter for UTF-16 lines in the manner of the system's wide formatter.
//
// Directives: %[-][#][0][width][.precision][h|l|I64]type with the types c C d i u x X s S and %%.
// Integers are 32-bit unless the I64 prefix asks for 64. The arguments are typed (FormatArg), so a
// directive never reads an argument of another kind from the stack: %s and %S print any string
// argument (wide or narrow), integer and character directives take any integer or character, a
// missing or mismatched argument prints nothing, and a null string prints "(null)".
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace airhop {

class FormatArg {
 public:
  enum class Kind { kNone, kInteger, kWideString, kNarrowString };

  FormatArg() = default;
  template <typename T>
    requires std::is_integral_v<T> || std::is_enum_v<T>
  FormatArg(T value) : kind_(Kind::kInteger), integer_(static_cast<std::uint64_t>(static_cast<std::int64_t>(value))) {
    if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) integer_ = static_cast<std::uint64_t>(value);
  }
  FormatArg(const char16_t* text) : kind_(Kind::kWideString), wide_(text != nullptr ? text : u""), null_(text == nullptr) {}
  FormatArg(std::u16string_view text) : kind_(Kind::kWideString), wide_(text) {}
  FormatArg(const std::u16string& text) : kind_(Kind::kWideString), wide_(text) {}
  FormatArg(const char* text) : kind_(Kind::kNarrowString), narrow_(text != nullptr ? text : ""), null_(text == nullptr) {}
  FormatArg(std::string_view text) : kind_(Kind::kNarrowString), narrow_(text) {}
  FormatArg(const std::string& text) : kind_(Kind::kNarrowString), narrow_(text) {}

  Kind kind() const { return kind_; }
  std::uint64_t integer() const { return integer_; }
  bool null() const { return null_; }
  std::u16string_view wide() const { return wide_; }
  std::string_view narrow() const { return narrow_; }

 private:
  Kind kind_ = Kind::kNone;
  std::uint64_t integer_ = 0;
  std::u16string_view wide_;
  std::string_view narrow_;
  bool null_ = false;
};

// Formats `format` with `args`, cut to at most `maxChars` UTF-16 units.
std::u16string FormatW(std::u16string_view format, std::span<const FormatArg> args, std::size_t maxChars);

template <typename... Args>
std::u16string FormatW(std::size_t maxChars, std::u16string_view format, const Args&... args) {
  const FormatArg list[] = {FormatArg(args)..., FormatArg()};
  return FormatW(format, std::span<const FormatArg>(list, sizeof...(Args)), maxChars);
}

}  // namespace airhop
