// The agentconfig reader of a .vornwell folder.
#include "contracts/agentconfig/agentconfig.h"
#include "fuzz/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)vn::agentconfig::Parse("/acme/app/", vn::fuzz::Bytes(data, size));
  return 0;
}
