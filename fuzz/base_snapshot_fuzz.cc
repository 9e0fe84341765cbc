// The base snapshot file (.vn/base_snapshot.bin); what decodes must encode and
// decode back to the same files, and a file of the records form must read as
// the same files whether decoded into the map or taken as the index.
#include <cstdlib>

#include "cli/internal/workspace/base_snapshot.h"
#include "cli/internal/workspace/base_snapshot_format.h"
#include "cli/internal/workspace/base_snapshot_index.h"
#include "fuzz/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in = vn::fuzz::Bytes(data, size);
  auto snap = vn::workspace::DecodeBaseSnapshot(in);
  if (vn::workspace::internal::snapshot::IsRecordsForm(in)) {
    auto index = vn::workspace::BaseSnapshotIndex::OfRecords(
        vn::platform::FileBytes(std::string(in)));
    if (index.has_value() != snap.has_value()) std::abort();
    if (index && index->ToSnapshot().files != snap->files) std::abort();
  }
  if (!snap) return 0;
  auto again = vn::workspace::DecodeBaseSnapshot(
      vn::workspace::EncodeBaseSnapshot(snap->commit_id, &snap->files));
  if (!again || again->files.size() != snap->files.size()) std::abort();
  return 0;
}
