/* KVP_RVHK.so: the API hook library the engine loads while a projector takes StretchJPEG frames.
 *
 * The hook watches programs that stretch a picture onto the screen (a slide show that scales a
 * slide) and reports each stretch's destination rectangle; the stretched source picture is drawn
 * into the shared mapping "TRRV CAPTURE MAPFILE" (800 x 600 pixels of 32 bits, top-down), which the
 * engine creates before InstallHook. On this system nothing draws through a hookable stretch call,
 * so the stand-in reports what RVHK_ReportStretch hands it (test programs and tools). */
#ifndef AIRHOP_OUTSIDE_RVHK_RVHK_H_
#define AIRHOP_OUTSIDE_RVHK_RVHK_H_

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RvhkRect {
  int left, top, right, bottom;
} RvhkRect;

#define RVHK_MAPFILE_NAME "TRRV CAPTURE MAPFILE"
#define RVHK_IMAGE_WIDTH 800
#define RVHK_IMAGE_HEIGHT 600
#define RVHK_MAPFILE_SIZE 1920000

/* One reported stretch rectangle per call: 1 and *rect, or 0 when none is left. */
typedef int (*GetHookRect_Fn)(RvhkRect* rect);
/* 1 when stretch rectangles are waiting. */
typedef int (*CheckHookRect_Fn)(void);
typedef void (*SuspendHook_Fn)(int suspend);
typedef int (*InstallHook_Fn)(void);
typedef int (*UnInstallHook_Fn)(void);
/* Source and destination of the last stretch: 1 and *rect, or 0 before any. */
typedef int (*GetHookStretchSrcRect_Fn)(RvhkRect* rect);
typedef int (*GetHookStretchDestRect_Fn)(RvhkRect* rect);
typedef void (*SetStretchJpegMode_Fn)(int on);

/* Stand-in only: a stretch as the hook would have seen it (ignored unless installed and not
 * suspended). The picture must already be in the mapping. */
typedef int (*RVHK_ReportStretch_Fn)(const RvhkRect* source, const RvhkRect* destination);

#ifdef __cplusplus
}
#endif

#endif /* AIRHOP_OUTSIDE_RVHK_RVHK_H_ */
