// The contents of a local import: a batch's new git objects are read with one
// `git cat-file --batch`, grouped into chunks (at most 1000 objects and about
// 8 MiB), hashed and checked against what the server holds, and the missing
// ones uploaded by three workers, small ones many to a call and large ones
// streamed. Every server call of the local import runs under one retry rule.
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "cli/internal/cmd/importcmd/importcmd.h"
#include "cli/internal/cmd/importcmd/local.h"
#include "core/encoding/duration.h"
#include "core/encoding/quote.h"
#include "core/objectid/objectid.h"
#include "core/strings/strings.h"
#include "proto/core/v1/blob.vnrpc.h"
#include "rpc/status.h"
#include "rpc/retry.h"

namespace vn::cmd::importcmd {

namespace {

// Moves blob contents from a local git repository to the server and records in the BlobMap what
// each git id became. The calling thread runs git and cuts its output into chunks; a bounded queue
// hands them to worker threads, which hash a chunk, ask which contents the server has, upload the
// rest and then fill the map under its mutex. The first failure in a worker cancels the shared
// context, which makes the workers drop what is still queued. Control returns to the caller after
// the workers have been joined.
constexpr size_t kChunkBlobs = 1000;
constexpr int64_t kChunkBytes = 8 << 20;
// A content of exactly this size still goes into the batch call; one byte more and it is streamed
// on its own.
constexpr int64_t kWholeUploadBytes = 4 << 20;
constexpr int kUploadWorkers = 3;
// Bounds memory: three chunks waiting, three in the workers and one being filled hold about 7 x 8
// MiB = 56 MiB of contents, more when single blobs are larger than a chunk.
constexpr size_t kChunkQueue = 3;
constexpr size_t kProgressAbove = 4096;
constexpr auto kUploadAttemptLimit = std::chrono::minutes(3);

struct RawBlob {
  std::string gitBlobID;
  std::string data;
};
using Chunk = std::vector<RawBlob>;

// Reads a string it does not own, so the string has to outlive it. Once the view is used up, Read
// returns 0, which marks the end. It cannot be rewound.
class StringSource : public cache::Reader {
 public:
  explicit StringSource(std::string_view s) : s_(s) {}
  Result<size_t> Read(char* buf, size_t n) override {
    n = std::min(n, s_.size());
    std::copy_n(s_.data(), n, buf);
    s_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view s_;
};

// The parse of `git cat-file --batch` output, fed chunk by chunk.
class CatFileParser {
 public:
  // The list and both callbacks are kept by reference and must live until End has returned.
  CatFileParser(const std::vector<std::string>& ids,
                const std::function<Status(int64_t)>& before_add,
                const std::function<Status(std::string, std::string)>& add)
      : ids_(ids), before_add_(before_add), add_(add) {}

  // A piece of output may end anywhere, inside a header or a payload; header_ and content_ carry
  // the unfinished part to the next call. For a 5-byte blob the payload is 6 bytes with git's
  // closing newline: if 4 arrive first, want is 6 and then 2.
  Status Feed(std::string_view chunk) {
    while (!chunk.empty()) {
      if (!in_content_) {
        size_t nl = chunk.find('\n');
        if (nl == std::string_view::npos) {
          header_.append(chunk);
          return Ok();
        }
        header_.append(chunk.substr(0, nl));
        chunk.remove_prefix(nl + 1);
        VN_CHECK_OK(Header());
        continue;
      }
      const size_t want = static_cast<size_t>(size_) + 1 - content_.size();
      const size_t take = std::min(want, chunk.size());
      content_.append(chunk.substr(0, take));
      chunk.remove_prefix(take);
      if (content_.size() == static_cast<size_t>(size_) + 1) {
        if (content_.back() != '\n') {
          return Fail("malformed git cat-file payload for " + id_);
        }
        content_.pop_back();
        in_content_ = false;
        ++done_;
        // Both strings are moved out to the callback; the clear afterwards puts content_ back into
        // a known empty state.
        VN_CHECK_OK(add_(std::move(id_), std::move(content_)));
        content_.clear();
      }
    }
    return Ok();
  }

