// The grid cells of the primary display's capture: a rectangle with a colour depth, and a cell that
// watches one horizontal stripe of itself at a time while it is quiet.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/region/rect.h"

namespace airhop {

class CCaptureRect {
 public:
  CCaptureRect() = default;
  CCaptureRect(int bpp, const platform::RECT& rect) : m_nBpp(bpp), m_rect(rect) {}
  virtual ~CCaptureRect() = default;

  // In 64 bits, so that no picture size can overflow them.
  virtual std::int64_t RowBytes() const { return static_cast<std::int64_t>(m_nBpp / 8) * Width(); }
  virtual std::int64_t ColumnBytes() const { return static_cast<std::int64_t>(m_nBpp / 8) * Height(); }
  virtual std::int64_t Area() const { return static_cast<std::int64_t>(Width()) * Height(); }
  virtual std::int64_t SizeBytes() const { return Area() * (m_nBpp / 8); }

  int Width() const { return m_rect.right - m_rect.left; }
  int Height() const { return m_rect.bottom - m_rect.top; }
  int GetBpp() const { return m_nBpp; }
  const platform::RECT& GetRect() const { return m_rect; }
  void SetRect(const platform::RECT& rect) { m_rect = rect; }
  void SetBpp(int bpp) { m_nBpp = bpp; }

 private:
  int m_nBpp = 32;
  platform::RECT m_rect;
};

class CCaptureCell : public CCaptureRect {
 public:
  // stripes is at least 1; the stripe starts at index 0; the cell starts active (margin + 1).
  CCaptureCell(int bpp, const platform::RECT& cell, int stripes, int margin);

  // 2 or more: active (captured and compared whole); 0 or 1: quiet (one stripe per frame).
  bool IsActive() const { return m_nDirty >= 2; }
  int GetDirty() const { return m_nDirty; }
  void SetDirty(int level) { m_nDirty = level; }
  void MarkChanged() { m_nDirty = m_nMargin + 1; }
  void Cool() { m_nDirty = m_nDirty > 0 ? m_nDirty - 1 : 0; }

  int GetStripeCount() const { return m_nStripes; }
  int GetStripeIndex() const { return m_nStripe; }
  // The current stripe in image coordinates.
  platform::RECT StripeInImage() const;
  void NextStripe();

 private:
  void SetStripe();

  int m_nDirty;
  int m_nStripes;
  int m_nStripe = 0;
  std::unique_ptr<CCaptureRect> m_pStripe;  // relative to the cell's top-left corner
  int m_nMargin;
};

}  // namespace airhop
