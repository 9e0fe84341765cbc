// The records and steps of the local import: reading a repository with the git
// program (commits, metadata, trees, the changes between consecutive
// commits), turning them into file edits below the mount path, uploading the
// contents of each batch, and the retry rule of every server call.
#ifndef VN_CLI_INTERNAL_CMD_IMPORTCMD_LOCAL_H_
#define VN_CLI_INTERNAL_CMD_IMPORTCMD_LOCAL_H_

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cli/internal/transfer/transfer.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "proto/core/v1/changeset.pb.h"

namespace vn::cmd::importcmd {

namespace v1 = ::vornwell::core::v1;

struct localImportCommitMeta {
  std::string Subject, Body, FullMessage, AuthorName, AuthorEmail, AuthoredAt;
};

struct localImportFile {
  std::string Path;       // account-rooted, below the mount path
  std::string GitPath;    // inside the repository
  std::string GitBlobID;  // 40 hex digits
  uint32_t Mode = 0100644;
};

struct localGitCommitPair {
  int position = 0;
  std::string prevID, commitID;
};

struct pendingLocalCommit {
  std::string gitCommitID;
  int position = 0;
  localImportCommitMeta meta;
  bool isInitial = false;
  std::vector<std::string> deleted, upsertGitPaths;  // git paths, sorted
  std::map<std::string, localImportFile> snapshot;   // by account path
};

struct localImportMountedFile {
  std::string ContentHash;
  uint32_t Mode = 0;
};
using MountedFiles = std::map<std::string, localImportMountedFile>;

struct localImportBlobMeta {
  std::string BlobID, ContentHash;
  int64_t Size = 0;
};
using BlobMap = std::unordered_map<std::string, localImportBlobMeta>;

// How git is run: the environment of the run, for every invocation.
struct GitRunner {
  std::vector<std::string> env;
};

// ---- Reading git ----

// Runs git with input on its standard input and hands its standard output to
// feed as it arrives; the first error of feed kills git and is returned. A
// failure of git itself is "git <what>: <standard error>".
Status localGitStream(const Context& ctx, const GitRunner& git,
                      std::string_view repo, std::vector<std::string> args,
                      std::string input, std::string_view what,
                      const std::function<Status(std::string_view)>& feed);
Result<std::string> localGitOutputBytes(const Context& ctx,
                                        const GitRunner& git,
                                        std::string_view dir,
                                        const std::vector<std::string>& args);
Result<std::vector<std::string>> localGitSelectedCommits(const Context& ctx,
                                                         const GitRunner& git,
                                                         std::string_view repo,
                                                         std::string_view mode,
                                                         int max);
Result<localImportCommitMeta> localGitCommitMetadata(const Context& ctx,
                                                     const GitRunner& git,
                                                     std::string_view repo,
                                                     std::string_view commit);
localImportCommitMeta parseLocalImportCommitMeta(
    std::string_view commit, std::string_view name, std::string_view email,
    std::string_view date, std::string_view subject, std::string_view body);
// The account path a git path takes: always below the mount path. A path
// with "..", ".", an empty or ".vn" segment, an absolute path, or one that is
// not UTF-8 is refused.
Result<std::string> localImportAccountPath(std::string_view mount,
                                           std::string_view git_path);
Result<std::vector<std::string>> parseLocalGitTreeRecords(
    std::string_view out, std::string_view mount,
    std::map<std::string, localImportFile>& snapshot);
Result<std::vector<std::string>> localGitSnapshotMetadata(
    const Context& ctx, const GitRunner& git, std::string_view repo,
    std::string_view commit, std::string_view mount,
    std::map<std::string, localImportFile>& snapshot);
using DeltaCallback = std::function<Status(std::vector<std::string> new_ids,
                                           pendingLocalCommit commit)>;
Status streamLocalGitDeltas(const Context& ctx, const GitRunner& git,
                            std::string_view repo,
                            const std::vector<localGitCommitPair>& pairs,
                            std::string_view mount, const DeltaCallback& cb);
Result<std::vector<v1::FileEdit>> diffInitialLocalSnapshot(
    const MountedFiles& mounted,
    const std::map<std::string, localImportFile>& snapshot,
    const BlobMap& blobs);
Result<std::vector<v1::FileEdit>> buildDeltaLocalEdits(
    std::string_view mount, const std::vector<std::string>& deleted,
    const std::vector<std::string>& upserted,
    const std::map<std::string, localImportFile>& snapshot,
    const BlobMap& blobs);

// ---- Contents and retries ----

using ProgressFunc = std::function<void(const std::string& line)>;

// Runs one server call under the import's retry rule: retryable failures are
// tried again up to retries times, after 2 s doubling to at most 60 s.
Status retryLocalImportCall(const Context& ctx, int retries,
                            const ProgressFunc& progress,
                            std::string_view label,
                            const std::function<Status()>& call);
// Reads the objects with one `git cat-file --batch`; before_add(size) before a
// content is read, add(id, content) after.
Status streamLocalGitBlobs(
    const Context& ctx, const GitRunner& git, std::string_view repo,
    const std::vector<std::string>& ids,
    const std::function<Status(int64_t)>& before_add,
    const std::function<Status(std::string, std::string)>& add);
// Makes sure the server holds the contents of the objects and records each in
// the blob map.
Status uploadLocalImportBlobs(const Context& ctx, const GitRunner& git,
                              std::string_view repo,
                              const std::vector<std::string>& ids,
                              BlobMap& blobs, std::mutex& blobs_mu,
                              const transfer::Manager& m, int retries,
                              const ProgressFunc& progress);

// The largest git object the import reads.
inline constexpr int64_t kMaxGitBlobBytes = 104857600;

// A queue of fixed capacity between two tasks. Push waits for room or for the
// end of the context; Pop waits for an item or for Close.
template <typename T>
class BoundedQueue {
 public:
  explicit BoundedQueue(size_t capacity) : cap_(capacity) {}
  Status Push(const Context& ctx, T item) {
    std::unique_lock lock(mu_);
    while (items_.size() >= cap_ && !closed_) {
      if (ctx.Done()) return ctx.Err();
      cv_.wait_for(lock, std::chrono::milliseconds(50));
    }
    if (ctx.Done()) return ctx.Err();
    items_.push_back(std::move(item));
    cv_.notify_all();
    return Ok();
  }
  std::optional<T> Pop() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !items_.empty() || closed_; });
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    cv_.notify_all();
    return item;
  }
  void Close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }

 private:
  size_t cap_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<T> items_;
  bool closed_ = false;
};

}  // namespace vn::cmd::importcmd

#endif  // VN_CLI_INTERNAL_CMD_IMPORTCMD_LOCAL_H_
