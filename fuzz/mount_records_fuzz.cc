// The records of mounted workspaces and their redirects, read as JSON.
#include "cli/internal/workspace/metadata.h"
#include "cli/mountd/records.h"
#include "fuzz/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  nlohmann::json j;
  if (!vn::workspace::ReadJSONBytes(vn::fuzz::Bytes(data, size), &j)) return 0;
  if (auto r = vn::mountd::RecordFromJSON(j)) (void)vn::mountd::RecordJSON(*r);
  (void)vn::mountd::RedirectJSON(vn::mountd::RedirectFromJSON(j));
  return 0;
}