  // Call once after the last Feed. Output that stops inside a payload, inside a header or before
  // every requested id was answered is an error, so a short read cannot pass as a complete one.
  Status End() {
    if (in_content_ || !header_.empty() || done_ < ids_.size()) {
      return Fail("read git cat-file output: unexpected end of output");
    }
    return Ok();
  }

 private:
  Status Header() {
    const std::string line = strings::Trim(header_);
    header_.clear();
    std::vector<std::string> f;
    for (const std::string& s : strings::Split(line, ' ')) {
      if (!s.empty()) f.push_back(s);
    }
    // Git answers an id it lacks with a line of two fields, which is refused here, as are objects
    // that are not blobs and answers beyond the number of ids.
    if (done_ >= ids_.size() || f.size() != 3 || f[1] != "blob") {
      return Fail("unexpected git cat-file header " + encoding::Quote(line));
    }
    int64_t size = 0;
    // At most 18 digits are accepted, which is below 10^18 and fits int64_t, so std::stoll cannot
    // throw for a size that passed the checks.
    bool ok = !f[2].empty() && f[2].size() < 19;
    for (char c : f[2]) {
      if (c < '0' || c > '9') ok = false;
    }
    if (ok) size = std::stoll(f[2]);
    if (!ok || size < 0) {
      return Fail("invalid git blob size " + encoding::Quote(f[2]));
    }
    if (size > kMaxGitBlobBytes) {
      return Fail(fmt::format("git blob {} is {} bytes, exceeds {} byte limit",
                              f[0], size, kMaxGitBlobBytes));
    }
    // Runs before the payload is buffered, so the caller can send off its current chunk first. The
    // size limit has been checked by then, which also bounds the reserve below.
    VN_CHECK_OK(before_add_(size));
    id_ = f[0];
    size_ = size;
    content_.clear();
    content_.reserve(static_cast<size_t>(size) + 1);
    in_content_ = true;
    return Ok();
  }

