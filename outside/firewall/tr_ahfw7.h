/* TR_AHFW7.so: the program's firewall rule and the profiles' block-all switches, in the firewall
 * model. Profiles: domain, private and public; "other" means domain and public.
 *
 * IsFirewall (program path, UTF-8; five out values): 1 when an enabled profile would block the
 *   program (its block-all switch is on, or no enabled rule for the path covers it), 0 when none
 *   would, -1 for a bad argument or an unreadable model. Out values: 1 rule covers domain, 2 private
 *   blocks all, 3 rule covers private, 4 domain or public blocks all, 5 rule covers public (1 or 0).
 * SetFirewall (rule name, program path, UTF-16; five out values, which the caller zeroes): switches
 *   block-all off on every enabled profile that had it on and adds or enables the program's rule on
 *   all profiles. 0 on success, -1 bad argument, -4 model error. Out values: 2 private's block-all
 *   was switched off, 4 domain's or public's was; 1, 3 and 5 the program was allowed on domain,
 *   private or public already before (so 0 there means the rule was added or enabled).
 * RecoveryFirewall (private, other; 0 or 1 each): switches block-all back on for the profiles whose
 *   switch SetFirewall turned off, private and/or other.
 * DeleteFirewall (program path, UTF-16): removes every rule for the path. */
#ifndef AIRHOP_OUTSIDE_FIREWALL_TR_AHFW7_H_
#define AIRHOP_OUTSIDE_FIREWALL_TR_AHFW7_H_

#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define TRFW_EXPORT __attribute__((visibility("default")))

TRFW_EXPORT int IsFirewall(const char* programPath, int32_t* out1, int32_t* out2, int32_t* out3, int32_t* out4,
                           int32_t* out5);
TRFW_EXPORT int SetFirewall(const char16_t* ruleName, const char16_t* programPath, int32_t* out1, int32_t* out2,
                            int32_t* out3, int32_t* out4, int32_t* out5);
TRFW_EXPORT void RecoveryFirewall(int privateProfile, int otherProfiles);
TRFW_EXPORT void DeleteFirewall(const char16_t* programPath);

typedef int (*PFN_IsFirewall)(const char*, int32_t*, int32_t*, int32_t*, int32_t*, int32_t*);
typedef int (*PFN_SetFirewall)(const char16_t*, const char16_t*, int32_t*, int32_t*, int32_t*, int32_t*, int32_t*);
typedef void (*PFN_RecoveryFirewall)(int, int);
typedef void (*PFN_DeleteFirewall)(const char16_t*);

#ifdef __cplusplus
}
#endif

#endif  // AIRHOP_OUTSIDE_FIREWALL_TR_AHFW7_H_
