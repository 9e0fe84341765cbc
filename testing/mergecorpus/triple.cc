// The seeded choices the corpus's edits draw on.
#include "testing/mergecorpus/triple.h"

#include <algorithm>
#include <random>
#include <utility>

namespace vn::mergecorpus {

size_t Rng::Below(size_t n) {
  if (n == 0) return 0;
  return std::uniform_int_distribution<size_t>(0, n - 1)(gen_);
}

std::pair<size_t, size_t> Rng::TwoBelow(size_t n, bool ordered) {
  size_t a = Below(n);
  size_t b = Below(n - 1);
  if (b >= a) ++b;
  if (ordered && b < a) std::swap(a, b);
  return {a, b};
}

}  // namespace vn::mergecorpus
