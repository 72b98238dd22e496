// The zlib library bound at run time, as the engine binds it: the library is loaded at each connect
// and freed at each disconnect, and the engine does not connect without it.
//
// The system library is loaded by its soname ("libz.so.1"), never from a search path we do not
// control. Only the five deflate entry points are bound; each wrapper answers Z_STREAM_ERROR (-2)
// without calling when the library or its entry point is missing. deflateInit2_ is given the version
// text and stream-record size of the zlib headers we build against, which the loaded library checks.
#pragma once

#include <zlib.h>

namespace airhop {

class CZlibLoader {
 public:
  static constexpr const char* kLibraryName = "libz.so.1";

  CZlibLoader() = default;
  ~CZlibLoader();
  CZlibLoader(const CZlibLoader&) = delete;
  CZlibLoader& operator=(const CZlibLoader&) = delete;

  // Loads `library` (a soname or an absolute path) and binds deflate, deflateEnd, deflateParams,
  // deflateInit2_ and deflateReset. 1 only when the library and all five were found; otherwise 0
  // (the library may stay loaded until FreeLib).
  int Load(const char* library = kLibraryName);
  // Clears the entry points and unloads the library: 1 when one was unloaded, else 0.
  int FreeLib();
  bool IsLoaded() const { return module_ != nullptr; }

  int deflate(z_stream* stream, int flush);
  int deflateEnd(z_stream* stream);
  int deflateParams(z_stream* stream, int level, int strategy);
  int deflateInit2_(z_stream* stream, int level, int method, int windowBits, int memLevel, int strategy);
  int deflateReset(z_stream* stream);

 private:
  using DeflateFn = int (*)(z_stream*, int);
  using DeflateEndFn = int (*)(z_stream*);
  using DeflateParamsFn = int (*)(z_stream*, int, int);
  using DeflateInit2Fn = int (*)(z_stream*, int, int, int, int, int, const char*, int);
  using DeflateResetFn = int (*)(z_stream*);

  void* module_ = nullptr;
  DeflateFn pDeflate_ = nullptr;
  DeflateEndFn pDeflateEnd_ = nullptr;
  DeflateParamsFn pDeflateParams_ = nullptr;
  DeflateInit2Fn pDeflateInit2_ = nullptr;
  DeflateResetFn pDeflateReset_ = nullptr;
};

// The one binding of the engine.
extern CZlibLoader gZlibLib;

}  // namespace airhop
