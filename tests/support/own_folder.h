// A fresh folder of this process's own in the temporary folder ("<prefix>-XXXXXX"), removed with
// everything in it when the object goes. Fuzz targets keep one in a static: libFuzzer ends with
// exit(), which runs static destructors, so a run leaves nothing behind (a crash keeps it, beside
// the finding).
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace airhop::testing {

class OwnFolder {
 public:
  explicit OwnFolder(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~OwnFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  OwnFolder(const OwnFolder&) = delete;
  OwnFolder& operator=(const OwnFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace airhop::testing
