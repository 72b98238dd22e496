/*
 * Wipes and frees a fixed block. A moved-from buffer is left with a null block and zero sizes, so
 * its later Release or destructor has nothing to wipe.
 */
#include "platform/core/wiped_buffer.h"

#include <string.h>

#include <utility>

namespace airhop::platform {

void WipeMemory(void* data, std::size_t size) {
  if (data != nullptr) ::explicit_bzero(data, size);
}

WipedBuffer::WipedBuffer(std::size_t capacity)
    : bytes_(std::make_unique<std::uint8_t[]>(capacity)), capacity_(capacity) {}

WipedBuffer::WipedBuffer(WipedBuffer&& other) noexcept
    : bytes_(std::move(other.bytes_)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

WipedBuffer& WipedBuffer::operator=(WipedBuffer&& other) noexcept {
  if (this != &other) {
    // The block this buffer already holds is wiped before the other's block replaces it.
    Release();
    bytes_ = std::move(other.bytes_);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

void WipedBuffer::Release() {
  // The whole capacity is wiped, not only the size in use, because resize can shrink size while
  // the bytes past it remain.
  WipeMemory(bytes_.get(), capacity_);
  bytes_.reset();
  size_ = capacity_ = 0;
}

}  // namespace airhop::platform
