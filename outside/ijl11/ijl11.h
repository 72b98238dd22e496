/* ijl11.so: the JPEG library the engine imports without calling it. The stand-in exports the one
 * version query, so that the file the main program requires exists and answers what it is. */
#ifndef AIRHOP_OUTSIDE_IJL11_H_
#define AIRHOP_OUTSIDE_IJL11_H_

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  int major;
  int minor;
  int build;
  const char* Name;
  const char* Version;
  const char* InternalName;
  const char* BuildDate;
  const char* CallConv;
} IJLibVersion;

const IJLibVersion* ijlGetLibVersion(void);

#ifdef __cplusplus
}
#endif

#endif
