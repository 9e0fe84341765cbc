// Uploading the contents that file edits name, and writing their blob ids.
#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "cli/internal/transfer/transfer.h"
#include "core/base/task_group.h"
#include "core/encoding/utf8.h"
#include "core/objectid/objectid.h"
#include "platform/env.h"
#include "rpc/status.h"

namespace vn::transfer {
namespace {

using rpc::Code;
using Clock = std::chrono::steady_clock;

// Hashes asked about per GetBlobStatus call. With 1100 distinct hashes the calls carry 512, 512
// and 76.
constexpr size_t kStatusChunk = 512;
// A batch closes at whichever limit comes first, this count or kBatchBytes. Sizes are the planned
// ones, taken before compression.
constexpr size_t kBatchBlobs = 1000;
constexpr int64_t kBatchBytes = 16 << 20;
// The file type is a field inside the mode, so it has to be masked and compared for equality. A
// regular file 0100644 masks to 0100000, which shares a bit with the symlink value 0120000 and
// would pass a plain bit test.
constexpr uint32_t kTypeMask = 0170000;
constexpr uint32_t kTypeSymlink = 0120000;

// Hands out a view from the front and drops what it has given, so an exhausted view returns 0, the
// end of the content. It holds no copy: the caller's bytes must outlive the reader.
class StringReader : public cache::Reader {
 public:
  explicit StringReader(std::string_view s) : s_(s) {}
  Result<size_t> Read(char* buf, size_t n) override {
    n = std::min(n, s_.size());
    std::memcpy(buf, s_.data(), n);
    s_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view s_;
};

class OwnedFileReader : public cache::Reader {
 public:
  explicit OwnedFileReader(platform::File f) : f_(std::move(f)) {}
  Result<size_t> Read(char* buf, size_t n) override { return f_.Read(buf, n); }

 private:
  platform::File f_;
};

// Reads a content held in memory.
class BytesReader : public cache::Reader {
 public:
  explicit BytesReader(std::string_view data) : data_(data) {}
  Result<size_t> Read(char* buf, size_t n) override {
    // The count is clamped to what is left: with 10 bytes held and 8 requested, the reads give 8,
    // then 2, then 0.
    n = std::min(n, data_.size() - pos_);
    std::copy_n(data_.data() + pos_, n, buf);
    pos_ += n;
    return n;
  }

 private:
  // A view only; the bytes belong to the map given to BlobBytesSources, which must stay unchanged
  // while a reader is in use.
  std::string_view data_;
  size_t pos_ = 0;
};

// Shared by the whole-file and the streamed read, so a changed file gives the same message
// whatever its size.
Error LocalFileChanged(std::string_view path) {
  return Error(fmt::format(
      "local file {} changed after it was hashed; run the command again",
      path));
}

// Reads an opened local file for a streamed upload and hashes what it hands
// on: at the end of the file a content other than the one planned fails the
// read, so the upload stream is abandoned before it is closed and the server
// never receives a content under a hash it does not have.
class VerifyingFileReader : public cache::Reader {
 public:
  VerifyingFileReader(platform::File f, std::string path, std::string hash)
      : f_(std::move(f)), path_(std::move(path)), hash_(std::move(hash)) {}
  Result<size_t> Read(char* buf, size_t n) override {
    // The digest has been finished by now and can't be finished a second time, so a read after the
    // end reports the end again without touching the file or the hash.
    if (verified_) return size_t{0};
    VN_TRY(got, f_.Read(buf, n));
    sha_.Update(std::string_view(buf, got));
    // Only the read that returns 0 compares hashes, because the digest covers the whole content
    // only then. A consumer that stops before the end gets no check.
    if (got == 0) {
      if (objectid::FormatHash(sha_.Finish()) != hash_) {
        return Fail(LocalFileChanged(path_));
      }
      verified_ = true;
    }
    return got;
  }

