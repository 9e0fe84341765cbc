// Moving file contents between the server and the object cache. Fetches read
// many paths of one commit per ReadFiles call (gzip-compressed, at most 256
// files and about 4 MiB a batch, several batches in flight), stream contents
// above 4 MiB and hash-only targets with ReadBlobStream, and fall back to
// single reads when a batch is refused; every content read for a known hash is
// checked against it. Uploads ask which contents the server holds, send the
// missing ones in batches of up to 1000 blobs or 16 MiB, stream larger ones in
// 1 MiB chunks, and write the blob ids into the file edits.
#ifndef VN_CLI_INTERNAL_TRANSFER_TRANSFER_H_
#define VN_CLI_INTERNAL_TRANSFER_TRANSFER_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "client/cache/object_cache.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "core/diffutil/diff.h"
#include "proto/core/v1/blob.vnrpc.h"
#include "proto/core/v1/changeset.pb.h"
#include "proto/core/v1/repository.vnrpc.h"

namespace vn::transfer {

namespace v1 = ::vornwell::core::v1;

// Contents of at most this many bytes travel whole in one message.
inline constexpr int64_t kMaxWholeMessage = 4 << 20;
// Larger contents are streamed in chunks of this size.
inline constexpr int64_t kStreamChunk = 1 << 20;

// A counter of transfer progress. Add may be called from several threads.
class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  virtual void Add(int64_t n) = 0;
  virtual void Finish() = 0;
};

// Makes a sink for one transfer ("uploading", "files", total). The runner sets
// one at start, before any transfer runs; it may give nullptr.
using ProgressFactory = std::function<std::unique_ptr<ProgressSink>(
    const Context& ctx, std::string_view verb, std::string_view noun,
    int64_t total)>;
void SetProgressFactory(ProgressFactory factory);
// A sink from the factory, or one that does nothing when there is no factory
// or it gives none.
std::unique_ptr<ProgressSink> StartProgress(const Context& ctx,
                                            std::string_view verb,
                                            std::string_view noun,
                                            int64_t total);

// One file to fetch.
struct RemoteReadTarget {
  std::string path;          // may be empty for a target known by hash only
  std::string content_hash;  // the expected raw content hash; may be empty
  int64_t size = 0;          // expected size; 0 or less: unknown
};

struct FetchRequest {
  std::string commit_id;
  std::string root_tree_id;  // sent alongside
  std::vector<RemoteReadTarget> targets;
  // Fetch every target without looking at the cache first.
  bool skip_existing_check = false;
  // Re-hash a cached object before trusting it.
  bool verify_existing_hashes = false;
  // Batch reads in flight; 0 or less means 4.
  int workers = 0;
};

struct FetchResult {
  // Contents of targets without a hash, by path (callers cannot find them in
  // the cache).
  std::unordered_map<std::string, std::string> unhashed_data;
  int fetched_files = 0;
  int64_t fetched_bytes = 0;
};

// How one content is read for an upload, keyed by its content hash.
struct BlobUploadSource {
  int64_t size = 0;
  std::function<Result<std::string>()> read_bytes;
  struct Opened {
    std::unique_ptr<cache::Reader> reader;
    int64_t size = 0;  // the size as the source has it now
  };
  // May be empty; streams large contents without reading them whole.
  std::function<Result<Opened>()> open_reader;
};
using BlobUploadSources = std::unordered_map<std::string, BlobUploadSource>;

struct LocalFileRef {
  std::string content_hash;
  std::string local_path;
  int64_t size = 0;
};

// A working-tree file, looked up by the edit's path.
struct WorkingFileRef {
  std::string abs_path;
  uint32_t mode = 0;  // with the file-type bits
};
using WorkingFiles = std::unordered_map<std::string, WorkingFileRef>;

