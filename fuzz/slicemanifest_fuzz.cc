// A slice manifest (.vornwell/slices/<slice>.yaml).
#include "contracts/slicemanifest/slicemanifest.h"
#include "fuzz/fuzz.h"

// Parses arbitrary bytes under two fixed names and drops the result, so a rejected manifest is no
// failure.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)vn::slicemanifest::Parse("acme", "web", vn::fuzz::Bytes(data, size));
  return 0;
}
