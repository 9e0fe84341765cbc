// Glob patterns: the first part is the pattern, the second a path to match.
#include "core/glob/glob.h"
#include "fuzz/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parts = vn::fuzz::Parts(vn::fuzz::Bytes(data, size), 2);
  auto p = vn::glob::Pattern::Compile(parts[0]);
  if (p.has_value() != vn::glob::ValidPattern(parts[0])) __builtin_trap();
  if (p) (void)p->Match(parts[1]);
  return 0;
}
