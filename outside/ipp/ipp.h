/* ipp.so: the image resize the engine takes from an outside image library, written on pixman.
 *
 * Two calls, for 4-channel and 3-channel 8-bit pixels. The source region `srcRoi` of the image
 * `pSrc` (srcSize pixels, srcStep bytes per row) is scaled by xFactor and yFactor into dstRoiSize
 * pixels at pDst (dstStep bytes per row). Destination pixel (x, y) takes its value around source
 * point (srcRoi.x + (x + 0.5) / xFactor - 0.5, srcRoi.y + (y + 0.5) / yFactor - 0.5); samples that
 * fall outside the source image repeat its edge pixels. The written area is dstRoiSize, cut to the
 * scaled size of srcRoi (rounded up). Channels are scaled independently, so the byte order of the
 * pixels does not matter.
 *
 * Interpolation: IPPI_INTER_NN (nearest), IPPI_INTER_LINEAR (bilinear), IPPI_INTER_CUBIC (cubic
 * convolution), IPPI_INTER_SUPER (area averaging; reduction only: a factor above 1 fails with
 * ippStsInterpolationErr, and callers then fall back to linear).
 *
 * srcStep must be a multiple of 4 (every row of a DIB is). Results: ippStsNoErr, or a negative
 * status below. Nothing is written on failure.
 */
#ifndef AIRHOP_OUTSIDE_IPP_H_
#define AIRHOP_OUTSIDE_IPP_H_

#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned char Ipp8u;
typedef int IppStatus;

typedef struct {
  int width;
  int height;
} IppiSize;

typedef struct {
  int x;
  int y;
  int width;
  int height;
} IppiRect;

enum {
  IPPI_INTER_NN = 1,
  IPPI_INTER_LINEAR = 2,
  IPPI_INTER_CUBIC = 4,
  IPPI_INTER_SUPER = 8,
};

enum {
  ippStsNoErr = 0,
  ippStsSizeErr = -6,
  ippStsNullPtrErr = -8,
  ippStsNoMemErr = -9,
  ippStsStepErr = -14,
  ippStsInterpolationErr = -22,
  ippStsResizeFactorErr = -23,
  ippStsRectErr = -24,
};

IppStatus ippiResize_8u_C4R(const Ipp8u* pSrc, IppiSize srcSize, int srcStep, IppiRect srcRoi, Ipp8u* pDst,
                            int dstStep, IppiSize dstRoiSize, double xFactor, double yFactor, int interpolation);
IppStatus ippiResize_8u_C3R(const Ipp8u* pSrc, IppiSize srcSize, int srcStep, IppiRect srcRoi, Ipp8u* pDst,
                            int dstStep, IppiSize dstRoiSize, double xFactor, double yFactor, int interpolation);

#ifdef __cplusplus
}
#endif

#endif
