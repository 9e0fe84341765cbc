// The writer pair through which a check's tree is written into its private
// workspace: every directory and file stays inside the destination and no
// write passes through a symbolic link. The runner command lends the
// workspace's confined writers; the daemon has defaults of its own.
#ifndef VN_CLI_INTERNAL_RUNNERD_CHECK_TREE_WRITER_H_
#define VN_CLI_INTERNAL_RUNNERD_CHECK_TREE_WRITER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/base/error.h"

namespace vn::runnerd {

struct WrittenFile {
  std::string path;
  int64_t bytes = 0;
};

struct CheckTreeWriter {
  // Makes the directory rel (the root is ".") exist below dest; gives its
  // local path.
  std::function<Result<std::string>(const std::string& dest,
                                    std::string_view rel)>
      EnsureDir;
  // Creates or replaces the file rel below dest with the content and the
  // mode's permission bits.
  std::function<Result<WrittenFile>(const std::string& dest,
                                    std::string_view rel, uint32_t mode,
                                    std::string_view content)>
      WriteFile;
  // When set, a writer bound to dest, a folder made empty for the one tree
  // written into it: it may keep dest open across the writes and make each
  // file at its own name, since nothing stands at a path until it writes
  // there.
  std::function<Result<std::shared_ptr<const CheckTreeWriter>>(
      const std::string& dest)>
      ForFreshRoot;
};

}  // namespace vn::runnerd

#endif  // VN_CLI_INTERNAL_RUNNERD_CHECK_TREE_WRITER_H_
