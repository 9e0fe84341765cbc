// The journal of an interrupted sync, .vn/sync-journal.json, as a later sync
// reads it back before finishing that run.
#include "cli/internal/cmd/workspace/sync_internal.h"
#include "fuzz/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)vn::cmd::workspacecmd::DecodeSyncJournal(vn::fuzz::Bytes(data, size),
                                                 "sync-journal.json");
  return 0;
}
