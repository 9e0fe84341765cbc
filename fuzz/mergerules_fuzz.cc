// The mergerules reader of a .vornwell folder.
#include "contracts/mergerules/mergerules.h"
#include "fuzz/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)vn::mergerules::Parse("/acme/app/", vn::fuzz::Bytes(data, size));
  return 0;
}
