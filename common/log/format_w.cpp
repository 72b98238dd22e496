/*
 * A printf-like formatter for UTF-16 text. It supports the flags '-', '#' and '0', a width, a
 * precision, the size prefixes I64, h and l, and the types d, i, u, x, X, c, C, s and S, plus %%.
 * Arguments are taken in order from a FormatArg span. A missing one becomes FormatArg(), and each
 * type prints only when the argument's kind fits. The output is cut to maxChars without leaving a
 * lone high surrogate.
 */
#include "common/log/format_w.h"

#include "platform/core/text.h"

namespace airhop {
namespace {

// The parsed parts of one directive.
struct Spec {
  bool left = false;
  bool alternate = false;
  bool zero = false;
  std::size_t width = 0;
  bool hasPrecision = false;
  std::size_t precision = 0;
  bool wide64 = false;
};

// Widths and precisions come from our own format strings, but a runaway number must not make a
// runaway line: everything is cut to the caller's limit anyway.
constexpr std::size_t kMaxField = 4096;

// Reads decimal digits starting at i and moves i past them. The value is clamped at each step, so
// it never overflows.
std::size_t ReadNumber(std::u16string_view format, std::size_t& i) {
  std::size_t value = 0;
  while (i < format.size() && format[i] >= u'0' && format[i] <= u'9') {
    value = value * 10 + static_cast<std::size_t>(format[i] - u'0');
    if (value > kMaxField) value = kMaxField;
    ++i;
  }
  return value;
}

// Builds the digits most significant first. The do-while makes a zero give "0".
std::u16string Digits(std::uint64_t value, unsigned base, bool upper) {
  const char16_t* digits = upper ? u"0123456789ABCDEF" : u"0123456789abcdef";
  std::u16string out;
  do {
    out.insert(out.begin(), digits[value % base]);
    value /= base;
  } while (value != 0);
  return out;
}

// Width counts the sign and body together. '-' wins over '0', and zero fill goes between sign and
// body only for numbers. For example, width 6 with "-" and "42" gives "-00042".
void Pad(std::u16string& out, std::u16string_view sign, std::u16string_view body, const Spec& spec, bool numeric) {
  const std::size_t length = sign.size() + body.size();
  const std::size_t fill = spec.width > length ? spec.width - length : 0;
  if (spec.left) {
    out.append(sign).append(body).append(fill, u' ');
  } else if (spec.zero && numeric) {
    out.append(sign).append(fill, u'0').append(body);
  } else {
    out.append(fill, u' ').append(sign).append(body);
  }
}

void FormatInteger(std::u16string& out, char16_t type, const FormatArg& arg, const Spec& spec) {
  std::uint64_t raw = arg.integer();
  std::u16string sign;
  std::u16string body;
  if (type == u'd' || type == u'i') {
    // Without I64, d and i read the low 32 bits as signed, so a raw 0xFFFFFFFF prints -1.
    std::int64_t value = spec.wide64 ? static_cast<std::int64_t>(raw) : static_cast<std::int32_t>(raw);
    // Negating in unsigned arithmetic also gives the magnitude of the most negative 64-bit value.
    std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    if (value < 0) sign = u"-";
    body = Digits(magnitude, 10, false);
  } else {
    if (!spec.wide64) raw = static_cast<std::uint32_t>(raw);
    const bool hex = type == u'x' || type == u'X';
    body = Digits(raw, hex ? 16 : 10, type == u'X');
    // The hex prefix goes in the sign slot, so zero fill comes after it: "%#06x" of 255 gives
    // "0x00ff".
    if (hex && spec.alternate && raw != 0) sign = type == u'X' ? u"0X" : u"0x";
  }
  // Precision pads the digits, and passing numeric=false then makes the '0' flag pad with spaces
  // instead.
  if (spec.hasPrecision && body.size() < spec.precision) body.insert(0, spec.precision - body.size(), u'0');
  Pad(out, sign, body, spec, !spec.hasPrecision);
}

void FormatString(std::u16string& out, const FormatArg& arg, const Spec& spec) {
  std::u16string text;
  if (arg.null()) {
    // A null string argument prints as "(null)".
    text = u"(null)";
  } else if (arg.kind() == FormatArg::Kind::kWideString) {
    text = arg.wide();
  } else {
    text = platform::Utf8ToUtf16(arg.narrow());
  }
  // For strings, precision is the most characters kept.
  if (spec.hasPrecision && text.size() > spec.precision) text.resize(spec.precision);
  Pad(out, u"", text, spec, false);
}

}  // namespace

std::u16string FormatW(std::u16string_view format, std::span<const FormatArg> args, std::size_t maxChars) {
  std::u16string out;
  std::size_t next = 0;
  std::size_t i = 0;
  // Formatting stops once the output reaches maxChars. One directive can still overshoot, which
  // the final cut handles.
  while (i < format.size() && out.size() < maxChars) {
    const char16_t ch = format[i++];
    if (ch != u'%') {
      out.push_back(ch);
      continue;
    }
    // A lone '%' at the end is dropped.
    if (i >= format.size()) break;
    if (format[i] == u'%') {
      out.push_back(u'%');
      ++i;
      continue;
    }
    Spec spec;
    for (; i < format.size(); ++i) {
      if (format[i] == u'-') {
        spec.left = true;
      } else if (format[i] == u'#') {
        spec.alternate = true;
      } else if (format[i] == u'0') {
        spec.zero = true;
      } else {
        break;
      }
    }
    spec.width = ReadNumber(format, i);
    if (i < format.size() && format[i] == u'.') {
      ++i;
      spec.hasPrecision = true;
      spec.precision = ReadNumber(format, i);
    }
    if (format.substr(i, 3) == u"I64") {
      spec.wide64 = true;
      i += 3;
    } else if (i < format.size() && (format[i] == u'h' || format[i] == u'l')) {
      ++i;
    }
    // A directive with no type character ends the output.
    if (i >= format.size()) break;
    const char16_t type = format[i++];
    const FormatArg arg = next < args.size() ? args[next] : FormatArg();
    switch (type) {
      case u'd':
      case u'i':
      case u'u':
      case u'x':
      case u'X':
        // The argument is used up even when its kind does not fit and nothing is printed.
        ++next;
        if (arg.kind() == FormatArg::Kind::kInteger) FormatInteger(out, type, arg, spec);
        break;
      case u'c':
      case u'C':
        ++next;
        if (arg.kind() == FormatArg::Kind::kInteger) {
          // The integer is cut to one UTF-16 unit.
          const char16_t c = static_cast<char16_t>(arg.integer());
          Pad(out, u"", std::u16string_view(&c, 1), spec, false);
        }
        break;
      case u's':
      case u'S':
        ++next;
        if (arg.kind() == FormatArg::Kind::kWideString || arg.kind() == FormatArg::Kind::kNarrowString) {
          FormatString(out, arg, spec);
        }
        break;
      default:
        // Not a directive: the character stands for itself.
        out.push_back(type);
        break;
    }
  }
  if (out.size() > maxChars) out.resize(maxChars);
  // A cut never leaves half of a surrogate pair behind.
  if (!out.empty() && out.back() >= 0xD800 && out.back() <= 0xDBFF) out.pop_back();
  return out;
}

}  // namespace airhop
