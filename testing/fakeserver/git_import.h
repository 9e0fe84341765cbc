// Git imports of the test server. An import is named by its source, mount
// path, authoring slice and target ref; it remembers the git commits it made
// (so a repeated begin, batch or streamed request carries on after them and
// never makes a commit twice) and takes test faults: a stream that drops
// after some published commits, a stream that goes silent after "working",
// and a batch that is applied but answered with Unavailable.
#ifndef VN_TESTING_FAKESERVER_GIT_IMPORT_H_
#define VN_TESTING_FAKESERVER_GIT_IMPORT_H_

#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "proto/core/v1/repository.pb.h"
#include "rpc/server_types.h"
#include "testing/fakeserver/state.h"

namespace vn::fakeserver {

struct GitImportRec {
  std::string id;
  std::string mount_path;
  pb::SliceRef slice;
  std::vector<pb::ImportedGitCommit> completed;  // in the order made
  std::map<std::string, size_t> by_git_id;       // index into completed
  std::string final_commit_id;
  bool complete = false;
};

struct GitImportFaults {
  // End the next `drops` streams with Unavailable once this many commits of
  // the stream were published.
  int drop_after_published = 0;
  int drops = 0;
  // Say nothing for this long after the first "working" of the next
  // `silences` streams.
  int silence_ms = 0;
  int silences = 0;
  // Apply the next batches but answer them with Unavailable, as a dropped
  // connection after the server did the work.
  int lost_batch_answers = 0;
};

class GitImports {
 public:
  // Guarded by the state's lock.
  std::map<std::string, GitImportRec> by_id;
  std::map<std::string, std::string> id_by_key;

  // Guarded by mu.
  std::mutex mu;
  GitImportFaults faults;
};

// The import of a key, made when missing (with the model's lock held).
GitImportRec& ImportFor(Model& m, GitImports& g, std::string_view source,
                        std::string_view mount, const pb::SliceRef& slice,
                        std::string_view target_ref);
// The caller, the authoring slice (writable by the caller) and the mount path
// (canonical, inside the slice) of an import request; the canonical mount.
Result<std::string> CheckImportRequest(Model& m, const rpc::ServerContext& ctx,
                                       const pb::SliceRef& slice,
                                       std::string_view mount,
                                       std::string_view target_ref);
// Every file below path in the tree (path included when it is a file).
void WalkFiles(
    const Model& m, std::string_view root_tree, std::string_view path,
    const std::function<void(const std::string&, const TreeItem&)>& fn);

// The server-side import: clones the source with git and imports its history
// below the mount path, reporting each step through send.
using ProgressSend =
    std::function<Status(const pb::ImportGitRepositoryProgress&)>;
Result<pb::ImportGitRepositoryResponse> RunServerImport(
    State& state, GitImports& g, rpc::ServerContext& ctx,
    const pb::ImportGitRepositoryRequest& req, const ProgressSend& send);

// The control operations: "git-import-faults" (the fields of
// GitImportFaults) and "tree" ({"commit", "path"}: every file below the path
// in that commit, with path, mode, kind, size, content_hash and, for links,
// symlink_target). nullopt for any other operation.
std::optional<Result<nlohmann::json>> GitImportControl(
    State& state, GitImports& g, std::string_view op,
    const nlohmann::json& body);

}  // namespace vn::fakeserver

#endif  // VN_TESTING_FAKESERVER_GIT_IMPORT_H_
