// The owners reader of a .vornwell folder.
#include "contracts/owners/owners.h"
#include "fuzz/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)vn::owners::Parse("/acme/app/", vn::fuzz::Bytes(data, size));
  return 0;
}
