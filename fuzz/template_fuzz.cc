// Output templates: parsed, then run over a record with every kind of value.
#include "core/tmpl/template.h"
#include "fuzz/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const vn::tmpl::Json kData = vn::tmpl::Json::parse(R"({
    "name": "vn", "count": 3, "size": 1e6, "items": ["a", "b"],
    "m": {"z": 1, "a": [1, {"x": null}]}, "flag": false, "nil": null})");
  auto t = vn::tmpl::Template::Parse("fuzz", vn::fuzz::Bytes(data, size));
  if (!t) return 0;
  std::string out;
  (void)t->Execute(kData, out);
  return 0;
}