// What an upload did.
struct UploadStats {
  int64_t needed = 0;          // distinct content hashes that needed a blob
  int64_t already_held = 0;    // of those, held by the server already
  int64_t uploaded = 0;        // blobs uploaded
  int64_t uploaded_bytes = 0;  // the sizes the server reported
  int workers = 0;             // upload workers used; 0 when none
  std::chrono::nanoseconds status_time{0};
  std::chrono::nanoseconds upload_time{0};
};

// The clients and cache a transfer works with; any may be absent. Uploads use
// blob, slice_ref and cache only.
struct Manager {
  const v1::RepositoryServiceClient* repo = nullptr;
  const v1::BlobServiceClient* blob = nullptr;
  const v1::SliceRef* slice_ref = nullptr;  // sent with every request
  cache::ObjectCache* cache = nullptr;

  // Fetches the targets that are not cached. On failure *result keeps the
  // counts reached; objects stored stay in the cache.
  Status FetchFilesToCache(const Context& ctx, const FetchRequest& req,
                           FetchResult* result) const;
  // One file, by blob stream when the hash is known, else by path; nullopt
  // when the server has no such file.
  Result<std::optional<std::string>> FetchSingleTarget(
      const Context& ctx, std::string_view commit_id,
      std::string_view root_tree_id, std::string_view path,
      std::string_view content_hash) const;
  // Uploads the contents the edits need and sets their blob ids, all of them
  // only once every upload succeeded. sources and working may be null;
  // workers below 1 means twice the processors, clamped to 4..16.
  Status AttachAndUploadBlobs(const Context& ctx,
                              const std::vector<v1::FileEdit*>& edits,
                              const BlobUploadSources* sources,
                              const WorkingFiles* working, int workers,
                              UploadStats* stats) const;

 private:
  Status FetchBatch(const Context& ctx, const FetchRequest& req,
                    const std::vector<const RemoteReadTarget*>& batch,
                    std::mutex& mu, FetchResult* result) const;
  // Gives the bytes stored, or nullopt when nothing was found.
  Result<std::optional<int64_t>> StreamTargetToCache(
      const Context& ctx, const FetchRequest& req,
      const RemoteReadTarget& t) const;
  Result<v1::UploadBlobResponse> UploadFromSource(
      const Context& ctx, std::string_view hash,
      const BlobUploadSource& source) const;
  Result<v1::UploadBlobResponse> UploadCachedBlob(const Context& ctx,
                                                  std::string_view hash) const;
};

// A cached content, re-hashed; nullopt when not cached. An object that no
// longer hashes to its name is damaged: it is removed, so that the next fetch
// stores it again, and the read fails.
Result<std::optional<std::string>> ReadVerifiedCachedBytes(
    cache::ObjectCache* cache, std::string_view content_hash);
// Stores bytes (when there is a cache) and checks them against the expected
// hash, when one is given: "content hash mismatch for %s: got %s, want %s".
Status PutVerifiedCachedBytes(cache::ObjectCache* cache, std::string_view path,
                              std::string_view expected_hash,
                              std::string_view data);

// Fetches the targets into the cache (verifying cached ones) with 4 batches in
// flight; gives the contents of the targets without hash.
Result<std::unordered_map<std::string, std::string>> PrefetchRemoteFilesToCache(
    const Context& ctx, const v1::RepositoryServiceClient* repo,
    const v1::BlobServiceClient* blob, const v1::SliceRef* slice_ref,
    cache::ObjectCache* cache, std::string_view commit_id,
    const std::vector<RemoteReadTarget>& targets);
Result<std::optional<std::string>> FetchSingleRemoteTarget(
    const Context& ctx, const v1::RepositoryServiceClient* repo,
    const v1::BlobServiceClient* blob, const v1::SliceRef* slice_ref,
    cache::ObjectCache* cache, std::string_view commit_id,
    std::string_view path, std::string_view content_hash);

