// Filling a translated text that takes arguments ("Searching for %s."). A translation is never used as
// a printf format: "%s" takes the next argument (a number is written in decimal), "%d" takes the next
// argument when it is a number, "%%" is a percent sign, and every other '%' sequence (widths, "%n",
// directives beyond the arguments) is shown as it is written.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

namespace airhop {

using TextArg = std::variant<std::string_view, long long>;

std::string FormatText(std::string_view translated, std::initializer_list<TextArg> args);

}  // namespace airhop
