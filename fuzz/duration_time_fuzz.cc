// Durations and RFC 3339 times as Go reads them; what parses formats again.
#include "core/encoding/duration.h"
#include "core/encoding/time.h"
#include "fuzz/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in = vn::fuzz::Bytes(data, size);
  if (auto d = vn::encoding::ParseDuration(in)) {
    auto back = vn::encoding::ParseDuration(vn::encoding::FormatDuration(*d));
    if (!back || *back != *d) __builtin_trap();
  }
  if (auto t = vn::encoding::ParseRFC3339(in)) {
    (void)vn::encoding::FormatRFC3339(*t);
    (void)vn::encoding::FormatRFC3339Nano(*t);
  }
  return 0;
}
