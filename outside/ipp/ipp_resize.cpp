/*
 * Implements the two exported resize calls on pixman; both go through Resize with a channel count
 * of 4 or 3. Resize checks every argument before touching memory, then cuts the output to the
 * scaled region. It wraps the caller's source and destination buffers as pixman images and gives
 * the source an inverse transform, edge padding and the filter SetFilter picks. One SRC composite
 * fills the destination directly, or fills a 4-byte-aligned scratch block whose rows are copied
 * out afterwards.
 */
#include "outside/ipp/ipp.h"

#include <pixman.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#define IPP_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Unreferences the image when its holder goes out of scope, so every early return in Resize
// releases what it created.
struct ImageDeleter {
  void operator()(pixman_image_t* image) const { pixman_image_unref(image); }
};
using Image = std::unique_ptr<pixman_image_t, ImageDeleter>;

// Returns false for an unknown interpolation or when pixman cannot build or accept the filter;
// Resize reports that as ippStsNoMemErr.
bool SetFilter(pixman_image_t* image, int interpolation, double xFactor, double yFactor) {
  switch (interpolation) {
    case IPPI_INTER_NN:
      return pixman_image_set_filter(image, PIXMAN_FILTER_NEAREST, nullptr, 0);
    case IPPI_INTER_LINEAR:
      return pixman_image_set_filter(image, PIXMAN_FILTER_BILINEAR, nullptr, 0);
    case IPPI_INTER_CUBIC:
    case IPPI_INTER_SUPER: {
      const bool super = interpolation == IPPI_INTER_SUPER;
      // A reduction averages over each destination pixel's footprint; an enlargement samples the
      // reconstruction at one point.
      const pixman_kernel_t sampleX = xFactor < 1.0 ? PIXMAN_KERNEL_BOX : PIXMAN_KERNEL_IMPULSE;
      const pixman_kernel_t sampleY = yFactor < 1.0 ? PIXMAN_KERNEL_BOX : PIXMAN_KERNEL_IMPULSE;
      // Super sampling pairs an impulse reconstruction with box sampling, which averages the
      // source over each destination footprint; cubic uses a cubic reconstruction instead.
      const pixman_kernel_t reconstruct = super ? PIXMAN_KERNEL_IMPULSE : PIXMAN_KERNEL_CUBIC;
      int count = 0;
      pixman_fixed_t* params = pixman_filter_create_separable_convolution(
          &count, pixman_double_to_fixed(1.0 / xFactor), pixman_double_to_fixed(1.0 / yFactor), reconstruct,
          reconstruct, sampleX, sampleY, 2, 2);
      if (!params) return false;
      const bool ok = pixman_image_set_filter(image, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, params, count);
      // pixman_image_set_filter keeps its own copy of the parameters, so the array is freed on
      // both outcomes.
      std::free(params);
      return ok;
    }
    default:
      return false;
  }
}

