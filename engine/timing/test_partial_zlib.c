/* Exports four of the five deflate entry points a zlib binding needs; deflateReset is missing. */
int deflate(void* stream, int flush) { return -2; }
int deflateEnd(void* stream) { return -2; }
int deflateParams(void* stream, int level, int strategy) { return -2; }
int deflateInit2_(void* stream, int level, int method, int bits, int mem, int strategy, const char* v, int size) {
  return -2;
}
