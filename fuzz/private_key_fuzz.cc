// Private keys in PEM text; a key that parses signs.
#include "contracts/servicetoken/servicetoken.h"
#include "fuzz/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto key = vn::servicetoken::ParsePrivateKey(vn::fuzz::Bytes(data, size));
  if (key) (void)key->Sign("data");
  return 0;
}
