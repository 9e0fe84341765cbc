// The stat cache file (.vn/stat_cache.bin), with and without a base snapshot to
// resolve its references against.
#include "cli/internal/workspace/stat_cache.h"
#include "fuzz/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const vn::workspace::BaseSnapshotFiles base = {
      {"/acct/a", {.path = "/acct/a", .rel_path = "acct/a",
                   .content_hash = "sha256:00", .mode = 0100644}},
      {"/acct/b", {.path = "/acct/b", .rel_path = "b", .content_hash = "x"}}};
  std::string_view in = vn::fuzz::Bytes(data, size);
  if (auto files = vn::workspace::DecodeStatCache(in, &base)) {
    (void)vn::workspace::DecodeStatCache(
        vn::workspace::EncodeStatCache(*files, &base), &base);
  }
  (void)vn::workspace::DecodeStatCache(in, nullptr);
  return 0;
}
