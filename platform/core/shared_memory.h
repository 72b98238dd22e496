// Named shared memory in place of Windows' named file mappings.
//
// An object is a file in the caller's own folder run/airhop/shm/<uid> (0700), created 0600 and
// mapped shared. Windows keeps a mapping alive while any process holds it and creates it afresh, zero
// filled, once the last holder is gone; every holder here keeps a shared flock on the file, so an
// opener that finds no other holder knows the object is new (or left by a crash) and zero fills it.
// An existing object of another size is an error, never a short mapping.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

namespace airhop::platform {

class SharedMemory {
 public:
  enum class Mode {
    kCreateOrOpen,  // CreateFileMapping: the object exists afterwards
    kOpenExisting,  // OpenFileMapping: fails when no live process holds the object
  };

  SharedMemory() = default;
  ~SharedMemory();
  SharedMemory(SharedMemory&& other) noexcept;
  SharedMemory& operator=(SharedMemory&& other) noexcept;
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;

  // Maps the object `name` of exactly `size` bytes. Errors: invalid_argument for a name that cannot be
  // an object name or a size of 0, file_exists for an existing object of another size,
  // no_such_file_or_directory for kOpenExisting without a live object, permission_denied when the
  // user's folder or the object is not the caller's own, or the errno of the failing call. On error
  // the object stays closed.
  std::error_code Open(std::string_view name, std::size_t size, Mode mode = Mode::kCreateOrOpen);
  void Close();

  bool is_open() const { return data_ != nullptr; }
  // True when Open made the object (it was zero filled); false when it joined a live one.
  bool created() const { return created_; }
  std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  int fd_ = -1;
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  bool created_ = false;
};

}  // namespace airhop::platform
