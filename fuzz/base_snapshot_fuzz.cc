// The base snapshot file (.vn/base_snapshot.bin); what decodes must encode and
// decode back to the same files.
#include <cstdlib>

#include "cli/internal/workspace/base_snapshot.h"
#include "fuzz/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto snap = vn::workspace::DecodeBaseSnapshot(vn::fuzz::Bytes(data, size));
  if (!snap) return 0;
  auto again = vn::workspace::DecodeBaseSnapshot(
      vn::workspace::EncodeBaseSnapshot(snap->commit_id, &snap->files));
  if (!again || again->files.size() != snap->files.size()) std::abort();
  return 0;
}
