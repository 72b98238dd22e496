// The built-in English texts: what every program of the suite shows when its folder holds no language
// file, and what a language file that lacks a number falls back to.
#pragma once

#include <span>

namespace airhop {

struct BuiltinText {
  int number;
  const char* text;
};

// Which program's table: the main program's, or the installer's (which words messages 80 and 81
// differently, adds 98 and 99 and lacks 114).
enum class TextVariant { kMainProgram, kInstaller };

std::span<const BuiltinText> BuiltinTexts(TextVariant variant);

// The text of `number` in a variant's table, or null.
const char* FindBuiltinText(TextVariant variant, int number);

}  // namespace airhop
