// A rectangle of pixels as an x range and a y range, and a list of rectangles.
//
// Copies are full copies, name included; constructing from another rectangle with an empty name
// gives a copy named "CPRect".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/geometry/object.h"
#include "common/geometry/range.h"

namespace airhop {

class CPRectList;

class CPRect : public CPObject {
 public:
  // op() modes
  static constexpr int kOpOR = 1;
  static constexpr int kOpAND = 2;

  CPRect();  // (0, 0, 1, 1)
  CPRect(std::int32_t left, std::int32_t top, std::int32_t width, std::int32_t height);
  CPRect(std::int32_t left, std::int32_t top, std::int32_t width, std::int32_t height,
         std::string name);
  explicit CPRect(std::string name);  // (0, 0, 1, 1)
  CPRect(const CPRange& x, const CPRange& y);
  CPRect(const CPRange& x, const CPRange& y, std::string name);
  CPRect(const CPRect& other, std::string name);
  CPRect(const CPRect&) = default;
  CPRect(CPRect&&) = default;
  CPRect& operator=(const CPRect&) = default;
  CPRect& operator=(CPRect&&) = default;

  // A negative width or height gives (0, 0, 1, 1); an empty name gives "CPRect".
  void set(std::int32_t left, std::int32_t top, std::int32_t width, std::int32_t height,
           std::string name);
  // Stores the four values as given.
  void setLTWH(std::int32_t left, std::int32_t top, std::int32_t width, std::int32_t height);
  void setLTRB(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom);

  std::int32_t getLeft() const { return m_x.getPos(); }
  std::int32_t getTop() const { return m_y.getPos(); }
  std::int32_t getRight() const { return m_x.getEndPos(); }
  std::int32_t getBottom() const { return m_y.getEndPos(); }
  std::int32_t getWidth() const { return m_x.getLen(); }
  std::int32_t getHeight() const { return m_y.getLen(); }
  const CPRange& getXRange() const { return m_x; }
  const CPRange& getYRange() const { return m_y; }

  void setLeft(std::int32_t left) { m_x.setPos(left); }
  void setTop(std::int32_t top) { m_y.setPos(top); }
  void setWidth(std::int32_t width) { m_x.setLen(width); }
  void setHeight(std::int32_t height) { m_y.setLen(height); }
  void setRight(std::int32_t right);    // width := right - left
  void setBottom(std::int32_t bottom);  // height := bottom - top
  void setXRange(const CPRange& x) { m_x = x; }
  void setYRange(const CPRange& y) { m_y = y; }

  // Product of the x and y overlap lengths, in 64 bits.
  std::int64_t getOverlapArea(const CPRect& other) const;
  bool isOverlap(const CPRect& other) const { return getOverlapArea(other) > 0; }
  bool isSeparate(const CPRect& other) const { return !isOverlap(other); }
  bool contains(const CPRect& other) const {
    return m_x.contains(other.m_x) && m_y.contains(other.m_y);
  }
  bool equals(const CPRect& other) const { return m_x.equals(other.m_x) && m_y.equals(other.m_y); }

  // "rects_opResult": the cells of the grid made by both rectangles' edges that this or the other
  // rectangle contains (kOpOR) or that both contain (kOpAND), column by column, top to bottom.
  CPRectList op(const CPRect& other, int mode) const;
  CPRectList opOR(const CPRect& other) const;
  CPRectList opAND(const CPRect& other) const;

  // "(%04d,%04d)-(%04d,%04d)[%04dx%04d]": left, top, right, bottom, width, height
  std::string toString() const override;

 private:
  CPRange m_x;
  CPRange m_y;
};

class CPRectList : public CPObject {
 public:
  CPRectList() : CPObject("CPRectList") {}
  explicit CPRectList(std::string name) : CPObject(std::move(name)) {}

  void add(const CPRect& rect) { m_rects.push_back(rect); }
  void removeAll() { m_rects.clear(); }
  std::size_t getCount() const { return m_rects.size(); }
  bool isEmpty() const { return m_rects.empty(); }
  const CPRect& get(std::size_t index) const { return m_rects.at(index); }
  const CPRect& operator[](std::size_t index) const { return m_rects[index]; }
  std::vector<CPRect>::const_iterator begin() const { return m_rects.begin(); }
  std::vector<CPRect>::const_iterator end() const { return m_rects.end(); }

  // "{ " then each rectangle's text followed by ", ", then "}".
  std::string toString() const override;

 private:
  std::vector<CPRect> m_rects;
};

}  // namespace airhop
