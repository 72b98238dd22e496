/*
 * Fills a translated text in one pass, copying characters and substituting arguments in list order
 * as directives consume them. Arguments that no directive takes are dropped, and a directive with
 * no argument left stays as text.
 */
#include "app/language/message_format.h"

#include <vector>

namespace airhop {

std::string FormatText(std::string_view translated, std::initializer_list<TextArg> args) {
  const std::vector<TextArg> list(args);
  std::size_t next = 0;
  std::string out;
  out.reserve(translated.size());
  for (std::size_t i = 0; i < translated.size(); ++i) {
    const char c = translated[i];
    // A '%' that ends the text has no directive after it, so it is copied as is.
    if (c != '%' || i + 1 == translated.size()) {
      out += c;
      continue;
    }
    const char directive = translated[i + 1];
    if (directive == '%') {
      out += '%';
      ++i;
    } else if (directive == 's' && next < list.size()) {
      const TextArg& arg = list[next++];
      if (const auto* text = std::get_if<std::string_view>(&arg)) {
        out += *text;
      } else {
        out += std::to_string(std::get<long long>(arg));
      }
      ++i;
    } else if (directive == 'd' && next < list.size() && std::holds_alternative<long long>(list[next])) {
      out += std::to_string(std::get<long long>(list[next++]));
      ++i;
    } else {
      out += c;  // shown literally; the character after it is copied on the next round
    }
  }
  return out;
}

}  // namespace airhop
