// Opening and closing the layered view, the journal pipeline (replay,
// mutations, compaction, snapshots), garbage collection, the local index, the
// inode table and the change ring.
#include "client/lazyfs/fs.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <set>

#include "client/lazyfs/errors.h"

namespace vn::lazyfs {
namespace {

constexpr uint64_t kInoLimit = 1ULL << 62;
constexpr int64_t kCompactRecords = 1000;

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

Status VerifyRealDir(const std::string& path) {
  VN_TRY(info, platform::Lstat(path));
  if (!info.IsDir())
    return Fail(Invalid("lazyfs: " + path + " is not a real directory"));
  return Ok();
}

RecordSet ToRecordSet(const StringMap<LocalEntry>& entries) {
  RecordSet set;
  for (const auto& [p, e] : entries) set.emplace(p, e);
  return set;
}

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// ---- Local index ----

std::optional<LocalEntry> FS::LocalIndex::Set(const std::string& p,
                                              std::optional<LocalEntry> e) {
  std::optional<LocalEntry> o;
  if (auto it = entries.find(p); it != entries.end()) o = it->second;
  if (o && !o->base_origin.empty()) base_origins.erase(p);
  int64_t d = (e && e->kind != kLocalWhiteout ? 1 : 0) -
              (o && o->kind != kLocalWhiteout ? 1 : 0);
  if (d != 0) {
    std::string_view a = p;
    do {
      a = ParentPath(a);
      auto it = non_white.find(a);
      if (it == non_white.end())
        it = non_white.emplace(std::string(a), 0).first;
      it->second += d;
      if (it->second == 0) non_white.erase(it);
    } while (a != "/");
  }
  if (e) {
    if (!e->base_origin.empty()) base_origins[p] = e->base_origin;
    entries[p] = std::move(*e);
    if (!o) {
      std::string_view c = p;
      while (c != "/") {
        std::string_view parent = ParentPath(c);
        auto it = tree.find(parent);
        if (it == tree.end())
          it = tree.emplace(std::string(parent), StringSet{}).first;
        if (!it->second.emplace(BaseName(c)).second) break;
        c = parent;
      }
    }
  } else {
    entries.erase(p);
    if (o) {
      std::string c = p;
      while (c != "/") {
        if (entries.contains(c)) break;
        if (auto it = tree.find(c); it != tree.end() && !it->second.empty())
          break;
        std::string parent(ParentPath(c));
        auto it = tree.find(parent);
        if (it != tree.end()) {
          it->second.erase(std::string(BaseName(c)));
          if (it->second.empty()) tree.erase(it);
        }
        c = parent;
      }
    }
  }
  return o;
}

std::vector<std::string> FS::LocalIndex::EntriesUnder(
    std::string_view d) const {
  std::vector<std::string> out;
  if (entries.contains(d)) out.emplace_back(d);
  std::vector<std::string> stack{std::string(d)};
  while (!stack.empty()) {
    std::string cur = std::move(stack.back());
    stack.pop_back();
    auto it = tree.find(cur);
    if (it == tree.end()) continue;
    for (const std::string& n : it->second) {
      std::string child = ChildPath(cur, n);
      if (entries.contains(child)) out.push_back(child);
      stack.push_back(std::move(child));
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

void FS::SetLocked(const std::string& p, std::optional<LocalEntry> e) {
  std::optional<LocalEntry> copy = e;
  std::optional<LocalEntry> o = index_.Set(p, std::move(e));
  inodes_.SyncLocalEntryLocked(p, o, copy);
}

void FS::ResetLocked(const RecordSet* set) {
  index_ = LocalIndex{};
  if (set != nullptr) {
    index_.entries.reserve(set->size());
    for (const auto& [p, e] : *set) {
      if (e) index_.Set(p, e);
    }
  }
  inodes_.local_by_ino.clear();
  for (const auto& [p, e] : index_.entries) {
    inodes_.SyncLocalEntryLocked(p, std::nullopt, e);
  }
}

// ---- Inode table ----

uint64_t FS::InodeTable::AllocLocked() {
  while (true) {
    uint64_t n = next_ino.fetch_add(1);
    if (n < 2 || n >= kInoLimit) {
      next_ino.store(2);
      continue;
    }
    if (local_by_ino.contains(n)) continue;
    if (base_override_by_ino && base_override_by_ino->contains(n)) continue;
    return n;
  }
}

void FS::InodeTable::Advance(uint64_t n) {
  if (n < 2 || n >= kInoLimit) return;
  uint64_t cur = next_ino.load();
  while (n > cur && !next_ino.compare_exchange_weak(cur, n)) {
  }
}

uint64_t FS::InodeTable::SubtreeFloorLocked(std::string_view p) const {
  if (subtree_gen.empty()) return 0;
  uint64_t floor = 0;
  if (auto it = subtree_gen.find("/"); it != subtree_gen.end())
    floor = it->second;
  if (p == "/") return floor;
  for (size_t i = p.find('/', 1);; i = p.find('/', i + 1)) {
    std::string_view a = p.substr(0, i);
    if (auto it = subtree_gen.find(a); it != subtree_gen.end())
      floor = std::max(floor, it->second);
    if (i == std::string_view::npos) break;
  }
  return floor;
}

std::optional<uint64_t> FS::InodeTable::BaseInoRLocked(std::string_view p,
                                                       std::string_view b,
                                                       const Manifest& m,
                                                       bool shared) const {
  if (base_overrides) {
    if (auto it = base_overrides->find(p); it != base_overrides->end())
      return it->second;
  }
  uint64_t h = HashBasePath(b);
  if (shared || m.IsHashColliding(b)) return std::nullopt;
  if (auto it = local_by_ino.find(h);
      it != local_by_ino.end() && it->second != p) {
    return std::nullopt;
  }
  if (base_override_by_ino) {
    if (auto it = base_override_by_ino->find(h);
        it != base_override_by_ino->end() && it->second != p) {
      return std::nullopt;
    }
  }
  return h;
}

uint64_t FS::InodeTable::BaseInoWriteLocked(const std::string& p,
                                            std::string_view b,
                                            const Manifest& m, bool shared) {
  if (auto n = BaseInoRLocked(p, b, m, shared)) return *n;
  uint64_t n = AllocLocked();
  if (!base_overrides) {
    base_overrides = std::make_unique<StringMap<uint64_t>>();
    base_override_by_ino =
        std::make_unique<std::unordered_map<uint64_t, std::string>>();
  }
  (*base_overrides)[p] = n;
  (*base_override_by_ino)[n] = p;
  return n;
}

void FS::InodeTable::SyncLocalEntryLocked(const std::string& p,
                                          const std::optional<LocalEntry>& o,
                                          const std::optional<LocalEntry>& e) {
  if (o && o->kind != kLocalWhiteout && o->ino != 0) {
    if (auto it = local_by_ino.find(o->ino);
        it != local_by_ino.end() && it->second == p) {
      local_by_ino.erase(it);
    }
  }
  if (!e) return;
  DropBasePathLocked(p);
  if (e->gen > 1) RaisePathGen(p, e->gen);
  if (e->kind == kLocalWhiteout || e->ino == 0) return;
  local_by_ino[e->ino] = p;
  if (e->ino >= 1 && e->ino < kInoLimit - 1) Advance(e->ino + 1);
}

void FS::InodeTable::RaisePathGen(const std::string& p, uint64_t g) {
  auto& cur = path_gen[p];
  cur = std::max(cur, g);
  gen_counter = std::max(gen_counter, g);
}

uint64_t FS::InodeTable::PathGen(std::string_view p) const {
  if (path_gen.empty()) return 0;
  auto it = path_gen.find(p);
  return it == path_gen.end() ? 0 : it->second;
}

void FS::InodeTable::DropBasePathLocked(std::string_view p) {
  if (!base_overrides) return;
  auto it = base_overrides->find(p);
  if (it == base_overrides->end()) return;
  auto rit = base_override_by_ino->find(it->second);
  if (rit != base_override_by_ino->end() && rit->second == p)
    base_override_by_ino->erase(rit);
  base_overrides->erase(it);
}

bool FS::InodeTable::FinalizeReplay(StringMap<LocalEntry>& entries) {
  bool repaired = false;
  std::vector<std::string> missing;
  for (auto& [p, e] : entries) {
    if (e.kind == kLocalWhiteout) continue;
    bool had_no_gen = e.gen == 0;
    if (had_no_gen) e.gen = 1;
    gen_counter = std::max(gen_counter, e.gen);
    if (e.ino != 0) {
      local_by_ino[e.ino] = p;
      if (e.ino < kInoLimit - 1) Advance(e.ino + 1);
      if (had_no_gen) repaired = true;
    } else {
      missing.push_back(p);
      repaired = true;
    }
  }
  std::sort(missing.begin(), missing.end());
  for (const std::string& p : missing) {
    uint64_t n = AllocLocked();
    entries[p].ino = n;
    local_by_ino[n] = p;
  }
  return repaired;
}

void FS::InodeTable::DropBaseSubtreeLocked(std::string_view d) {
  if (!base_overrides) return;
  if (d == "/") {
    base_overrides.reset();
    base_override_by_ino.reset();
    return;
  }
  for (auto it = base_overrides->begin(); it != base_overrides->end();) {
    if (AtOrBelow(it->first, d)) {
      auto rit = base_override_by_ino->find(it->second);
      if (rit != base_override_by_ino->end() && rit->second == it->first) {
        base_override_by_ino->erase(rit);
      }
      it = base_overrides->erase(it);
    } else {
      ++it;
    }
  }
}

// ---- Change ring ----

void FS::ChangeRing::Record(std::string op, std::string path,
                            std::string old_path) {
  std::lock_guard l(mu_);
  ChangeEvent ev{++seq_, NowNs(), std::move(op), std::move(path),
                 std::move(old_path)};
  const size_t cap = buf_.size();
  if (count_ < cap) {
    buf_[(head_ + count_) % cap] = std::move(ev);
    ++count_;
  } else {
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

  auto fail = [&](Error e) -> Result<std::unique_ptr<FS>> {
    (void)fs->Close();
    return Fail(std::move(e));
  };
  fs->ResetLocked(nullptr);
  auto replayed = fs->Replay(exclusive);
  if (!replayed) return fail(replayed.error());
  bool repaired = fs->inodes_.FinalizeReplay(fs->index_.entries);
  fs->records_ = replayed->records;
  if (replayed->records > 0) {
    if (replayed->base != fs->base_->CommitID()) {
      return fail(Error::New(
          kErrBaseMismatch, std::string(kErrBaseMismatch.name) + ": recorded " +
                                Q(replayed->base) + ", given " +
                                Q(fs->base_->CommitID())));
    }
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
  if (exclusive) {
    if (auto st = fs->CollectGarbage(); !st) return fail(st.error());
    (void)fs->lock_file_.LockShared();
  }
  return fs;
}

Status FS::Close() {
  {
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
  Status first;
  if (journal_.valid()) {
    if (opts_.no_sync) (void)journal_.Sync();
    first = journal_.Close();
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
  std::shared_lock l(mu_);
  return base_;
}

// ---- Replay ----

Result<FS::ReplayResult> FS::Replay(bool modify) {
  ReplayResult out;
  auto info = dir_root_->Lstat("index");
  if (!info) {
    if (platform::IsNotExist(info.error())) return out;
    return Fail(info.error());
  }
  if (!info->IsRegular())
    return Fail(Invalid("lazyfs: " + dir_ + "/index is not a regular file"));
  VN_TRY(f, dir_root_->OpenFile("index", modify
                                             ? platform::OpenIntent::kReadWrite
                                             : platform::OpenIntent::kRead));
  auto streamed = StreamJournal(f, false, [&](JournalRecord& r) -> Status {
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
  if (!streamed->binary) out.base = streamed->base;
  out.legacy = !streamed->binary;
  journal_end_ = streamed->good_length;
  if (!modify) return out;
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
  if (!index.Rewind()) return;
  auto bytes = index.ReadAll();
  if (!bytes) return;
  platform::AtomicWriteOptions wo;
  wo.mode = 0600;
  if (!platform::WriteFileAtomic(where + "/index", *bytes, wo)) return;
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
  if (opts_.warn) {
    opts_.warn("lazyfs: the journal of " + dir_ + " was damaged after byte " +
               std::to_string(good_length) +
               "; its bytes and the contents it named were kept in " + where);
  }
}

// ---- Mutations ----

Status FS::RunMutation(const std::function<Result<MutationResult>()>& plan) {
  std::unique_lock j(journal_mu_);
  std::shared_lock r(mu_);
  if (closing_ || !dir_root_) return Fail(Error::Of(kErrClosed));
  if (shared_) return Fail(SharedError());
  auto planned = plan();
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
  VN_CHECK_OK(AppendLocked(EncodeWALFrame(kFrameDelta, next_ino, m.set)));
  std::optional<CompactionJob> job;
  {
    std::unique_lock w(mu_);
    for (auto& [p, e] : m.set) SetLocked(p, std::move(e));
    for (const std::string& n : m.drop_locals) hashes_.erase(n);
    ++mutation_epoch_;
    if (m.apply) m.apply();
    ++records_;
    if (records_ >= kCompactRecords &&
        records_ >= 2 * static_cast<int64_t>(index_.entries.size()) &&
        !compacting_ && !closing_ && dir_root_) {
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
  journal_end_ += frame.size();
  if (compacting_) compaction_tail_.emplace_back(frame);
  return Ok();
}

void FS::AfterMutation(std::optional<CompactionJob> job,
                       const std::vector<std::string>& drop) {
  if (!drop.empty()) {
    std::shared_ptr<platform::RootDir> files = FilesRoot();
    if (files) {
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
    if (!staged || closing_ || !dir_root_ || compact_epoch_ != job.epoch) {
      if (staged) (void)job.root->Remove(*staged);
      if (compact_epoch_ == job.epoch) {
        std::unique_lock w(mu_);
        compacting_ = false;
      }
      compaction_tail_.clear();
    } else {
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
  if (journal_.valid()) {
    (void)journal_.Close();
    journal_ = platform::File();
  }
  if (auto st = platform::Rename(dir_ + "/" + tmp, dir_ + "/index"); !st) {
    (void)dir_root_->Remove(tmp);
    (void)OpenJournalForAppend();
    return Fail(st.error());
  }
  records_ = 1 + static_cast<int64_t>(tail.size());
  (void)OpenJournalForAppend();
  return true;
}

Status FS::WriteSnapshotEntries() {
  VN_TRY(tmp, StageSnapshot(dir_root_, base_->CommitID(), index_.entries,
                            std::max<uint64_t>(2, inodes_.next_ino.load())));
  auto committed = CommitSnapshotLocked(tmp, {});
  if (!committed) return Fail(committed.error());
  if (!journal_.valid()) VN_CHECK_OK(OpenJournalForAppend());
  if (!opts_.no_sync) (void)platform::SyncDir(dir_);
  return Ok();
}

Status FS::CollectGarbage() {
  std::set<std::string, std::less<>> live;
  for (const auto& [p, e] : index_.entries) {
    if (e.kind == kLocalFile) live.insert(e.local);
  }
  VN_TRY(names, platform::ReadDirNames(files_dir_path_));
  for (const std::string& n : names) {
    if (!live.contains(n)) (void)files_root_->Remove(n);
  }
  if (auto top = platform::ReadDirNames(dir_)) {
    for (const std::string& n : *top) {
      if (n.starts_with("index.") && n.ends_with(".tmp"))
        (void)dir_root_->Remove(n);
    }
  }
  return Ok();
}

Error FS::SharedError() const {
  return Error::New(kErrLayerInUse, "lazyfs: the layer " + dir_ +
                                        " is open in another process; this "
                                        "view only reads");
}

std::shared_ptr<platform::RootDir> FS::FilesRoot() const {
  std::shared_lock l(mu_);
  return files_root_;
}

int64_t FS::RecordsForTesting() {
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
  return *e;
}

}  // namespace vn::lazyfs
