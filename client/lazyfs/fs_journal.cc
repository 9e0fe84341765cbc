// The journal pipeline of the layered view: mutations appended to the
// journal before they are applied in memory, and the compaction of the
// journal into a snapshot.
#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>

#include "client/lazyfs/errors.h"
#include "client/lazyfs/fs.h"
#include "client/lazyfs/fs_internal.h"

namespace vn::lazyfs {
namespace {

// Writes mutations to the journal and keeps it short. RunMutation plans a change, appends it as
// one frame, applies it to the index and, once the journal is long enough, hands a copy of the
// state to RunCompaction in the same thread. That stages a snapshot without holding the locks,
// while frames appended meanwhile are also kept in compaction_tail_, and then commits snapshot and
// tail by a rename over the index file. journal_mu_ orders the journal and is taken before mu_,
// which guards the state in memory. Temporary names join this per-process token and a counter.
std::string ProcessToken() {
  static const std::string token = platform::RandomHex(8);
  return token;
}

std::atomic<uint64_t> g_temp_counter{0};

std::string NextTempName() {
  char counter[17];
  std::snprintf(counter, sizeof counter, "%016" PRIx64, ++g_temp_counter);
  return "index." + ProcessToken() + counter + ".tmp";
}

RecordSet ToRecordSet(const StringMap<LocalEntry>& entries) {
  RecordSet set;
  for (const auto& [p, e] : entries) set.emplace(p, e);
  return set;
}

}  // namespace

// ---- Mutations ----

Status FS::RunMutation(const std::function<Result<MutationResult>()>& plan) {
  // Held until the change is in memory too, so frames stand in the journal in the order they are
  // applied, even while mu_ is let go for the write.
  std::unique_lock j(journal_mu_);
  std::shared_lock r(mu_);
  if (closing_ || !dir_root_) return Fail(Error::Of(kErrClosed));
  if (shared_) return Fail(SharedError());
  auto planned = plan();
  // Read after the plan has run, so the frame covers the numbers the plan took.
  uint64_t next_ino = std::max<uint64_t>(2, inodes_.next_ino.load());
  r.unlock();
  if (!planned) return Fail(planned.error());
  MutationResult& m = *planned;
  if (m.set.empty()) {
    if (m.apply) {
      std::unique_lock w(mu_);
      m.apply();
    }
    return Ok();
  }
  // A failed append returns here with the state in memory untouched.
  VN_CHECK_OK(AppendLocked(EncodeWALFrame(kFrameDelta, next_ino, m.set)));
  std::optional<CompactionJob> job;
  {
    std::unique_lock w(mu_);
    for (auto& [p, e] : m.set) SetLocked(p, std::move(e));
    for (const std::string& n : m.drop_locals) hashes_.erase(n);
    ++mutation_epoch_;
    if (m.apply) m.apply();
    ++records_;
    // With 500 entries this starts at 1000 records, with 501 at 1002, so a large index is
    // rewritten less often.
    if (records_ >= kCompactRecords &&
        records_ >= 2 * static_cast<int64_t>(index_.entries.size()) &&
        !compacting_ && !closing_ && dir_root_) {
      // Set under journal_mu_ together with the copy below, so the next frame goes to the tail and
      // none falls between copy and tail.
      compacting_ = true;
      compaction_tail_.clear();
      {
        std::lock_guard g(wg_mu_);
        ++compact_running_;
      }
      job = CompactionJob{dir_root_, base_->CommitID(), index_.entries,
                          std::max<uint64_t>(2, inodes_.next_ino.load()),
                          compact_epoch_};
    }
  }
  // RunCompaction locks journal_mu_ itself, so it must be free by now.
  j.unlock();
  AfterMutation(std::move(job), m.drop_locals);
  return Ok();
}

Status FS::OpenJournalForAppend() {
  VN_TRY(f,
         dir_root_->OpenFile("index", platform::OpenIntent::kAppendExisting));
  VN_TRY(info, f.Info());
  journal_ = std::move(f);
  journal_end_ = static_cast<uint64_t>(info.size);
  return Ok();
}

Status FS::AppendLocked(std::string_view frame) {
  if (!dir_root_) return Fail(Error::Of(kErrClosed));
  if (!journal_.valid()) VN_CHECK_OK(OpenJournalForAppend());
  Status st = journal_.WriteAll(frame);
  if (st && !opts_.no_sync) st = journal_.Sync();
  if (!st) {
    // Undo the partial or unsynced frame, so that a mutation reported failed
    // never comes back at the next open.
    if (journal_.Truncate(journal_end_) && !opts_.no_sync) {
      (void)journal_.Sync();
    }
    return st;
  }
  // Moves only after a whole frame, which makes it the point a failed append is cut back to.
  journal_end_ += frame.size();
  if (compacting_) compaction_tail_.emplace_back(frame);
  return Ok();
}

void FS::AfterMutation(std::optional<CompactionJob> job,
                       const std::vector<std::string>& drop) {
  if (!drop.empty()) {
    std::shared_ptr<platform::RootDir> files = FilesRoot();
    if (files) {
      // Content files go after the frame that gives them up is written; a failed removal is
      // ignored.
      for (const std::string& n : drop) (void)files->Remove(n);
    }
  }
  if (job) RunCompaction(std::move(*job));
}

void FS::RunCompaction(CompactionJob job) {
  auto staged = StageSnapshot(job.root, job.base, job.entries, job.next_ino);
  if (compaction_hook_) compaction_hook_();
  bool renamed = false;
  {
    std::lock_guard j(journal_mu_);
    // After a close or a change of epoch the staged state no longer applies, and its file is
    // dropped.
    if (!staged || closing_ || !dir_root_ || compact_epoch_ != job.epoch) {
      if (staged) (void)job.root->Remove(*staged);
      if (compact_epoch_ == job.epoch) {
        std::unique_lock w(mu_);
        compacting_ = false;
      }
      compaction_tail_.clear();
    } else {
      // When this fails before the rename, the old journal stays in place with its frames, the
      // tail included.
      auto committed = CommitSnapshotLocked(*staged, compaction_tail_);
      renamed = committed.has_value() ? *committed : false;
      {
        std::unique_lock w(mu_);
        compacting_ = false;
      }
      compaction_tail_.clear();
    }
  }
  if (renamed && !opts_.no_sync) (void)platform::SyncDir(dir_);
  std::lock_guard g(wg_mu_);
  --compact_running_;
  wg_cv_.notify_all();
}

Result<std::string> FS::StageSnapshot(
    const std::shared_ptr<platform::RootDir>& root, const std::string& base,
    const StringMap<LocalEntry>& entries, uint64_t next_ino) {
  if (!root) return Fail(Error::Of(kErrClosed));
  VN_TRY(header, EncodeWALHeader(base));
  std::string name = NextTempName();
  VN_TRY(f, root->OpenFile(name, platform::OpenIntent::kCreateNew, 0600));
  Status st = f.WriteAll(
      header + EncodeWALFrame(kFrameSnapshot, next_ino, ToRecordSet(entries)));
  if (st && !opts_.no_sync) st = f.Sync();
  Status closed = f.Close();
  if (st && !closed) st = closed;
  if (!st) {
    (void)root->Remove(name);
    return Fail(st.error());
  }
  return name;
}

// Some(true) when the rename happened; an error after the rename is reported
// as true with the journal left without a handle.
Result<bool> FS::CommitSnapshotLocked(const std::string& tmp,
                                      const std::vector<std::string>& tail) {
  // These frames are in the old journal but not in the snapshot, so the rename would lose them.
  if (!tail.empty()) {
    auto f = dir_root_->OpenFile(tmp, platform::OpenIntent::kAppendExisting);
    Status st = f ? Status() : Status(Fail(f.error()));
    for (size_t i = 0; st && i < tail.size(); ++i) st = f->WriteAll(tail[i]);
    if (st && !opts_.no_sync) st = f->Sync();
    if (f) {
      Status c = f->Close();
      if (st && !c) st = c;
    }
    if (!st) {
      (void)dir_root_->Remove(tmp);
      return Fail(st.error());
    }
  }
  if (auto st = VerifyRealDir(dir_); !st) {
    (void)dir_root_->Remove(tmp);
    return Fail(st.error());
  }
  // Appends through the old handle would go to the replaced file, so it is closed and cleared;
  // AppendLocked reopens an invalid handle.
  if (journal_.valid()) {
    (void)journal_.Close();
    journal_ = platform::File();
  }
  if (auto st = platform::Rename(dir_ + "/" + tmp, dir_ + "/index"); !st) {
    (void)dir_root_->Remove(tmp);
    (void)OpenJournalForAppend();
    return Fail(st.error());
  }
  // The snapshot counts as one record, so three tail frames give 4.
  records_ = 1 + static_cast<int64_t>(tail.size());
  (void)OpenJournalForAppend();
  return true;
}

Status FS::WriteSnapshotEntries() {
  VN_TRY(tmp, StageSnapshot(dir_root_, base_->CommitID(), index_.entries,
                            std::max<uint64_t>(2, inodes_.next_ino.load())));
  auto committed = CommitSnapshotLocked(tmp, {});
  if (!committed) return Fail(committed.error());
  // CommitSnapshotLocked does not report a failed reopen, so it is tried again here and its error
  // returned.
  if (!journal_.valid()) VN_CHECK_OK(OpenJournalForAppend());
  if (!opts_.no_sync) (void)platform::SyncDir(dir_);
  return Ok();
}

}  // namespace vn::lazyfs
