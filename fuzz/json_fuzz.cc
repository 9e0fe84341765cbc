// The JSON reader and our writer: whatever parses is written in every form and
// read back.
#include "core/encoding/gofmt.h"
#include "core/encoding/json.h"
#include "fuzz/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto v = vn::encoding::ParseJSON(vn::fuzz::Bytes(data, size));
  if (!v) return 0;
  std::string compact = vn::encoding::MarshalJSON(*v);
  (void)vn::encoding::MarshalIndentJSON(*v, false);
  vn::encoding::JsonOptions sorted;
  sorted.sort_keys = true;
  (void)vn::encoding::EncodeJSON(*v, sorted);
  (void)vn::encoding::FormatValue(*v);
  (void)vn::encoding::ToGenericJSON(*v);
  if (!vn::encoding::ParseJSON(compact)) __builtin_trap();
  return 0;
}
