// The workspace's base snapshot, read and checked as ReadBaseSnapshot reads it,
// its entries built only when first asked for: a caller that may never need
// them (a scan of a tree without ignore rules and with a stat cache that holds
// its own hashes) pays for reading and checking the file only.
#ifndef VN_CLI_INTERNAL_WORKSPACE_LAZY_BASE_SNAPSHOT_H_
#define VN_CLI_INTERNAL_WORKSPACE_LAZY_BASE_SNAPSHOT_H_

#include <mutex>
#include <string>

#include "cli/internal/workspace/base_snapshot.h"
#include "core/base/error.h"

namespace vn::workspace {

class LazyBaseSnapshot {
 public:
  // Fails where ReadBaseSnapshot fails.
  Status Open(const std::string& root);
  // Takes a snapshot read some other way instead.
  void Assign(BaseSnapshot snap);
  // The snapshot, built on the first call; safe from several threads.
  const BaseSnapshot& Load();
  // Moves the snapshot out, built first if it was not; files() is then empty.
  BaseSnapshot Take();
  // Lets go of the file's bytes when the entries were never built; Load must
  // not be called after.
  void DropUnbuilt() { payload_ = std::string(); }
  // Where Load puts the files: fixed from the start, filled by Load.
  const BaseSnapshotFiles* files() const { return &snap_.files; }

 private:
  std::string payload_;
  std::once_flag once_;
  BaseSnapshot snap_;
};

}  // namespace vn::workspace

#endif  // VN_CLI_INTERNAL_WORKSPACE_LAZY_BASE_SNAPSHOT_H_
