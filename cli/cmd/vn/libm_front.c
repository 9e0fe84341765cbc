// The five functions of the C library's maths library that vn calls, as the
// static x86-64 builds link them (cli/cmd/vn/CMakeLists.txt), so that vn does
// not need libm.so.6 at start-up: mapping it, relocating it and binding
// through it were about a twentieth of a "vn --help" (ten page faults of its
// ~150, and the loader's work on one more object).
//
// - round, fegetround and fesetround are small enough to be defined here,
//   from the IEEE 754 double format and the x86-64 control registers.
//   (fegetround and fesetround come from libstdc++'s floating-point
//   conversions; round from the runner's host line.)
// - exp and log (the Go printer's number formatting and jemalloc's unused
//   profiler) are those of libm.so.6, opened the first time either is called.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cli/cmd/vn/libm_front.h"

double vn_libm_round(double x) {
  uint64_t bits;
  memcpy(&bits, &x, sizeof bits);
  const int exponent = (int)((bits >> 52) & 0x7ff) - 0x3ff;
  if (exponent < 0) {
    // |x| < 1: a signed zero, or a signed one from one half up.
    bits &= UINT64_C(0x8000000000000000);
    if (exponent == -1) bits |= UINT64_C(0x3ff0000000000000);
  } else if (exponent < 52) {
    const uint64_t fraction = UINT64_C(0x000fffffffffffff) >> exponent;
    if ((bits & fraction) == 0) return x;  // already whole
    // Half a unit added to the magnitude, then the fraction cut off: halves
    // go away from zero. A carry into the exponent is the next power of two.
    bits += UINT64_C(0x0008000000000000) >> exponent;
    bits &= ~fraction;
  } else {
    if (exponent == 0x400) return x + x;  // infinity, or a NaN made quiet
    return x;                              // 2^52 and up: whole
  }
  memcpy(&x, &bits, sizeof x);
  return x;
}

// The rounding-direction bits: bits 10-11 of the x87 control word, where
// the C library's <fenv.h> values (0, 0x400, 0x800, 0xc00) are taken from,
// and bits 13-14 of MXCSR for the SSE unit, which are kept equal.
enum { kRoundingBits = 0xc00 };

int vn_libm_fegetround(void) {
  unsigned short control;
  __asm__ volatile("fnstcw %0" : "=m"(control));
  return control & kRoundingBits;
}

int vn_libm_fesetround(int mode) {
  if ((mode & ~kRoundingBits) != 0) return 1;
  unsigned short control;
  __asm__ volatile("fnstcw %0" : "=m"(control));
  control = (unsigned short)((control & ~kRoundingBits) | mode);
  __asm__ volatile("fldcw %0" : : "m"(control));
  unsigned int csr;
  __asm__ volatile("stmxcsr %0" : "=m"(csr));
  csr = (csr & ~0x6000u) | ((unsigned int)mode << 3);
  __asm__ volatile("ldmxcsr %0" : : "m"(csr));
  return 0;
}

#if defined(VN_LIBM_FRONT)

typedef double (*MathFunction)(double);

// exp or log of libm.so.6, in the version vn was linked against. A program
// that finds no libm (it ships with the C library) cannot go on.
static MathFunction Open(const char* name) {
  void* lib = dlopen("libm.so.6", RTLD_NOW | RTLD_LOCAL);
  void* fn = lib != NULL ? dlvsym(lib, name, "GLIBC_2.29") : NULL;
  if (fn == NULL) {
    fprintf(stderr, "vn: cannot load %s from libm.so.6: %s\n", name, dlerror());
    abort();
  }
  return (MathFunction)fn;
}

static MathFunction Loaded(MathFunction* slot, const char* name) {
  MathFunction fn = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
  if (fn == NULL) {
    // Two threads may both open it: dlopen counts the references, and both
    // find the same function.
    fn = Open(name);
    __atomic_store_n(slot, fn, __ATOMIC_RELEASE);
  }
  return fn;
}

static MathFunction exp_fn, log_fn;

double exp(double x) { return Loaded(&exp_fn, "exp")(x); }
double log(double x) { return Loaded(&log_fn, "log")(x); }
double round(double x) { return vn_libm_round(x); }
int fegetround(void) { return vn_libm_fegetround(); }
int fesetround(int mode) { return vn_libm_fesetround(mode); }

#endif  // VN_LIBM_FRONT
