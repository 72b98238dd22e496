// Memory for a secret (a configured key): a block of fixed capacity that never grows, so that no
// copy of its bytes is left behind in freed memory, and that is wiped before it is freed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace airhop::platform {

// Overwrites `size` bytes at `data` with zeros in a way the compiler keeps.
void WipeMemory(void* data, std::size_t size);

class WipedBuffer {
 public:
  WipedBuffer() = default;
  explicit WipedBuffer(std::size_t capacity);
  ~WipedBuffer() { Release(); }
  WipedBuffer(WipedBuffer&& other) noexcept;
  WipedBuffer& operator=(WipedBuffer&& other) noexcept;
  WipedBuffer(const WipedBuffer&) = delete;
  WipedBuffer& operator=(const WipedBuffer&) = delete;

  std::uint8_t* data() { return bytes_.get(); }
  const std::uint8_t* data() const { return bytes_.get(); }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  // Sets the count of bytes in use; at most the capacity.
  void resize(std::size_t size) { size_ = size < capacity_ ? size : capacity_; }
  std::string_view view() const { return {reinterpret_cast<const char*>(bytes_.get()), size_}; }
  // Wipes and frees the block.
  void Release();

 private:
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace airhop::platform
