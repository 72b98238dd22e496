// The engine's binding of the image codec library Vok, loaded by file name from the engine's own
// folder: the four entry points, bound all or none.
#pragma once

#include <filesystem>

namespace airhop {

class CVokLoader {
 public:
  using EncFn = int (*)(int, int, const unsigned char*, unsigned char*, int, int);
  using DecFn = int (*)(const unsigned char*, int, unsigned char*, int);
  using InfoFn = int (*)(const unsigned char*, int, int*, int*, int*);
  using VersionFn = int (*)(void);
  static constexpr const char* kLibraryName = "Vok.so";

  CVokLoader() = default;
  ~CVokLoader();
  CVokLoader(const CVokLoader&) = delete;
  CVokLoader& operator=(const CVokLoader&) = delete;

  // True when the library and all four functions were found.
  bool Load(const std::filesystem::path& folder);
  void Free();
  EncFn VokvEnc() const { return enc_; }

 private:
  void* module_ = nullptr;
  EncFn enc_ = nullptr;
  DecFn dec_ = nullptr;
  InfoFn info_ = nullptr;
  VersionFn version_ = nullptr;
};

}  // namespace airhop
