// The JSON records of a workspace's .vn folder and the user configuration.
#include "cli/internal/workspace/metadata.h"
#include "fuzz/fuzz.h"

namespace {
template <typename T>
void Decode(const nlohmann::json& j) {
  T rec;
  if (vn::workspace::FromJson(j, &rec)) (void)vn::workspace::ToJson(rec);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  nlohmann::json j;
  if (!vn::workspace::ReadJSONBytes(vn::fuzz::Bytes(data, size), &j)) return 0;
  Decode<vn::workspace::UserConfig>(j);
  Decode<vn::workspace::Config>(j);
  Decode<vn::workspace::State>(j);
  Decode<vn::workspace::ConflictState>(j);
  return 0;
}
