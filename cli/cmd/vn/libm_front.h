// vn's own round, fegetround and fesetround (see libm_front.c), under names
// of their own so that the tests can hold them against the C library's.
#ifndef VN_CLI_CMD_VN_LIBM_FRONT_H_
#define VN_CLI_CMD_VN_LIBM_FRONT_H_

#ifdef __cplusplus
extern "C" {
#endif

double vn_libm_round(double x);
int vn_libm_fegetround(void);
int vn_libm_fesetround(int mode);

#ifdef __cplusplus
}
#endif

#endif  // VN_CLI_CMD_VN_LIBM_FRONT_H_
