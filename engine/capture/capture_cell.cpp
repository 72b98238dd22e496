/*
 * Keeps one of a cell's m_nStripes horizontal bands as its watched stripe, held relative to the
 * cell; NextStripe steps through the bands in turn, wrapping to the first.
 */
#include "engine/capture/capture_cell.h"

namespace airhop {

CCaptureCell::CCaptureCell(int bpp, const platform::RECT& cell, int stripes, int margin)
    : CCaptureRect(bpp, cell),
      m_nDirty(margin + 1),
      m_nStripes(stripes < 1 ? 1 : stripes),
      m_pStripe(std::make_unique<CCaptureRect>(bpp, platform::RECT{})),
      m_nMargin(margin) {
  SetStripe();
}

void CCaptureCell::SetStripe() {
  const int w = Width(), h = Height();
  // Integer division makes the bands tile the cell: a height of 90 in 4 stripes gives rows 0, 22,
  // 45, 67 and 90.
  m_pStripe->SetRect({0, h * m_nStripe / m_nStripes, w, h * (m_nStripe + 1) / m_nStripes});
}

platform::RECT CCaptureCell::StripeInImage() const {
  const platform::RECT& s = m_pStripe->GetRect();
  const platform::RECT& c = GetRect();
  return {c.left + s.left, c.top + s.top, c.left + s.right, c.top + s.bottom};
}

void CCaptureCell::NextStripe() {
  m_nStripe = (m_nStripe + 1) % m_nStripes;
  SetStripe();
}

}  // namespace airhop