IppStatus Resize(const Ipp8u* src, IppiSize srcSize, int srcStep, IppiRect roi, Ipp8u* dst, int dstStep,
                 IppiSize dstSize, double xFactor, double yFactor, int interpolation, int channels) {
  if (!src || !dst) return ippStsNullPtrErr;
  if (srcSize.width <= 0 || srcSize.height <= 0 || dstSize.width <= 0 || dstSize.height <= 0 ||
      srcSize.width > 32768 || srcSize.height > 32768 || dstSize.width > 32768 || dstSize.height > 32768)
    return ippStsSizeErr;
  if (srcStep < srcSize.width * channels || dstStep < dstSize.width * channels || srcStep % 4 != 0)
    return ippStsStepErr;
  // Written as a negated comparison so that a NaN factor fails too.
  if (!(xFactor > 0.0 && yFactor > 0.0) || xFactor > 1e4 || yFactor > 1e4 || xFactor < 1e-4 || yFactor < 1e-4)
    return ippStsResizeFactorErr;
  if (roi.x < 0 || roi.y < 0 || roi.width <= 0 || roi.height <= 0 || roi.x + roi.width > srcSize.width ||
      roi.y + roi.height > srcSize.height)
    return ippStsRectErr;
  if (interpolation == IPPI_INTER_SUPER && (xFactor > 1.0 || yFactor > 1.0)) return ippStsInterpolationErr;
  if (interpolation != IPPI_INTER_NN && interpolation != IPPI_INTER_LINEAR && interpolation != IPPI_INTER_CUBIC &&
      interpolation != IPPI_INTER_SUPER)
    return ippStsInterpolationErr;

  // Example: a 2-pixel region at factor 2 gives ceil(4 - 1e-9) = 4. The small subtraction keeps a
  // product such as 64 × 0.625 from rounding up to 41 when floating error lands just above 40.
  const int outW = std::min(dstSize.width, static_cast<int>(std::ceil(roi.width * xFactor - 1e-9)));
  const int outH = std::min(dstSize.height, static_cast<int>(std::ceil(roi.height * yFactor - 1e-9)));
  if (outW <= 0 || outH <= 0) return ippStsNoErr;

  const pixman_format_code_t format = channels == 4 ? PIXMAN_a8r8g8b8 : PIXMAN_r8g8b8;
  // pixman uses the caller's pixels in place, which is why srcStep had to be a multiple of 4: a
  // pixman row stride must be.
  Image source(pixman_image_create_bits(format, srcSize.width, srcSize.height,
                                        reinterpret_cast<uint32_t*>(const_cast<Ipp8u*>(src)), srcStep));
  if (!source) return ippStsNoMemErr;
  // The destination is drawn into directly when pixman can address it, else into a scratch block.
  const bool direct = reinterpret_cast<std::uintptr_t>(dst) % 4 == 0 && dstStep % 4 == 0;
  // Rows are rounded up to 4 bytes: 3 pixels of 3 channels take 9 bytes, stored in 12.
  const int scratchStep = (outW * channels + 3) / 4 * 4;
  std::unique_ptr<uint8_t[]> scratch;
  if (!direct) {
    scratch.reset(new (std::nothrow) uint8_t[static_cast<std::size_t>(scratchStep) * outH]);
    if (!scratch) return ippStsNoMemErr;
  }
  // The target is only outW by outH, so pixman never writes past the cut area, even when drawing
  // into dst directly.
  Image target(pixman_image_create_bits(format, outW, outH,
                                        reinterpret_cast<uint32_t*>(direct ? dst : scratch.get()),
                                        direct ? dstStep : scratchStep));
  if (!target) return ippStsNoMemErr;

  pixman_transform_t transform;
  pixman_transform_init_identity(&transform);
  // pixman maps destination coordinates back to the source, with source x = x / xFactor + roi.x.
  // Example: factor 2 and roi.x 2 send destination pixel centre 3.5 to 3.75, inside source pixel
  // 3.
  transform.matrix[0][0] = pixman_double_to_fixed(1.0 / xFactor);
  transform.matrix[0][2] = pixman_int_to_fixed(roi.x);
  transform.matrix[1][1] = pixman_double_to_fixed(1.0 / yFactor);
  transform.matrix[1][2] = pixman_int_to_fixed(roi.y);
  if (!pixman_image_set_transform(source.get(), &transform)) return ippStsNoMemErr;
  // Samples outside the source image take its nearest edge pixel.
  pixman_image_set_repeat(source.get(), PIXMAN_REPEAT_PAD);
  if (!SetFilter(source.get(), interpolation, xFactor, yFactor)) return ippStsNoMemErr;
  pixman_image_composite32(PIXMAN_OP_SRC, source.get(), nullptr, target.get(), 0, 0, 0, 0, 0, 0, outW, outH);

  if (!direct) {
    // Only outW × channels bytes per row are copied, so the caller's bytes past the picture in
    // each row stay as they were.
    for (int y = 0; y < outH; ++y)
      std::memcpy(dst + static_cast<std::size_t>(y) * dstStep, scratch.get() + static_cast<std::size_t>(y) * scratchStep,
                  static_cast<std::size_t>(outW) * channels);
  }
  return ippStsNoErr;
}

}  // namespace

IPP_EXPORT IppStatus ippiResize_8u_C4R(const Ipp8u* pSrc, IppiSize srcSize, int srcStep, IppiRect srcRoi,
                                       Ipp8u* pDst, int dstStep, IppiSize dstRoiSize, double xFactor,
                                       double yFactor, int interpolation) {
  return Resize(pSrc, srcSize, srcStep, srcRoi, pDst, dstStep, dstRoiSize, xFactor, yFactor, interpolation, 4);
}

IPP_EXPORT IppStatus ippiResize_8u_C3R(const Ipp8u* pSrc, IppiSize srcSize, int srcStep, IppiRect srcRoi,
                                       Ipp8u* pDst, int dstStep, IppiSize dstRoiSize, double xFactor,
                                       double yFactor, int interpolation) {
  return Resize(pSrc, srcSize, srcStep, srcRoi, pDst, dstStep, dstRoiSize, xFactor, yFactor, interpolation, 3);
}
