// The named base of the geometry classes. The name only serves diagnostics (dump).
#pragma once

#include <ostream>
#include <string>

namespace airhop {

class CPObject {
 public:
  CPObject() : m_name("no name") {}
  explicit CPObject(std::string name) : m_name(std::move(name)) {}
  CPObject(const CPObject&) = default;
  CPObject(CPObject&&) = default;
  CPObject& operator=(const CPObject&) = default;
  CPObject& operator=(CPObject&&) = default;
  virtual ~CPObject() = default;

  const std::string& getName() const { return m_name; }
  void setName(std::string name) { m_name = std::move(name); }

  // "addr=%08x, name=\"%s\"" for the base; derived classes describe their values.
  virtual std::string toString() const;

  // "[<base text>] = { <toString()> }"
  void dump(std::ostream& out) const;
  void dumpln(std::ostream& out) const;

 private:
  std::string m_name;
};

}  // namespace airhop