// Both sides of a commit diff: every path maps to a File (absent when the
// commit does not have it). The kinds, modes and sizes come from a listing
// of each folder that holds a path; the files are read in batches of 256
// paths and 4 MiB of the listed sizes, 4 at a time.
Result<std::unordered_map<std::string, diffutil::File>>
BatchReadCommitDiffFiles(const Context& ctx,
                         const v1::RepositoryServiceClient* repo,
                         const v1::BlobServiceClient* blob,
                         cache::ObjectCache* cache, const v1::Commit* commit,
                         const std::vector<std::string>& paths);

// Both sides of a diff between two commits (either may be absent: no files
// there), each read as BatchReadCommitDiffFiles reads it, the two at once. A
// diff of a few paths starts all of its calls (each side's read and look-up)
// at once.
struct CommitDiffFiles {
  Result<std::unordered_map<std::string, diffutil::File>> old_files;
  Result<std::unordered_map<std::string, diffutil::File>> new_files;
};
CommitDiffFiles BatchReadCommitDiffSides(
    const Context& ctx, const v1::RepositoryServiceClient* repo,
    const v1::BlobServiceClient* blob, cache::ObjectCache* cache,
    const v1::Commit* old_commit, const v1::Commit* new_commit,
    const std::vector<std::string>& paths);

// A byte reader over an open ReadBlobStream.
class BlobStreamReader : public cache::Reader {
 public:
  explicit BlobStreamReader(
      std::unique_ptr<v1::BlobService_ReadBlobStreamClient> stream)
      : stream_(std::move(stream)) {}
  Result<size_t> Read(char* buf, size_t n) override;

 private:
  std::unique_ptr<v1::BlobService_ReadBlobStreamClient> stream_;
  std::string buf_;
  size_t pos_ = 0;
};

// Streams one blob (offset and length 0: the whole of it) to write.
Status WriteBlobStream(const Context& ctx, const v1::BlobServiceClient& blob,
                       const v1::SliceRef* slice_ref,
                       std::string_view content_hash, int64_t offset,
                       int64_t length,
                       const std::function<Status(std::string_view)>& write);
Result<std::string> ReadBlobStreamBytes(const Context& ctx,
                                        const v1::BlobServiceClient& blob,
                                        const v1::SliceRef* slice_ref,
                                        std::string_view content_hash,
                                        int64_t offset, int64_t length);

// AttachAndUploadBlobs with working files and the cache, no other sources.
Status AttachBlobIDsFromFilesWithStats(const Context& ctx,
                                       const v1::BlobServiceClient* blob,
                                       const v1::SliceRef* slice_ref,
                                       cache::ObjectCache* cache,
                                       const std::vector<v1::FileEdit*>& edits,
                                       const WorkingFiles* working, int workers,
                                       UploadStats* stats);
// Twice the logical processors, at least 4 and at most 16.
int DefaultUploadConcurrency();
// The requested number (the default when below 1), at most count.
int BoundedUploadConcurrency(int requested, int count);
// Sources reading local files; the first reference of a hash wins. Each
// checks that what it reads is the content it was planned with (the
// reference's size and hash): a file that changed since it was hashed fails
// the upload with an error naming it, so the server never gets other bytes
// under the planned hash.
BlobUploadSources BlobLocalFileSources(const std::vector<LocalFileRef>& refs);
// Sources of contents held in memory, keyed by their raw content hash; the
// map must outlive the upload.
BlobUploadSources BlobBytesSources(
    const std::unordered_map<std::string, std::string>& contents);
// One blob: whole when at most 4 MiB, else streamed.
Result<v1::UploadBlobResponse> UploadBlobBytes(
    const Context& ctx, const v1::BlobServiceClient& blob,
    const v1::SliceRef* slice_ref, std::string_view content_hash,
    std::string_view data);
// One blob streamed in 1 MiB chunks; a negative size is not sent.
Result<v1::UploadBlobResponse> UploadBlobReader(
    const Context& ctx, const v1::BlobServiceClient& blob,
    const v1::SliceRef* slice_ref, std::string_view content_hash, int64_t size,
    cache::Reader& reader);

}  // namespace vn::transfer

#endif  // VN_CLI_INTERNAL_TRANSFER_TRANSFER_H_
