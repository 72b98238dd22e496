// A file system of a few pages that a test can fill: a tmpfs mounted on a folder of the test's own
// (root only), unmounted when the object goes however the test ends.
#pragma once

#include <filesystem>
#include <string>

namespace airhop::testing {

class SmallDisk {
 public:
  // Mounts at `folder` (made when missing) a tmpfs of `bytes`, whole pages.
  explicit SmallDisk(std::filesystem::path folder, std::size_t bytes = 64 * 1024);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  // Empty when mounted, else why not.
  const std::string& error() const { return error_; }
  const std::filesystem::path& folder() const { return folder_; }
  // Takes every byte left with the file "filler" in the disk's top folder; false when it could not.
  bool Fill();
  // Gives the filler's space back.
  void Free();

 private:
  std::filesystem::path folder_;
  std::string error_;
  bool mounted_ = false;
};

}  // namespace airhop::testing
