// What the files of the fs family share beyond the package's public header.
#ifndef VN_CLI_INTERNAL_CMD_FS_INTERNAL_H_
#define VN_CLI_INTERNAL_CMD_FS_INTERNAL_H_

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/clibase/app.h"
#include "cli/internal/cmd/fs/fs.h"

namespace vn::cmd::fs {

// Opens a session, finds the home slice, reads the commit of refs/global/main
// and calls fn; any failure is returned and fn is not called.
using HomeReadFunc = std::function<Status(
    clibase::Session&, const v1::Slice& home, const std::string& commit_id)>;
Status withHomeReadScope(clibase::App& app, const Context& ctx,
                         const HomeReadFunc& fn);

// Opens a session, finds the home slice and calls fn with a Mutator over it.
using HomeMutatorFunc = std::function<Status(clibase::Session&, Mutator&)>;
Status withHomeMutator(clibase::App& app, const Deps& deps, const Context& ctx,
                       const HomeMutatorFunc& fn);

// The commit id of refs/global/main ("" when the ref has no commit yet).
Result<std::string> mainCommitID(const Context& ctx,
                                 const v1::RepositoryServiceClient& repo);

// The commands' bodies.
Status runList(clibase::App& app, const Context& ctx, std::string_view path,
               bool recursive, bool long_format, const clibase::Options& opts);
Status runCat(clibase::App& app, const Context& ctx, std::string_view path,
              const clibase::Options& opts);
Status runUpload(clibase::App& app, const Deps& deps, const Context& ctx,
                 std::string_view local, std::string_view remote,
                 const clibase::Options& opts, const uploadOptions& up);
Status runDiff(clibase::App& app, const Context& ctx, std::string_view local,
               std::string_view remote, const clibase::Options& opts,
               const std::vector<std::string>& exclude);

// The "A", "M" and "D" lines of a classification, coloured when asked.
void writeChangeLines(std::ostream& out, bool color,
                      const std::vector<std::string>& added,
                      const std::vector<std::string>& modified,
                      const std::vector<std::string>& deleted);

}  // namespace vn::cmd::fs

#endif  // VN_CLI_INTERNAL_CMD_FS_INTERNAL_H_