 private:
  platform::File f_;
  std::string path_, hash_;
  bool verified_ = false;
  objectid::Sha256 sha_;
};

// An edit that already has a blob id is left out, as are null entries, deletes and renames.
// Setting the id therefore turns this false, so passes over the edits that rely on it must come
// before the ids are written.
bool NeedsBlob(const v1::FileEdit* e) {
  return e != nullptr && e->op() != "delete" && e->op() != "rename" &&
         e->blob_id().empty();
}

// One blob to upload.
struct PendingUpload {
  // The size alone decides the route. Up to kMaxWholeMessage the content goes through read into a
  // shared batch; above it, or when the server has no batch call, upload_one sends it by itself.
  std::string hash;
  int64_t size = 0;
  std::function<Result<std::string>()> read;
  std::function<Result<v1::UploadBlobResponse>()> upload_one;
};

using Answers = std::unordered_map<std::string, v1::UploadBlobResponse>;

// Groups the uploads (a large blob alone, small ones up to 1000 or 16 MiB a
// batch) and runs the groups on up to workers tasks; the first failure stops
// the others. *answers holds what was recorded, also on failure.
Status UploadBlobsInBatches(const Context& ctx,
                            const v1::BlobServiceClient& blob,
                            const v1::SliceRef* slice_ref,
                            const std::vector<PendingUpload>& pending,
                            int workers, Answers* answers) {
  if (pending.empty()) return Ok();
  std::vector<std::vector<const PendingUpload*>> groups;
  std::vector<const PendingUpload*> cur;
  int64_t weight = 0;
  for (const PendingUpload& p : pending) {
    // Exactly 4 MiB still counts as small. A larger blob gets its own group at once and leaves the
    // batch being filled open, so small blobs on either side of it can still share a batch.
    if (p.size > kMaxWholeMessage) {
      groups.push_back({&p});
      continue;
    }
    // The check comes before the blob is added, so a batch never exceeds 16 MiB by the planned
    // sizes. Four blobs of 4 MiB fill one exactly; a fifth of 1 byte makes 16 MiB + 1 and starts
    // the next. The test for an empty batch keeps an empty group from being pushed.
    if (!cur.empty() &&
        (cur.size() == kBatchBlobs || weight + p.size > kBatchBytes)) {
      groups.push_back(std::move(cur));
      cur.clear();
      weight = 0;
    }
    cur.push_back(&p);
    weight += p.size;
  }
  // The last batch is rarely full and would otherwise be dropped.
  if (!cur.empty()) groups.push_back(std::move(cur));

  std::unique_ptr<ProgressSink> progress = StartProgress(
      ctx, "uploading", "files", static_cast<int64_t>(pending.size()));
  std::mutex mu;
  // Called from several tasks at once: the lock guards the map and is released before progress is
  // told, since Add may be called from several threads by contract.
  auto record = [&](const std::string& hash, v1::UploadBlobResponse r) {
    {
      std::lock_guard lk(mu);
      (*answers)[hash] = std::move(r);
    }
    progress->Add(1);
  };
  // More tasks than groups would have nothing to do: 16 workers and 5 groups give a limit of 5.
  // There is at least one group here, because an empty pending list returned earlier.
  const int limit = std::min(workers > 0 ? workers : DefaultUploadConcurrency(),
                             static_cast<int>(groups.size()));
  TaskGroup group(ctx, limit);
  for (const auto& g : groups) {
    // The tasks use the mutex, the answers, the progress sink and pointers into pending by
    // reference, so this function must not return before Wait has seen them all end.
    group.Go([&, g](const Context& c) -> Status {
      // A group that starts after another has failed or the command was cancelled ends here,
      // before it reads any content.
      VN_CHECK_OK(c.Err());
      if (g.size() == 1 && g[0]->size > kMaxWholeMessage) {
        VN_TRY(r, g[0]->upload_one());
        record(g[0]->hash, std::move(r));
        return Ok();
      }
      v1::UploadBlobsRequest req;
      if (slice_ref != nullptr) *req.mutable_slice() = *slice_ref;
      for (const PendingUpload* p : g) {
        // One failed read ends the task before the request is sent, so none of this batch's blobs
        // is uploaded by it.
        VN_TRY(data, p->read());
        v1::UploadBlobsEntry* e = req.add_blobs();
        e->set_content_hash(p->hash);
        *e->mutable_data() = std::move(data);
      }
      rpc::CallOptions opts;
      opts.compressor = "gzip";
      auto resp = blob.UploadBlobs(c, req, opts);
      if (!resp) {
        // A server without the batch call gets the same blobs one at a time, and any other error
        // fails the group. The data read above has been moved into the request, so upload_one
        // reads each content again.
        if (rpc::CodeOf(resp.error()) != Code::kUnimplemented)
          return Fail(resp.error());
        for (const PendingUpload* p : g) {
          VN_TRY(r, p->upload_one());
          record(p->hash, std::move(r));
        }
        return Ok();
      }
      // Answers are matched to blobs by position, so a different count would leave no way to tell
      // which answer belongs to which hash.
      if (static_cast<size_t>((*resp)->blobs_size()) != g.size()) {
        return Fail(fmt::format("server recorded {} of {} blobs",
                                (*resp)->blobs_size(), g.size()));
      }
      for (size_t i = 0; i < g.size(); ++i) {
        record(g[i]->hash,
               std::move(*(*resp)->mutable_blobs(static_cast<int>(i))));
      }
      return Ok();
    });
  }
  Status st = group.Wait();
  // Finish is called only when every group succeeded; after a failure the sink is just destroyed.
  if (st) progress->Finish();
  return st;
}

// Puts a working file into the cache when the content is not there yet, and
// checks that it still has the hash the edit names.
Status EnsureCachedBlobFromWorkingFile(
    cache::ObjectCache& cache, const std::string& hash,
    const std::unordered_map<std::string, const WorkingFileRef*>& by_hash) {
  // Nothing to do when the content is cached already. Symlinks are the main case that goes
  // further, because TakeResavedWorkingFiles skips them.
  if (cache.Exists(hash)) return Ok();
  auto it = by_hash.find(hash);
  // No working file is known for this hash, which is not an error at this point: the caller's Stat
  // of the cached object reports the absence.
  if (it == by_hash.end()) return Ok();
  const WorkingFileRef& w = *it->second;
  Result<cache::Object> stored;
  // The content of a symlink is its target text. PutFile takes a path to a file, so the link is
  // read here and its text stored as bytes.
  if ((w.mode & kTypeMask) == kTypeSymlink) {
    auto target = platform::Readlink(w.abs_path);
    if (!target) return Fail(target.error().Wrap("read symlink " + w.abs_path));
    stored = cache.PutBytes(*target);
  } else {
    stored = cache.PutFile(w.abs_path);
  }
  if (!stored)
    return Fail(stored.error().Wrap("cache workspace file " + w.abs_path));
  // The cache names an object by what it actually stored. If that differs from the edit's hash,
  // uploading under the old name would pair the hash with other bytes.
  if (stored->content_hash != hash) {
    return Fail(fmt::format(
        "workspace file {} changed before upload: got hash {}, want {}",
        w.abs_path, stored->content_hash, hash));
  }
  return Ok();
}

// Each edit of a working file whose content the server lacks (wanted) and
// the cache does not hold yet: the file is stored, and where it no longer
// holds the content its edit names (saved again since the scan), the edit
// names what it holds now. True when an edit took another content.
Result<bool> TakeResavedWorkingFiles(cache::ObjectCache& cache,
                                     const WorkingFiles& working,
                                     const std::set<std::string>& wanted,
                                     const std::vector<v1::FileEdit*>& edits) {
  bool taken = false;
  for (v1::FileEdit* e : edits) {
    // Looked up afresh for each edit: when two edits name the same content, storing the first file
    // puts it in the cache and the second is skipped. If the first file had changed instead, the
    // second is still tried and may yet supply the content.
    if (!NeedsBlob(e) || !wanted.contains(e->content_hash()) ||
        cache.Exists(e->content_hash())) {
      continue;
    }
    auto it = working.find(e->path());
    // Symlinks are left with the hash they have; EnsureCachedBlobFromWorkingFile stores and checks
    // them later.
    if (it == working.end() || it->second.abs_path.empty() ||
        (it->second.mode & kTypeMask) == kTypeSymlink) {
      continue;
    }
    auto stored = cache.PutFile(it->second.abs_path);
    if (!stored) {
      return Fail(
          stored.error().Wrap("cache workspace file " + it->second.abs_path));
    }
    if (stored->content_hash == e->content_hash()) continue;
    // The edit changes in place, so anything the caller worked out from the old hashes has to be
    // computed again; the returned flag tells it so.
    e->set_content_hash(stored->content_hash);
    taken = true;
  }
  return taken;
}

}  // namespace

Result<v1::UploadBlobResponse> UploadBlobBytes(
    const Context& ctx, const v1::BlobServiceClient& blob,
    const v1::SliceRef* slice_ref, std::string_view content_hash,
    std::string_view data) {
  // Above the limit the bytes are streamed from the caller's memory without a copy; at or below it
  // they are copied into one message.
  if (static_cast<int64_t>(data.size()) > kMaxWholeMessage) {
    StringReader r(data);
    return UploadBlobReader(ctx, blob, slice_ref, content_hash,
                            static_cast<int64_t>(data.size()), r);
  }
  v1::UploadBlobRequest req;
  req.set_content_hash(std::string(content_hash));
  req.set_data(std::string(data));
  if (slice_ref != nullptr) *req.mutable_slice() = *slice_ref;
  VN_TRY(resp, blob.UploadBlob(ctx, req));
  return std::move(*resp);
}

int DefaultUploadConcurrency() {
  // One processor gives 2, raised to 4; six give 12; thirty-two give 64, cut to 16.
  return std::clamp(2 * platform::AvailableCPUs(), 4, 16);
}

int BoundedUploadConcurrency(int requested, int count) {
  // A request of 0 for 3 items takes the default, which is at least 4, and is then cut to 3. A
  // count of 0 gives 0.
  int n = requested < 1 ? DefaultUploadConcurrency() : requested;
  return std::min(n, count);
}

BlobUploadSources BlobLocalFileSources(const std::vector<LocalFileRef>& refs) {
  BlobUploadSources out;
  for (const LocalFileRef& ref : refs) {
    if (ref.content_hash.empty() || out.contains(ref.content_hash)) continue;
    // Path and hash are copied into both closures, so refs may be gone by the time the upload
    // runs.
    const std::string path = ref.local_path;
    const std::string hash = ref.content_hash;
    out[ref.content_hash] = BlobUploadSource{
        .size = ref.size,
        .read_bytes = [path, hash]() -> Result<std::string> {
          VN_TRY(data, platform::ReadFile(path));
          if (objectid::RawContentHash(data) != hash) {
            return Fail(LocalFileChanged(path));
          }
          return data;
        },
        .open_reader = [path, hash]() -> Result<BlobUploadSource::Opened> {
          VN_TRY(f, platform::Open(path, platform::OpenIntent::kRead));
          // The size is asked of the open file rather than the path, so it describes the same file
          // the reader will read even if the path has since been replaced.
          VN_TRY(info, f.Info());
          return BlobUploadSource::Opened{
              std::make_unique<VerifyingFileReader>(std::move(f), path, hash),
              info.size};
        }};
  }
  return out;
}

BlobUploadSources BlobBytesSources(
    const std::unordered_map<std::string, std::string>& contents) {
  BlobUploadSources out;
  for (const auto& [hash, data] : contents) {
    // The closures keep a view of the map's string, so no content is copied until it is read
    // whole.
    std::string_view bytes = data;
    out[hash] = BlobUploadSource{
        .size = static_cast<int64_t>(bytes.size()),
        .read_bytes = [bytes]() -> Result<std::string> {
          return std::string(bytes);
        },
        .open_reader = [bytes]() -> Result<BlobUploadSource::Opened> {
          return BlobUploadSource::Opened{std::make_unique<BytesReader>(bytes),
                                          static_cast<int64_t>(bytes.size())};
        }};
  }
  return out;
}

Result<v1::UploadBlobResponse> Manager::UploadFromSource(
    const Context& ctx, std::string_view hash,
    const BlobUploadSource& source) const {
  // The size is checked twice, as planned and as opened. A file planned at 6 MiB that now has 3
  // MiB is not streamed but falls through to read_bytes, which for a local file fails on the
  // changed hash. A source without open_reader is read whole, and UploadBlobBytes then streams it
  // from memory if it is large.
  if (source.open_reader && source.size > kMaxWholeMessage) {
    VN_TRY(opened, source.open_reader());
    if (opened.size > kMaxWholeMessage) {
      return UploadBlobReader(ctx, *blob, slice_ref, hash, opened.size,
                              *opened.reader);
    }
  }
  VN_TRY(data, source.read_bytes());
  return UploadBlobBytes(ctx, *blob, slice_ref, hash, data);
}

Result<v1::UploadBlobResponse> Manager::UploadCachedBlob(
    const Context& ctx, std::string_view hash) const {
  VN_TRY(path, cache->Path(hash));
  auto st = platform::Stat(path);
  if (!st)
    return Fail(st.error().Wrap(fmt::format("stat cached object {}", hash)));
  // The size comes from the stored object, not from an edit or a reference, and picks the route:
  // large objects are streamed from the open file, the others read whole.
  if (st->size > kMaxWholeMessage) {
    auto f = cache->Open(hash);
    if (!f)
      return Fail(f.error().Wrap(fmt::format("open cached object {}", hash)));
    cache::FileReader r(*f);
    return UploadBlobReader(ctx, *blob, slice_ref, hash, st->size, r);
  }
  auto data = cache->Read(hash);
  if (!data)
    return Fail(data.error().Wrap(fmt::format("read cached object {}", hash)));
  return UploadBlobBytes(ctx, *blob, slice_ref, hash, *data);
}

Status Manager::AttachAndUploadBlobs(const Context& ctx,
                                     const std::vector<v1::FileEdit*>& edits,
                                     const BlobUploadSources* sources,
                                     const WorkingFiles* working, int workers,
                                     UploadStats* stats) const {
  *stats = UploadStats();
  // A set, so a content named by several edits is asked about and uploaded once, and every one of
  // those edits gets the same id at the end.
  std::set<std::string> hashes;
  for (const v1::FileEdit* e : edits) {
    if (!NeedsBlob(e)) continue;
    // Such an edit would reach the server without a blob id.
    if (e->content_hash().empty()) {
      return Fail(fmt::format(
          "file edit {} needs a blob but has no content hash", e->path()));
    }
    hashes.insert(e->content_hash());
  }
  if (hashes.empty()) return Ok();
  if (blob == nullptr) return Fail("blob upload needs a BlobServiceClient");
  stats->needed = static_cast<int64_t>(hashes.size());

  const auto status_start = Clock::now();
  std::unordered_map<std::string, std::string> blob_ids;
  const std::vector<std::string> sorted(hashes.begin(), hashes.end());
  for (size_t at = 0; at < sorted.size(); at += kStatusChunk) {
    v1::GetBlobStatusRequest req;
    for (size_t i = at; i < std::min(sorted.size(), at + kStatusChunk); ++i) {
      req.add_content_hashes(sorted[i]);
    }
    if (slice_ref != nullptr) *req.mutable_slice() = *slice_ref;
    auto resp = blob->GetBlobStatus(ctx, req);
    if (!resp) {
      // A server that can't report status is no failure: the loop stops, and every hash without an
      // id so far counts as missing and is uploaded.
      if (rpc::CodeOf(resp.error()) == Code::kUnimplemented) break;
      stats->status_time = Clock::now() - status_start;
      return Fail(resp.error());
    }
    for (const auto& rec : (*resp)->blobs()) {
      // Only an available blob with an id spares an upload. Hashes that were not asked about are
      // ignored, so the count of held blobs can't exceed the number needed.
      if (!rec.id().empty() && rec.state() == "available" &&
          hashes.contains(rec.content_hash())) {
        blob_ids[rec.content_hash()] = rec.id();
      }
    }
  }
  stats->status_time = Clock::now() - status_start;
  stats->already_held = static_cast<int64_t>(blob_ids.size());

  std::vector<std::string> missing;
  for (const auto& h : sorted) {
    if (!blob_ids.contains(h)) missing.push_back(h);
  }
  if (!missing.empty()) {
    stats->workers =
        std::min(workers >= 1 ? workers : DefaultUploadConcurrency(),
                 static_cast<int>(missing.size()));
  }

  // A working file saved again after the scan hashed it holds another
  // content now: its edit takes the content the file holds, which the cache
  // has just stored, rather than failing the command over a save made while
  // it ran (the scan's content is gone from the disk).
  if (working != nullptr && cache != nullptr && !missing.empty()) {
    const std::set<std::string> wanted(missing.begin(), missing.end());
    VN_TRY(resaved, TakeResavedWorkingFiles(*cache, *working, wanted, edits));
    // Hashes have changed, so the missing list is rebuilt from the edits. A file may now hold a
    // content the server already reported, which needs no upload, and two files that shared a hash
    // may now differ. The named set keeps each content to one upload.
    if (resaved) {
      missing.clear();
      std::set<std::string> named;
      for (const v1::FileEdit* e : edits) {
        if (NeedsBlob(e) && !blob_ids.contains(e->content_hash()) &&
            named.insert(e->content_hash()).second) {
          missing.push_back(e->content_hash());
        }
      }
    }
  }
  // Built after the step above so that its keys are the hashes the edits name now. For files with
  // equal content the first edit wins; the pointers refer into *working, which stays unchanged.
  std::unordered_map<std::string, const WorkingFileRef*> working_by_hash;
  if (working != nullptr) {
    for (const v1::FileEdit* e : edits) {
      if (e == nullptr || e->content_hash().empty()) continue;
      auto it = working->find(e->path());
      if (it != working->end() && !it->second.abs_path.empty()) {
        working_by_hash.emplace(e->content_hash(), &it->second);
      }
    }
  }

  std::vector<PendingUpload> pending;
  pending.reserve(missing.size());
  for (const std::string& hash : missing) {
    const BlobUploadSource* source = nullptr;
    if (sources != nullptr) {
      auto it = sources->find(hash);
      if (it != sources->end()) source = &it->second;
    }
    // A given source takes precedence over the cache. The closure keeps a pointer to it and a
    // reference to ctx, both valid because UploadBlobsInBatches waits for its tasks before it
    // returns.
    if (source != nullptr) {
      pending.push_back(
          {hash, source->size, source->read_bytes, [this, &ctx, hash, source] {
             return UploadFromSource(ctx, hash, *source);
           }});
      continue;
    }
    if (cache == nullptr) {
      return Fail(fmt::format(
          "missing blob upload source and object cache for hash {}", hash));
    }
    // Must come before Stat, which needs the object to be in the cache; its size then decides
    // between batch and stream.
    VN_CHECK_OK(EnsureCachedBlobFromWorkingFile(*cache, hash, working_by_hash));
    VN_TRY(path, cache->Path(hash));
    auto st = platform::Stat(path);
    if (!st)
      return Fail(st.error().Wrap(fmt::format("stat cached object {}", hash)));
    pending.push_back(
        {hash, st->size, [this, hash] { return cache->Read(hash); },
         [this, &ctx, hash] { return UploadCachedBlob(ctx, hash); }});
  }

  const auto upload_start = Clock::now();
  Answers answers;
  Status uploaded = UploadBlobsInBatches(ctx, *blob, slice_ref, pending,
                                         stats->workers, &answers);
  stats->upload_time = Clock::now() - upload_start;
  // Answers are counted before the status is checked, so after a failed upload the stats still
  // show the blobs that got through. An answer without an id is not counted, and its edit fails in
  // the loop below.
  for (auto& [hash, r] : answers) {
    if (r.blob_id().empty()) continue;
    blob_ids[hash] = r.blob_id();
    ++stats->uploaded;
    stats->uploaded_bytes += r.size();
  }
  VN_CHECK_OK(uploaded);

  for (v1::FileEdit* e : edits) {
    if (!NeedsBlob(e)) continue;
    auto it = blob_ids.find(e->content_hash());
    if (it == blob_ids.end()) {
      // The error names the path, or the content hash when the path is blank, so that it still
      // identifies an edit.
      const bool blank = encoding::TrimSpace(e->path()).empty();
      return Fail(fmt::format("blob upload did not return blob id for {}",
                              blank ? e->content_hash() : e->path()));
    }
    e->set_blob_id(it->second);
  }
  return Ok();
}

Status AttachBlobIDsFromFilesWithStats(const Context& ctx,
                                       const v1::BlobServiceClient* blob,
                                       const v1::SliceRef* slice_ref,
                                       cache::ObjectCache* cache,
                                       const std::vector<v1::FileEdit*>& edits,
                                       const WorkingFiles* working, int workers,
                                       UploadStats* stats) {
  // The repository client stays null because uploads don't use it. With null sources, each content
  // comes from the cache, filled from the working files where needed.
  Manager m{nullptr, blob, slice_ref, cache};
  return m.AttachAndUploadBlobs(ctx, edits, nullptr, working, workers, stats);
}

}  // namespace vn::transfer
