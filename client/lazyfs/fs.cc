// Opening and closing the layered view, the replay of its journal when it
// opens, garbage collection of the layer's content files, and the change ring.
#include "client/lazyfs/fs.h"

#include <chrono>
#include <set>

#include "client/lazyfs/errors.h"
#include "client/lazyfs/fs_internal.h"

namespace vn::lazyfs {
namespace {

// The wall clock can jump backwards, so events are ordered by their sequence number, not by this
// time.
int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// Lstat looks at the path itself, so a symbolic link is refused even when it points to a
// directory.
Status VerifyRealDir(const std::string& path) {
  VN_TRY(info, platform::Lstat(path));
  if (!info.IsDir())
    return Fail(Invalid("lazyfs: " + path + " is not a real directory"));
  return Ok();
}

// ---- Change ring ----

void FS::ChangeRing::Record(std::string op, std::string path,
                            std::string old_path) {
  std::lock_guard l(mu_);
  // Numbers start at 1 and are taken under mu_, so the order in the ring is the order of the
  // numbers.
  ChangeEvent ev{++seq_, NowNs(), std::move(op), std::move(path),
                 std::move(old_path)};
  const size_t cap = buf_.size();
  if (count_ < cap) {
    buf_[(head_ + count_) % cap] = std::move(ev);
    ++count_;
  } else {
    // A full ring overwrites its oldest event and moves the head on. With capacity 3, event 4
    // lands in slot 0 and head_ becomes 1, so Events returns 2, 3, 4.
    buf_[head_] = std::move(ev);
    head_ = (head_ + 1) % cap;
  }
}

std::vector<ChangeEvent> FS::ChangeRing::Events() const {
  std::lock_guard l(mu_);
  std::vector<ChangeEvent> out;
  out.reserve(count_);
  for (size_t i = 0; i < count_; ++i)
    out.push_back(buf_[(head_ + i) % buf_.size()]);
  return out;
}

uint64_t FS::ChangeRing::CurrentSeq() const {
  std::lock_guard l(mu_);
  // Counts overwritten events too, and is 0 before the first one.
  return seq_;
}

std::vector<ChangeEvent> FS::Changes() const { return changes_.Events(); }
uint64_t FS::JournalSeq() const { return changes_.CurrentSeq(); }

// ---- Opening and closing ----

FS::FS(std::string dir, std::shared_ptr<Manifest> base,
       std::shared_ptr<Content> content, Options opts)
    : dir_(std::move(dir)),
      files_dir_path_(dir_ + "/files"),
      files_dir_prefix_(files_dir_path_ + "/"),
      content_(std::move(content)),
      opts_(std::move(opts)),
      base_(std::move(base)),
      changes_(opts_.change_journal_capacity > 0
                   ? static_cast<size_t>(opts_.change_journal_capacity)
                   : 4096) {
  is_lazy_ = base_->IsLazy();
}

FS::~FS() { (void)Close(); }

Result<std::unique_ptr<FS>> FS::Open(const std::string& dir,
                                     std::shared_ptr<Manifest> base,
                                     std::shared_ptr<Content> content,
                                     Options opts) {
  VN_CHECK_OK(platform::MkdirAll(dir, 0700));
  VN_CHECK_OK(VerifyRealDir(dir));
  VN_TRY(root, platform::RootDir::Open(dir));
  auto dir_root = std::make_shared<platform::RootDir>(std::move(root));
  // An existing "files" is fine here; the Lstat that follows decides whether it is a directory,
  // before it is opened as a root.
  if (auto st = dir_root->Mkdir("files", 0700);
      !st && !platform::IsExist(st.error())) {
    return Fail(st.error());
  }
  VN_TRY(finfo, dir_root->Lstat("files"));
  if (!finfo.IsDir())
    return Fail(Invalid("lazyfs: " + dir + "/files is not a real directory"));
  VN_TRY(froot, platform::RootDir::Open(dir + "/files"));

  std::unique_ptr<FS> fs(
      new FS(dir, std::move(base), std::move(content), std::move(opts)));
  fs->dir_root_ = std::move(dir_root);
  fs->files_root_ = std::make_shared<platform::RootDir>(std::move(froot));

  // Openers of one layer hold a lock on "lock" between processes. Only an
  // opener that gets it exclusively collects garbage, so no content file that
  // another opener has written but not yet journaled is ever deleted.
  VN_TRY(lock, fs->dir_root_->OpenFile(
                   "lock", platform::OpenIntent::kReadWriteEnsure, 0600));
  // A second opener while another process holds the layer only reads: it
  // neither cuts nor rewrites the journal another writer appends to.
  bool exclusive = lock.TryLockExclusive();
  if (!exclusive) VN_CHECK_OK(lock.LockShared());
  fs->lock_file_ = std::move(lock);
  fs->shared_ = !exclusive;

  // Closes whatever is open so far and reports the original error, not the outcome of Close.
  auto fail = [&](Error e) -> Result<std::unique_ptr<FS>> {
    (void)fs->Close();
    return Fail(std::move(e));
  };
  // The Locked helpers run without mu_ here, because no other thread can reach the new object
  // before Open returns it.
  fs->ResetLocked(nullptr);
  auto replayed = fs->Replay(exclusive);
  if (!replayed) return fail(replayed.error());
  bool repaired = fs->inodes_.FinalizeReplay(fs->index_.entries);
  fs->records_ = replayed->records;
  // Without records there is no recorded base to compare, so any base is accepted and an exclusive
  // opener writes a snapshot straight away.
  if (replayed->records > 0) {
    if (replayed->base != fs->base_->CommitID()) {
      return fail(Error::New(
          kErrBaseMismatch, std::string(kErrBaseMismatch.name) + ": recorded " +
                                Q(replayed->base) + ", given " +
                                Q(fs->base_->CommitID())));
    }
    // A journal is rewritten as one snapshot when it has the older form, when it holds more than
    // kCompactRecords records (exactly that many is still left alone), or when FinalizeReplay
    // repaired entries.
    if (exclusive &&
        (replayed->legacy || replayed->records > kCompactRecords || repaired)) {
      if (auto st = fs->WriteSnapshotEntries(); !st) return fail(st.error());
    }
  } else if (exclusive) {
    if (auto st = fs->WriteSnapshotEntries(); !st) return fail(st.error());
  }
  if (exclusive && !fs->journal_.valid()) {
    if (auto st = fs->OpenJournalForAppend(); !st) return fail(st.error());
  }
  // Collection needs the replayed index to tell live files from dead ones, so it comes last. The
  // exclusive lock then becomes a shared one: later openers can join, but their exclusive attempt
  // fails while it is held, so they open as readers.
  if (exclusive) {
    if (auto st = fs->CollectGarbage(); !st) return fail(st.error());
    (void)fs->lock_file_.LockShared();
  }
  return fs;
}

Status FS::Close() {
  {
    // Closing is announced under both locks, which are then released for the wait below; holding
    // them would block a compaction that needs them to finish.
    std::lock_guard j(journal_mu_);
    std::unique_lock l(mu_);
    closing_ = true;
    ++compact_epoch_;
  }
  {
    std::unique_lock w(wg_mu_);
    wg_cv_.wait(w, [&] { return compact_running_ == 0; });
  }
  std::lock_guard j(journal_mu_);
  std::unique_lock l(mu_);
  // Holds the earliest failure from the journal and the two roots; a failure does not stop the
  // remaining handles from being closed.
  Status first;
  if (journal_.valid()) {
    if (opts_.no_sync) (void)journal_.Sync();
    first = journal_.Close();
    // An empty File, like the reset roots below, makes a repeated Close skip this step, as when
    // the destructor follows an explicit Close.
    journal_ = platform::File();
  }
  if (files_root_) {
    auto st = files_root_->Close();
    if (first && !st) first = st;
    files_root_.reset();
  }
  if (dir_root_) {
    auto st = dir_root_->Close();
    if (first && !st) first = st;
    dir_root_.reset();
  }
  if (lock_file_.valid()) (void)lock_file_.Close();
  return first;
}

std::shared_ptr<Manifest> FS::Base() const {
  // The returned pointer is a copy, so the caller's manifest stays alive even if base_ is
  // replaced.
  std::shared_lock l(mu_);
  return base_;
}

// ---- Replay ----

Result<FS::ReplayResult> FS::Replay(bool modify) {
  ReplayResult out;
  auto info = dir_root_->Lstat("index");
  if (!info) {
    // No journal yet: the result has zero records, which Open treats as a new layer.
    if (platform::IsNotExist(info.error())) return out;
    return Fail(info.error());
  }
  if (!info->IsRegular())
    return Fail(Invalid("lazyfs: " + dir_ + "/index is not a regular file"));
  VN_TRY(f,
         dir_root_->OpenFile("index", modify ? platform::OpenIntent::kReadWrite
                                             : platform::OpenIntent::kRead));
  auto streamed = StreamJournal(f, false, [&](JournalRecord& r) -> Status {
    // Each record is validated before it touches the index. A snapshot starts the index over from
    // its own set, while other records change just the paths they name.
    VN_CHECK_OK(ValidateRecordSet(r.set));
    inodes_.Advance(r.next_ino);
    if (r.snapshot) {
      out.base = r.base;
      ResetLocked(&r.set);
    } else {
      for (auto& [p, e] : r.set) SetLocked(p, std::move(e));
    }
    ++out.records;
    return Ok();
  });
  if (!streamed) return Fail(streamed.error());
  // For a journal that is not binary, the base comes from the stream's result instead of a
  // snapshot record.
  if (!streamed->binary) out.base = streamed->base;
  out.legacy = !streamed->binary;
  journal_end_ = streamed->good_length;
  // A reader stops here, with the good records applied and the file unchanged.
  if (!modify) return out;
  // The copy must precede the cut. With 1000 bytes of which 900 are good, Quarantine reads all
  // 1000 before Truncate leaves 900.
  if (static_cast<uint64_t>(info->size) > streamed->good_length) {
    Quarantine(f, streamed->good_length);
  }
  VN_CHECK_OK(f.Truncate(streamed->good_length));
  return out;
}

// Keeps what replay had to cut: the whole damaged journal and every content
// file that no kept entry names, moved together into a folder beside the
// layer, so that no edit is lost without a trace.
void FS::Quarantine(platform::File& index, uint64_t good_length) {
  std::string where = dir_ + ".quarantine-" + std::to_string(NowNs());
  if (!platform::MkdirAll(where + "/files", 0700)) return;
  // Streaming has moved the read position, and the copy must start at the first byte.
  if (!index.Rewind()) return;
  auto bytes = index.ReadAll();
  if (!bytes) return;
  platform::AtomicWriteOptions wo;
  wo.mode = 0600;
  if (!platform::WriteFileAtomic(where + "/index", *bytes, wo)) return;
  // Built from the index as replay left it. The unnamed files are moved before Open reaches
  // CollectGarbage, which would remove them.
  std::set<std::string, std::less<>> kept;
  for (const auto& [p, e] : index_.entries) {
    if (e.kind == kLocalFile) kept.insert(e.local);
  }
  if (auto names = platform::ReadDirNames(files_dir_path_)) {
    for (const std::string& n : *names) {
      if (!kept.contains(n))
        (void)platform::Rename(files_dir_prefix_ + n, where + "/files/" + n);
    }
  }
  // The callback is optional, and calling an empty std::function would throw.
  if (opts_.warn) {
    opts_.warn("lazyfs: the journal of " + dir_ + " was damaged after byte " +
               std::to_string(good_length) +
               "; its bytes and the contents it named were kept in " + where);
  }
}

Status FS::CollectGarbage() {
  std::set<std::string, std::less<>> live;
  for (const auto& [p, e] : index_.entries) {
    if (e.kind == kLocalFile) live.insert(e.local);
  }
  VN_TRY(names, platform::ReadDirNames(files_dir_path_));
  for (const std::string& n : names) {
    // A failed removal is ignored; the file stays unnamed and is tried again at the next exclusive
    // opening.
    if (!live.contains(n)) (void)files_root_->Remove(n);
  }
  if (auto top = platform::ReadDirNames(dir_)) {
    for (const std::string& n : *top) {
      // Removes leftover temporary journal files: "index.7.tmp" would go, while "index" and "lock"
      // stay.
      if (n.starts_with("index.") && n.ends_with(".tmp"))
        (void)dir_root_->Remove(n);
    }
  }
  return Ok();
}

// Carries its own kind, so callers can tell a layer in use from other failures.
Error FS::SharedError() const {
  return Error::New(kErrLayerInUse, "lazyfs: the layer " + dir_ +
                                        " is open in another process; this "
                                        "view only reads");
}

std::shared_ptr<platform::RootDir> FS::FilesRoot() const {
  std::shared_lock l(mu_);
  // The copy keeps the RootDir object alive after mu_ is released; it is null once Close has reset
  // the member.
  return files_root_;
}

int64_t FS::RecordsForTesting() {
  // records_ is read under journal_mu_, whereas the epoch and the index below are read under mu_.
  std::lock_guard j(journal_mu_);
  return records_;
}
uint64_t FS::MutationEpochForTesting() {
  std::shared_lock l(mu_);
  return mutation_epoch_;
}
size_t FS::LocalEntryCountForTesting() {
  std::shared_lock l(mu_);
  return index_.entries.size();
}
std::optional<LocalEntry> FS::LocalEntryForTesting(std::string_view path) {
  std::shared_lock l(mu_);
  const LocalEntry* e = index_.Find(path);
  if (e == nullptr) return std::nullopt;
  // Returns a copy, since the pointer into the index may not outlive the lock.
  return *e;
}

}  // namespace vn::lazyfs