  const std::vector<std::string>& ids_;
  const std::function<Status(int64_t)>& before_add_;
  const std::function<Status(std::string, std::string)>& add_;
  std::string header_;
  bool in_content_ = false;
  std::string id_;
  int64_t size_ = 0;
  std::string content_;
  size_t done_ = 0;
};

// Makes sure the server holds every content of the chunk.
Status uploadLocalImportChunk(
    const Context& ctx, const transfer::Manager& m,
    const std::vector<std::string>& hashes,
    const std::unordered_map<std::string, const std::string*>& contents,
    int retries, const ProgressFunc& progress) {
  if (hashes.empty()) return Ok();
  // Filled inside a call that may be repeated; inserting the same hash again changes nothing.
  std::set<std::string> held;
  VN_CHECK_OK(retryLocalImportCall(
      ctx, retries, progress, "check blob status", [&]() -> Status {
        v1::GetBlobStatusRequest req;
        for (const std::string& h : hashes) req.add_content_hashes(h);
        if (m.slice_ref != nullptr) *req.mutable_slice() = *m.slice_ref;
        auto got = m.blob->GetBlobStatus(ctx, req);
        if (!got) {
          // A server without this call leaves held empty, and the whole chunk is uploaded.
          if (rpc::CodeOf(got.error()) == rpc::Code::kUnimplemented) {
            return Ok();
          }
          return Fail(got.error());
        }
        for (const v1::BlobRecord& b : (*got)->blobs()) {
          // A record without an id or in another state does not count as held, so its content is
          // sent again.
          if (!b.id().empty() && b.state() == "available") {
            held.insert(b.content_hash());
          }
        }
        return Ok();
      }));
  v1::UploadBlobsRequest batch;
  if (m.slice_ref != nullptr) *batch.mutable_slice() = *m.slice_ref;
  std::vector<std::string> large;
  for (const std::string& h : hashes) {
    if (held.contains(h)) continue;
    const std::string& data = *contents.at(h);
    if (static_cast<int64_t>(data.size()) <= kWholeUploadBytes) {
      v1::UploadBlobsEntry* e = batch.add_blobs();
      e->set_content_hash(h);
      e->set_data(data);
    } else {
      large.push_back(h);
    }
  }
  if (batch.blobs_size() > 0) {
    VN_CHECK_OK(retryLocalImportCall(
        ctx, retries, progress, "upload blobs", [&]() -> Status {
          // The limit is set anew for each attempt and covers one attempt, not the whole series.
          // An attempt that runs out of time counts as a timeout, which the retry rule may repeat
          // while ctx itself is still live.
          auto [limited, cancel] =
              Context::WithTimeout(ctx, kUploadAttemptLimit);
          rpc::CallOptions opts;
          opts.compressor = "zstd";
          auto got = m.blob->UploadBlobs(limited, batch, opts);
          cancel();
          if (!got) return Fail(got.error());
          return Ok();
        }));
  }
  for (const std::string& h : large) {
    const std::string& data = *contents.at(h);
    VN_CHECK_OK(retryLocalImportCall(
        ctx, retries, progress, "upload large blob", [&]() -> Status {
          // Reading uses the source up, so each attempt needs a new one that starts at the first
          // byte.
          StringSource src(data);
          auto got = transfer::UploadBlobReader(
              ctx, *m.blob, m.slice_ref, h, static_cast<int64_t>(data.size()),
              src);
          if (!got) return Fail(got.error());
          return Ok();
        }));
  }
  return Ok();
}

}  // namespace

Status retryLocalImportCall(const Context& ctx, int retries,
                            const ProgressFunc& progress,
                            std::string_view label,
                            const std::function<Status()>& call) {
  // Waits that double from the base delay up to the longest one.
  const importTiming& timing = importTimingForTest();
  rpc::RetryPolicy policy;
  policy.retry = {rpc::Transient::kUnavailable, rpc::Transient::kTimedOut,
                  rpc::Transient::kDropped};
  // With a base of 1 s, a longest wait of 5 s and 4 retries the waits are 1, 2, 4 and 5 s.
  // Doubling stops once the longest wait is reached, so a large retry count cannot overflow it.
  // Zero retries leave the list empty.
  auto wait = timing.base_delay;
  for (int n = 1; n <= retries; ++n) {
    policy.waits.push_back(std::min(wait, timing.max_delay));
    if (wait < timing.max_delay) wait *= 2;
  }
  if (progress) {
    policy.before_wait = [&](int attempt, const Error& err,
                             std::chrono::milliseconds delay) {
      const rpc::StatusDetail* sd = rpc::StatusOf(err);
      progress(fmt::format("{} failed ({}); retrying in {} ({}/{})...", label,
                           oneLineSummary(sd != nullptr ? sd->message : ""),
                           encoding::FormatDuration(delay), attempt, retries));
    };
  }
  Status st = rpc::RetryCall(ctx, policy, call);
  // When the context has ended, a connection error is most likely its result, so the caller gets
  // the context's own error. An error that is not retryable is still reported as it is.
  if (!st && ctx.Done() && importRetryable(st.error())) return ctx.Err();
  return st;
}

Status streamLocalGitBlobs(
    const Context& ctx, const GitRunner& git, std::string_view repo,
    const std::vector<std::string>& ids,
    const std::function<Status(int64_t)>& before_add,
    const std::function<Status(std::string, std::string)>& add) {
  if (ids.empty()) return Ok();
  std::string input;
  // 40 hex digits and a newline for each id.
  input.reserve(ids.size() * 41);
  for (const std::string& id : ids) input += id + "\n";
  CatFileParser parser(ids, before_add, add);
  VN_CHECK_OK(localGitStream(
      ctx, git, repo, {"cat-file", "--batch"}, std::move(input),
      "cat-file --batch",
      [&parser](std::string_view chunk) { return parser.Feed(chunk); }));
  return parser.End();
}

Status uploadLocalImportBlobs(const Context& ctx, const GitRunner& git,
                              std::string_view repo,
                              const std::vector<std::string>& ids,
                              BlobMap& blobs, std::mutex& blobs_mu,
                              const transfer::Manager& m, int retries,
                              const ProgressFunc& progress) {
  if (ids.empty()) return Ok();
  // Shared by the git process, the queue and the uploads, so one cancel reaches all of them.
  auto [group_ctx, cancel] = Context::WithCancel(ctx);
  BoundedQueue<Chunk> queue(kChunkQueue);
  std::mutex err_mu;
  std::optional<Error> worker_error;
  size_t uploaded = 0;
  const auto start = std::chrono::steady_clock::now();
  auto last_line = start;
  auto worker = [&] {
    while (std::optional<Chunk> chunk = queue.Pop()) {
      // Keeps popping after a cancel but drops the chunks, so the queue empties and the loop ends
      // once it is closed.
      if (group_ctx.Done()) continue;
      struct Hashed {
        std::string content_hash, blob_id;
        int64_t size;
      };
      std::vector<Hashed> hashed;
      std::vector<std::string> distinct;
      // The pointers refer to strings inside *chunk, which must stay unmoved until the upload has
      // returned.
      std::unordered_map<std::string, const std::string*> contents;
      for (const RawBlob& b : *chunk) {
        objectid::BlobHasher h = objectid::NewBlobHasher();
        h.Write(b.data);
        hashed.push_back({h.RawContentHash(), h.BlobID(), h.Size()});
        // Two git ids in a chunk can have the same content hash; it is uploaded once, while hashed
        // keeps one entry per blob so that its indexes match those of the chunk.
        if (contents.emplace(hashed.back().content_hash, &b.data).second) {
          distinct.push_back(hashed.back().content_hash);
        }
      }
      Status st = uploadLocalImportChunk(group_ctx, m, distinct, contents,
                                         retries, progress);
      if (!st) {
        std::lock_guard lock(err_mu);
        // The first error is kept, since later ones may be no more than the effect of the cancel.
        if (!worker_error) worker_error = st.error();
        cancel();
        continue;
      }
      // Entries are added after the upload succeeded, so an id found in the map stands for content
      // the server holds. The same mutex guards uploaded and last_line.
      std::lock_guard lock(blobs_mu);
      for (size_t i = 0; i < chunk->size(); ++i) {
        blobs[(*chunk)[i].gitBlobID] = {hashed[i].blob_id,
                                        hashed[i].content_hash, hashed[i].size};
      }
      uploaded += chunk->size();
      const auto now = std::chrono::steady_clock::now();
      // Small imports print no such line. Larger ones print at most one every two seconds, plus
      // the final one when the count reaches the total.
      if (ids.size() > kProgressAbove && progress &&
          (now - last_line >= std::chrono::seconds(2) ||
           uploaded == ids.size())) {
        progress(fmt::format("  uploaded {}/{} blobs", uploaded, ids.size()));
        last_line = now;
      }
    }
  };
  Status read_status;
  {
    // The threads join when this block ends, so the state they share is read below without a lock.
    // The queue must be closed inside the block, or the workers would wait in Pop and the join
    // would not return.
    std::vector<std::jthread> workers;
    for (int i = 0; i < kUploadWorkers; ++i) workers.emplace_back(worker);
    Chunk cur;
    int64_t cur_bytes = 0;
    read_status = streamLocalGitBlobs(
        group_ctx, git, repo, ids,
        [&](int64_t size) -> Status {
          // The chunk is pushed before the next blob joins it: with 6 MiB collected and a 3 MiB
          // blob coming, 9 exceeds 8 and the 6 MiB go first. A 20 MiB blob that meets an empty
          // chunk is accepted and travels alone.
          if (!cur.empty() &&
              (cur_bytes + size > kChunkBytes || cur.size() >= kChunkBlobs)) {
            VN_CHECK_OK(queue.Push(group_ctx, std::move(cur)));
            cur.clear();
            cur_bytes = 0;
          }
          return Ok();
        },
        [&](std::string id, std::string data) -> Status {
          cur_bytes += static_cast<int64_t>(data.size());
          cur.push_back({std::move(id), std::move(data)});
          return Ok();
        });
    // The last chunk is still unsent, because chunks are pushed when a further blob arrives.
    if (read_status && !cur.empty()) {
      read_status = queue.Push(group_ctx, std::move(cur));
    }
    queue.Close();
  }
  cancel();
  // Comes before the read status, because a worker's failure cancels the reading, and that
  // secondary error would hide the cause.
  if (worker_error) return Fail(*worker_error);
  return read_status;
}

}  // namespace vn::cmd::importcmd
