// automations.yaml, each automation body in it, and a standalone template.
#include "contracts/automations/automations.h"
#include "fuzz/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in = vn::fuzz::Bytes(data, size);
  (void)vn::automations::ParsePartial(in);
  (void)vn::automations::ParseTemplate(in);
  return 0;
}
