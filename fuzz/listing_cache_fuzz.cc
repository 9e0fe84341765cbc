// A cached slice listing, binary or JSON.
#include "cli/internal/workspace/listing_cache.h"
#include "fuzz/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)vn::workspace::DecodeListing(vn::fuzz::Bytes(data, size));
  return 0;
}
