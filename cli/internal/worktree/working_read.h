// The current bytes of a working file and its line count, read beneath the
// checkout's root, or from the object cache when the file is known only by
// its hash or has vanished since the scan.
#ifndef VN_CLI_INTERNAL_WORKTREE_WORKING_READ_H_
#define VN_CLI_INTERNAL_WORKTREE_WORKING_READ_H_

#include <cstdint>
#include <string>

#include "cli/internal/worktree/working_files.h"
#include "client/cache/object_cache.h"
#include "core/base/error.h"
#include "platform/fs.h"

namespace vn::worktree {

// The folder that working files are read beneath, kept open for a caller
// that reads many files of one checkout from one thread: each read then opens
// the file alone, not its root as well. Another root replaces the one kept.
class WorkingRoot {
 public:
  Result<const platform::RootDir*> Open(const std::string& path);

 private:
  platform::RootDir dir_;
};

// The current bytes of a working file: a link's target for links, the object
// cache when the file is known only by its hash or has vanished. The file is
// read beneath root when one is given.
Result<std::string> ReadWorkingFile(cache::ObjectCache* cache,
                                    const WorkingFile& f,
                                    WorkingRoot* root = nullptr);
// The lines of a working file as a whole addition counts them (a last line
// without its newline counted too; none when a NUL byte in its first 8000
// bytes marks it binary), read in pieces rather than held whole.
struct LineCount {
  int64_t lines = 0;
  bool binary = false;
};
Result<LineCount> CountWorkingFileLines(cache::ObjectCache* cache,
                                        const WorkingFile& f,
                                        WorkingRoot* root = nullptr);

}  // namespace vn::worktree

#endif  // VN_CLI_INTERNAL_WORKTREE_WORKING_READ_H_
