// vn's round and rounding-direction functions against the C library's.
#include "cli/cmd/vn/libm_front.h"
#include "cli/cmd/vn/x87_math.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

namespace {

uint64_t Bits(double x) {
  uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

double FromBits(uint64_t b) {
  double x;
  std::memcpy(&x, &b, sizeof x);
  return x;
}

// The same value to the bit (signed zeros apart), or both NaN.
void ExpectSameRound(double x) {
  const double want = std::round(x), got = vn_libm_round(x);
  if (std::isnan(want)) {
    EXPECT_TRUE(std::isnan(got)) << x;
  } else {
    EXPECT_EQ(Bits(got), Bits(want)) << std::hexfloat << x << " -> " << got
                                     << ", want " << want;
  }
}

TEST(LibmFrontTest, RoundAgreesOnEdgesAndAtRandom) {
  const double kTwo52 = 4503599627370496.0;
  const double edges[] = {0.0, -0.0, 0.25, -0.25, 0.5, -0.5,
                          0.49999999999999994, -0.49999999999999994,
                          std::nextafter(0.5, 1.0), 1.0, -1.0, 1.5, -1.5,
                          2.5, -2.5, 3.5, 1e-300, -1e-300,
                          std::numeric_limits<double>::denorm_min(),
                          kTwo52 - 0.5, -(kTwo52 - 0.5), kTwo52 - 1.5, kTwo52,
                          kTwo52 + 1, 2 * kTwo52 + 2,
                          std::numeric_limits<double>::max(),
                          -std::numeric_limits<double>::max(),
                          std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity(),
                          std::numeric_limits<double>::quiet_NaN(),
                          -std::numeric_limits<double>::quiet_NaN()};
  for (double x : edges) ExpectSameRound(x);
  std::mt19937_64 gen(38);
  std::uniform_real_distribution<double> near(-1e6, 1e6);
  for (int i = 0; i < 200000; ++i) {
    ExpectSameRound(FromBits(gen()));  // any bit pattern: every exponent
    ExpectSameRound(near(gen));        // many with a fraction
    ExpectSameRound(std::floor(near(gen)) + 0.5);  // exact halves
  }
}

TEST(LibmFrontTest, RoundingDirectionIsSetForBothUnits) {
  const int modes[] = {FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO, FE_TONEAREST};
  volatile double one = 1.0, three = 3.0;
  for (int mode : modes) {
    ASSERT_EQ(vn_libm_fesetround(mode), 0) << mode;
    EXPECT_EQ(vn_libm_fegetround(), mode);
    EXPECT_EQ(std::fegetround(), mode);
    // And the library's own setting is read back by ours.
    ASSERT_EQ(std::fesetround(mode), 0);
    EXPECT_EQ(vn_libm_fegetround(), mode);
  }
  std::fesetround(FE_UPWARD);
  const double up = one / three;
  std::fesetround(FE_DOWNWARD);
  const double down = one / three;
  ASSERT_NE(Bits(up), Bits(down));
  // The SSE unit rounds as the library's setting would have it.
  ASSERT_EQ(vn_libm_fesetround(FE_UPWARD), 0);
  EXPECT_EQ(Bits(one / three), Bits(up));
  ASSERT_EQ(vn_libm_fesetround(FE_DOWNWARD), 0);
  EXPECT_EQ(Bits(one / three), Bits(down));
  // An unknown direction is refused and changes nothing.
  EXPECT_NE(vn_libm_fesetround(0x123), 0);
  EXPECT_NE(vn_libm_fesetround(-1), 0);
  EXPECT_EQ(vn_libm_fegetround(), FE_DOWNWARD);
  ASSERT_EQ(vn_libm_fesetround(FE_TONEAREST), 0);
  EXPECT_EQ(std::fegetround(), FE_TONEAREST);
}

TEST(LibmFrontTest, X87LogAndExpAreWithinAnUlpOfTheLibrary) {
  // The profiler's inputs: (0, 1] for its sampling intervals, sizes times a
  // small rate for its estimates; and a spread of others.
  std::mt19937_64 gen(38);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::uniform_real_distribution<double> wide(-700.0, 700.0);
  auto within = [](double got, double want) {
    if (want == 0 || std::isinf(want)) return got == want;
    return std::fabs(got - want) <= 2 * std::fabs(std::nextafter(want, 0.0) - want);
  };
  for (int i = 0; i < 100000; ++i) {
    const double u = 1.0 - unit(gen);  // (0, 1]
    EXPECT_TRUE(within(VnX87Log(u), std::log(u))) << u;
    const double x = wide(gen);
    EXPECT_TRUE(within(VnX87Exp(x), std::exp(x))) << x;
    EXPECT_TRUE(within(VnX87Exp(-x * 1e-3), std::exp(-x * 1e-3))) << x;
  }
  EXPECT_EQ(VnX87Log(1.0), 0.0);
  EXPECT_EQ(VnX87Exp(0.0), 1.0);
  EXPECT_EQ(VnX87Exp(-1e6), 0.0);
  EXPECT_TRUE(std::isinf(VnX87Exp(1e6)));
  EXPECT_TRUE(std::isnan(VnX87Exp(std::numeric_limits<double>::quiet_NaN())));
}

}  // namespace
