/* A zlib look-alike whose deflate consumes its input and then fails, as a real deflate may on a
 * memory error: the encoder must treat its stream as out of step with the projector's. */
#include <zlib.h>

#define EXPORT __attribute__((visibility("default")))

EXPORT int deflateInit2_(z_streamp s, int level, int method, int bits, int mem, int strategy,
                         const char* version, int size) {
  (void)level, (void)method, (void)bits, (void)mem, (void)strategy, (void)version, (void)size;
  s->total_in = 0;
  s->total_out = 0;
  return Z_OK;
}
EXPORT int deflate(z_streamp s, int flush) {
  (void)flush;
  s->next_in += s->avail_in;
  s->total_in += s->avail_in;
  s->avail_in = 0;
  return Z_STREAM_ERROR;
}
EXPORT int deflateEnd(z_streamp s) { (void)s; return Z_OK; }
EXPORT int deflateParams(z_streamp s, int level, int strategy) { (void)s, (void)level, (void)strategy; return Z_OK; }
EXPORT int deflateReset(z_streamp s) { (void)s; return Z_OK; }
