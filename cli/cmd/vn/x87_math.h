// Natural logarithm and exponential on the x87 unit, in extended precision
// and rounded once to double: within an ulp or so of the C library's, with
// no library to call. jemalloc's heap profiler uses them (alloc_front.c) for
// its sampling intervals and size estimates, where it would otherwise call
// libm's while the allocator itself is booting or allocating: vn loads libm
// only later, and loading it there would allocate inside the allocator.
#ifndef VN_CLI_CMD_VN_X87_MATH_H_
#define VN_CLI_CMD_VN_X87_MATH_H_

#if defined(__x86_64__)

// ln(x) = ln(2) * log2(x).
static inline double VnX87Log(double x) {
  long double r = x;
  __asm__("fldln2\n\tfxch\n\tfyl2x" : "+t"(r));
  return (double)r;
}

// e^x = 2^t with t = x * log2(e), split into a whole n and a rest f with
// |f| <= 1/2: 2^f from f2xm1, scaled by 2^n.
static inline double VnX87Exp(double x) {
  if (x != x) return x + x;  // NaN
  long double t = (long double)x * 1.442695040888963407359924681001892137L;
  long double n, f, r;
  __asm__("frndint" : "=t"(n) : "0"(t));
  f = t - n;
  __asm__("f2xm1" : "=t"(r) : "0"(f));
  r += 1.0L;
  __asm__("fscale" : "+t"(r) : "u"(n));
  return (double)r;
}

#endif  // __x86_64__

#endif  // VN_CLI_CMD_VN_X87_MATH_H_
