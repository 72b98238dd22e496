// Plain value types that the UI seam and its callers share: geometry, fonts, reading direction and
// the message-box flags and button results in the numbering Windows programs use, so that callers
// written against MessageBoxW keep their values.
#pragma once

#include <cstdint>
#include <string>

namespace airhop::ui {

struct Point {
  int x = 0;
  int y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

struct Rect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool operator==(const Rect&) const = default;
};

// A font as a dialog asks for it. `system` selects the desktop's own dialog font and ignores the rest
// (the stand-in for DEFAULT_GUI_FONT); otherwise the face at `pixel_size` pixels, the nearest the
// desktop has when the face itself is missing.
struct FontSpec {
  bool system = false;
  std::string face;
  int pixel_size = 0;
  int charset = 0;
  int weight = 400;  // 400 normal, 700 bold
  bool operator==(const FontSpec&) const = default;

  static FontSpec System() { return FontSpec{.system = true}; }
};

enum class ReadingDirection { kLeftToRight, kRightToLeft };

// Message-box type bits (buttons, icon, default button, modality and reading flags).
constexpr std::uint32_t MB_OK = 0x0;
constexpr std::uint32_t MB_OKCANCEL = 0x1;
constexpr std::uint32_t MB_ABORTRETRYIGNORE = 0x2;
constexpr std::uint32_t MB_YESNOCANCEL = 0x3;
constexpr std::uint32_t MB_YESNO = 0x4;
constexpr std::uint32_t MB_RETRYCANCEL = 0x5;
constexpr std::uint32_t MB_TYPEMASK = 0xF;
constexpr std::uint32_t MB_ICONHAND = 0x10;
constexpr std::uint32_t MB_ICONERROR = MB_ICONHAND;
constexpr std::uint32_t MB_ICONSTOP = MB_ICONHAND;
constexpr std::uint32_t MB_ICONQUESTION = 0x20;
constexpr std::uint32_t MB_ICONEXCLAMATION = 0x30;
constexpr std::uint32_t MB_ICONWARNING = MB_ICONEXCLAMATION;
constexpr std::uint32_t MB_ICONASTERISK = 0x40;
constexpr std::uint32_t MB_ICONINFORMATION = MB_ICONASTERISK;
constexpr std::uint32_t MB_ICONMASK = 0xF0;
constexpr std::uint32_t MB_DEFBUTTON2 = 0x100;
constexpr std::uint32_t MB_DEFBUTTON3 = 0x200;
constexpr std::uint32_t MB_DEFMASK = 0xF00;
constexpr std::uint32_t MB_TOPMOST = 0x40000;
constexpr std::uint32_t MB_RIGHT = 0x80000;
constexpr std::uint32_t MB_RTLREADING = 0x100000;

// Button results.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// The icon a box shows, from the icon part of a message-box type.
enum class BoxIcon { kNone, kError, kQuestion, kWarning, kInformation };
inline BoxIcon IconOf(std::uint32_t type) {
  switch (type & MB_ICONMASK) {
    case MB_ICONHAND: return BoxIcon::kError;
    case MB_ICONQUESTION: return BoxIcon::kQuestion;
    case MB_ICONEXCLAMATION: return BoxIcon::kWarning;
    case MB_ICONASTERISK: return BoxIcon::kInformation;
    default: return BoxIcon::kNone;
  }
}

// Window messages the seam itself delivers.
constexpr std::uint32_t WM_TIMER = 0x0113;

}  // namespace airhop::ui
