/*
 * Binds the five deflate calls from a shared library at run time and holds the engine-wide
 * binding, gZlibLib. Load opens the library and looks up each symbol. Each wrapper checks its
 * pointer and forwards the call. FreeLib clears the pointers before closing the library, and the
 * destructor calls FreeLib.
 */
#include "engine/timing/zlib_loader.h"

#include <dlfcn.h>

namespace airhop {

CZlibLoader gZlibLib;

CZlibLoader::~CZlibLoader() { FreeLib(); }

int CZlibLoader::Load(const char* library) {
  if (!library || !*library) return 0;
  // An already open module is kept, and its symbols are looked up again.
  if (!module_) module_ = dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (!module_) return 0;
  // Every symbol is looked up even after one is missing, so the ones found stay bound while Load
  // still answers 0.
  pDeflate_ = reinterpret_cast<DeflateFn>(dlsym(module_, "deflate"));
  pDeflateEnd_ = reinterpret_cast<DeflateEndFn>(dlsym(module_, "deflateEnd"));
  pDeflateParams_ = reinterpret_cast<DeflateParamsFn>(dlsym(module_, "deflateParams"));
  pDeflateInit2_ = reinterpret_cast<DeflateInit2Fn>(dlsym(module_, "deflateInit2_"));
  pDeflateReset_ = reinterpret_cast<DeflateResetFn>(dlsym(module_, "deflateReset"));
  return (pDeflate_ && pDeflateEnd_ && pDeflateParams_ && pDeflateInit2_ && pDeflateReset_) ? 1 : 0;
}

int CZlibLoader::FreeLib() {
  pDeflate_ = nullptr;
  pDeflateEnd_ = nullptr;
  pDeflateParams_ = nullptr;
  pDeflateInit2_ = nullptr;
  pDeflateReset_ = nullptr;
  if (!module_) return 0;
  // If dlclose fails, the handle is still dropped and 0 is returned.
  const int closed = dlclose(module_) == 0 ? 1 : 0;
  module_ = nullptr;
  return closed;
}

int CZlibLoader::deflate(z_stream* stream, int flush) {
  return pDeflate_ ? pDeflate_(stream, flush) : Z_STREAM_ERROR;
}

int CZlibLoader::deflateEnd(z_stream* stream) { return pDeflateEnd_ ? pDeflateEnd_(stream) : Z_STREAM_ERROR; }

int CZlibLoader::deflateParams(z_stream* stream, int level, int strategy) {
  return pDeflateParams_ ? pDeflateParams_(stream, level, strategy) : Z_STREAM_ERROR;
}

int CZlibLoader::deflateInit2_(z_stream* stream, int level, int method, int windowBits, int memLevel,
                              int strategy) {
  if (!pDeflateInit2_) return Z_STREAM_ERROR;
  return pDeflateInit2_(stream, level, method, windowBits, memLevel, strategy, ZLIB_VERSION,
                       static_cast<int>(sizeof(z_stream)));
}

int CZlibLoader::deflateReset(z_stream* stream) {
  return pDeflateReset_ ? pDeflateReset_(stream) : Z_STREAM_ERROR;
}

}  // namespace airhop
