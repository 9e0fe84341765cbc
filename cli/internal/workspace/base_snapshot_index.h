// A base snapshot read for lookups only. The map of BaseSnapshotFiles costs a
// node and three strings per file, which for a checkout of 80,000 files is
// most of what a clean `vn status` allocates; the index keeps one 32-byte
// record per file pointing at its full path, hash and (when not the
// default) relative path side by side. A snapshot in the records form is
// its own index: the records and texts are read where they lie in the
// file, which the index holds. Of the older form, the texts are copied into
// large blocks and the decoded payload is let go of once read. A caller
// that edits the snapshot builds the map from it (ToSnapshot).
#ifndef VN_CLI_INTERNAL_WORKSPACE_BASE_SNAPSHOT_INDEX_H_
#define VN_CLI_INTERNAL_WORKSPACE_BASE_SNAPSHOT_INDEX_H_

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/internal/workspace/base_snapshot.h"
#include "core/base/error.h"
#include "core/objectid/objectid.h"
#include "core/strings/text_blocks.h"
#include "platform/fs.h"

namespace vn::workspace {
namespace internal {
class StreamedPayload;
}  // namespace internal

class FillingBaseIndex;

// One file of a snapshot as a reader sees it; the views last as long as the
// snapshot they came from and are not moved.
struct BaseFileView {
  std::string_view path;      // account-rooted, the map's key
  std::string_view rel_path;  // as BaseSnapshotFile::rel_path
  objectid::HashView hash;    // empty when the file has none
  uint32_t mode = 0;
  int64_t size = 0;
};

class BaseSnapshotIndex {
 public:
  BaseSnapshotIndex() = default;
  BaseSnapshotIndex(BaseSnapshotIndex&& other) noexcept {
    *this = std::move(other);
  }
  // Neither side may be filling (see FillingBaseIndex).
  BaseSnapshotIndex& operator=(BaseSnapshotIndex&& other) noexcept;

  // Reads a decompressed payload of .vn/base_snapshot.bin, failing where
  // DecodeBaseSnapshot fails. Entries out of path order are put in order, and
  // of a path stored twice the later entry counts, as in the decoded map.
  static Result<BaseSnapshotIndex> Parse(std::string_view payload);
  // The same for a payload still being decompressed: its entries are read
  // as its bytes come, and the payload is let go of once whole. It fails
  // wherever Parse might, with no reason of its own: the caller then reads
  // the record whole, which names the fault.
  static Result<BaseSnapshotIndex> ParseStreamed(internal::StreamedPayload* in);
  // The same into fill's index, whose files readers may look up while it
  // fills (see FillingBaseIndex). It fails, with fill's readers told the
  // index is unsettled, where ParseStreamed fails and also where the index
  // would have to be put in order or holds a file whose relative path is
  // not its path without the leading "/".
  static Status ParseStreamedInto(internal::StreamedPayload* in,
                                  FillingBaseIndex* fill);
  // The index of a snapshot file in the records form, which it holds;
  // fails where DecodeBaseSnapshot fails.
  static Result<BaseSnapshotIndex> OfRecords(platform::FileBytes bytes);

  // The commit id is set once the index is whole.
  std::string_view commit_id() const { return commit_id_; }
  // The files in so far: all of them unless the index is still filling.
  size_t size() const { return count_.load(std::memory_order_acquire); }
  bool empty() const { return size() == 0; }
  // The i-th file in path order.
  BaseFileView At(size_t i) const {
    const Entry& e = data_[i];
    const std::string_view path = PathOf(e);
    const uint32_t hash_len = e.hash & ~kRawHash;
    std::string_view rel;
    if (e.rel_len == kDefaultRel) {
      rel = path.starts_with('/') ? path.substr(1) : path;
    } else {
      rel = std::string_view(TextOf(e) + e.path_len + hash_len, e.rel_len);
    }
    return {
        path, rel,
        objectid::HashView{std::string_view(TextOf(e) + e.path_len, hash_len),
                           (e.hash & kRawHash) != 0},
        e.mode, e.size};
  }
  // The place of the first file whose path is not less than path.
  size_t LowerBound(std::string_view path) const;
  // The same, for a caller whose paths come in increasing order: the search
  // starts at from (a place found before, for a smaller path) and widens its
  // step from there, so a path near the last costs a few comparisons.
  size_t LowerBoundFrom(std::string_view path, size_t from) const;
  std::optional<BaseFileView> Find(std::string_view path) const;
  // The path of the i-th file, without the rest of its view.
  std::string_view PathAt(size_t i) const { return PathOf(data_[i]); }
  // Whether every file's relative path is its path without the leading "/",
  // holding no "\\": then no file's relative path is another than its key
  // gives. Looked at once, on the first call, when the index is whole.
  bool AllPlain() const;
  // The snapshot as the editable map, equal to DecodeBaseSnapshot's.
  BaseSnapshot ToSnapshot() const;

 private:
  // One file, as a record of the records form holds it. Its text, at text
  // past base_, is the path, the hash's bytes right after it, then the
  // relative path when it is not the default one (the path without its
  // leading "/"; rel_len kDefaultRel).
  struct Entry {
    uint64_t text = 0;
    uint32_t path_len = 0;
    uint32_t mode = 0;
    int64_t size = 0;
    uint32_t rel_len = 0;
    // The hash's length, and kRawHash when it is stored raw.
    uint32_t hash = 0;
  };
  static_assert(sizeof(Entry) == 32 && alignof(Entry) == 8);
  static constexpr uint32_t kDefaultRel = UINT32_MAX;
  static constexpr uint32_t kRawHash = 1u << 31;

  // The entries of data (the payload's first bytes, whole at total bytes,
  // given again with more of them by grow) into *out.
  // With fill (whose index out is), the entries are published to its
  // readers as they come, and the parse fails instead of putting them in
  // order or taking an odd relative path.
  template <class Grow>
  static Status ParseInto(BaseSnapshotIndex* out, std::string_view data,
                          size_t total, Grow&& grow,
                          FillingBaseIndex* fill = nullptr);

  friend class FillingBaseIndex;

  const char* TextOf(const Entry& e) const {
    return reinterpret_cast<const char*>(base_ + e.text);
  }
  std::string_view PathOf(const Entry& e) const {
    return std::string_view(TextOf(e), e.path_len);
  }
  // Where the entries' texts are counted from: 0 when each holds its
  // text's address (the older form's copies), else the file's text.
  uintptr_t base_ = 0;
  // The snapshot file, of the records form.
  platform::FileBytes bytes_;
  std::string commit_id_;
  // The entries, in path order once the index is whole. Readers look at the
  // first count_ of them through data_ and never at the vector itself,
  // which the parse fills (reserved first, so that it never moves) while
  // they read.
  std::vector<Entry> entries_;
  const Entry* data_ = nullptr;
  std::atomic<size_t> count_{0};
  // AllPlain's answer: 0 before it is asked, else kPlain or kNotPlain.
  static constexpr int kPlain = 1, kNotPlain = 2;
  mutable std::atomic<int> plain_{0};
  // The entries' texts, which do not move for the index's life, in blocks
  // of one size class of the allocator.
  strings::TextBlocks<128 << 10> text_;
};

// An index filled in path order by one thread (the reader of the snapshot)
// while others already look up the files that are in: a scan's walkers need
// a folder's tracked names only, which come long before the last of the
// snapshot's files, and so start walking while the rest is read. A reader
// waits (WaitPast) until every file before the path it asks about is in;
// what it then looks up in index() is what the whole index would give, as
// long as the index settles whole. The entries are published with release
// and read after an acquire of their count, so no reader sees a torn one.
class FillingBaseIndex {
 public:
  enum class Reach {
    // Every file whose path is less than the one asked about is in index(),
    // and so is the first that is not, if there is one.
    kIn,
    // The snapshot is not read into this index (it is read another way):
    // look it up as usual, once it is read.
    kElsewhere,
    // The snapshot came out of order, damaged, or with a file whose
    // relative path is not its path without the leading "/": what was read
    // of index() may differ from the snapshot as read whole, so whatever
    // was decided from it must be decided again once the snapshot is read.
    kUnsettled,
  };

  FillingBaseIndex() = default;
  FillingBaseIndex(const FillingBaseIndex&) = delete;
  FillingBaseIndex& operator=(const FillingBaseIndex&) = delete;

  // Waits until the files up to path are in, or the index settles.
  Reach WaitPast(std::string_view path) const;
  // Whether readers may still wait: the index is neither whole nor settled
  // another way. A hint only; it does not wait.
  bool Filling() const;
  // Whether the index was filled whole, in order, with no odd file.
  bool Whole() const { return state_.load() == kWhole; }
  // The files in so far, or all of them once whole (kept after an unsettled
  // end, for the readers still looking at them, until this goes).
  const BaseSnapshotIndex& index() const { return index_; }

 private:
  friend class BaseSnapshotIndex;
  friend class LazyBaseSnapshot;
  enum State : int { kStarting, kFilling, kWhole, kNotHere, kUnsettledEnd };

  // The filler's side: the first n entries are in.
  void Publish(size_t n);
  // Takes a whole index read another way, and settles whole.
  void TakeWhole(BaseSnapshotIndex&& index);
  // Ends the fill; readers waiting are woken.
  void Settle(State s);
  // Settles a fill that was not settled yet: kNotHere if nothing was
  // published, else kUnsettledEnd.
  void SettleUnlessDone();
  std::optional<Reach> Reached(std::string_view path) const;

  BaseSnapshotIndex index_;
  std::atomic<int> state_{kStarting};
  mutable std::atomic<int> waiters_{0};
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
};

class LazyBaseSnapshot;
class PatchedBaseFiles;

// A snapshot's files as a reader looks them up, whether they are held in the
// editable map or in the index; a default one stands for no snapshot. The
// snapshot must outlive it, and may still be filling in when it is made (a
// pointer to a map or an index being built is enough).
class BaseFilesRef {
 public:
  BaseFilesRef() = default;
  BaseFilesRef(std::nullptr_t) {}  // NOLINT
  BaseFilesRef(const BaseSnapshotFiles* files) : map_(files) {}  // NOLINT
  BaseFilesRef(const BaseSnapshotIndex* index) : index_(index) {}  // NOLINT
  // Whichever form the snapshot was read into, looked at on each call.
  BaseFilesRef(const LazyBaseSnapshot* lazy) : lazy_(lazy) {}  // NOLINT
  // A snapshot with a patch applied (see base_snapshot_patch.h).
  BaseFilesRef(const PatchedBaseFiles* patched)  // NOLINT
      : patched_(patched) {}

  bool null() const {
    return map_ == nullptr && index_ == nullptr && lazy_ == nullptr &&
           patched_ == nullptr;
  }
  // The same files, for a reader of those whose paths start with prefix
  // alone: of a patched snapshot whose patch changes none of those, its
  // base, read without the merge with the patch; else these.
  BaseFilesRef Below(std::string_view prefix) const;
  // The index these files are read from, when they are one (or a lazy
  // snapshot read into one) whose every file is plain (AllPlain); else null.
  const BaseSnapshotIndex* PlainIndex() const;
  // The patched snapshot this stands for, if it is one.
  const PatchedBaseFiles* patched() const { return patched_; }
  size_t size() const;
  std::optional<BaseFileView> Find(std::string_view path) const;
  // Find for paths that come in increasing order: *hint is where the last
  // search ended (0 at first), and is moved on.
  std::optional<BaseFileView> FindNear(std::string_view path,
                                       size_t* hint) const;
  // Calls each(view) for the files from the first whose path is not less
  // than from, in path order, while each returns true.
  template <class Each>
  void ForEachFrom(std::string_view from, Each&& each) const;
  // The same, where each(view, &skip_to) may also set skip_to: the pass then
  // goes on from the first later file whose path is not less than it,
  // looked up from where the pass stands rather than over all the files.
  template <class Each>
  void ForEachSkipping(std::string_view from, Each&& each) const;
  // Calls each(view), in path order, for every file whose relative path may
  // be another than its key without the leading "/" (or hold a "\\"): all
  // of them, but of an index that holds none such (BaseSnapshotIndex::
  // AllPlain), and of such an index with a patch over it, only the files
  // the patch puts in.
  void ForEachNotKnownPlain(
      const std::function<void(const BaseFileView&)>& each) const;

  // A forward pass over the files in path order.
  class Cursor {
   public:
    explicit Cursor(const BaseFilesRef& files);
    // From the first file whose path is not less than from.
    Cursor(const BaseFilesRef& files, std::string_view from);
    // Inside a run of the base index's own files (no change of a patch
    // among them, which is most of any pass) these are a place in the index;
    // elsewhere they take the merge's steps.
    bool Valid() const { return InRun(i_) || ValidMerged(); }
    BaseFileView Get() const {
      return InRun(i_) ? index_->At(i_) : GetMerged();
    }
    void Next() {
      if (InRun(i_ + 1)) {
        ++i_;
      } else {
        NextMerged();
      }
    }
    // Moves on to the first file whose path is not less than path, when that
    // lies ahead; a path not after the cursor's leaves it where it is.
    void SkipTo(std::string_view path);

   private:
    // run_end_ of a run that lasts to the index's end, however far it has
    // filled.
    static constexpr size_t kToIndexEnd = SIZE_MAX;
    bool InRun(size_t k) const {
      return k < run_end_ && (run_end_ != kToIndexEnd || k < index_->size());
    }
    // Where the cursor stands now, for the inline steps: the end of the run
    // the place i_ may go on in (0 for none).
    void SetRun();
    bool ValidMerged() const;
    BaseFileView GetMerged() const;
    void NextMerged();
    // The snapshot's own files (of a patched one, those of its base).
    void StartBase(const BaseFilesRef& files, std::string_view from);
    bool BaseValid() const;
    BaseFileView BaseGet() const;
    void BaseNext();
    // A patched snapshot's: its base's files merged with the patch's
    // changes, the j-th change next (base_snapshot_patch.cc).
    void SettlePatched();
    bool ChangeFirst() const;
    // Of a patched index: finds stop_ for the next change.
    void FindStop();
    // Where the base's next file stands against the next change's path:
    // before it (< 0), at it (0), or after it or past the base's end (> 0).
    int BaseAgainstChange() const;

    const BaseSnapshotIndex* index_ = nullptr;
    size_t i_ = 0;
    const BaseSnapshotFiles* map_ = nullptr;
    BaseSnapshotFiles::const_iterator it_;
    const PatchedBaseFiles* patched_ = nullptr;
    size_t j_ = 0;
    bool change_first_ = false;  // of a patched one: as SettlePatched left it
    // Of a patched index: the place of the first of its files whose path is
    // not less than the next change's, never before i_. The files before it
    // are passed without a comparison of their paths: a patch changes a few
    // of the snapshot's files, and its cursor is most of some passes.
    size_t stop_ = 0;
    size_t run_end_ = 0;
  };

  static BaseFileView ViewOf(const BaseSnapshotFiles::value_type& kv) {
    return {kv.first, kv.second.rel_path,
            objectid::HashView::Text(kv.second.content_hash), kv.second.mode,
            kv.second.size};
  }

 private:
  const BaseSnapshotFiles* map_ = nullptr;
  const BaseSnapshotIndex* index_ = nullptr;
  const LazyBaseSnapshot* lazy_ = nullptr;
  const PatchedBaseFiles* patched_ = nullptr;
};

// The workspace's base snapshot as a scan reads it: the binary file read and
// checked into the index, whose lookups serve the ignore rules and the check
// of a checkout against its base; the editable map built only for a caller
// that asks for it. The older JSON form and a snapshot read some other way
// come as the map.
class LazyBaseSnapshot {
 public:
  // Fails where ReadBaseSnapshot fails.
  Status Open(const std::string& root);
  // Called before Open (by the thread that then starts Open's): Open reads
  // the snapshot into the index this gives, which other threads may look
  // up while Open fills it (see FillingBaseIndex). It is settled when Open
  // returns, and lives until Drop or the end of this.
  const FillingBaseIndex* FillAsRead();
  // Settles the fill FillAsRead gave if Open was never called (its readers
  // then read the snapshot as usual).
  void SettleFill();
  // Takes a snapshot read some other way instead.
  void Assign(BaseSnapshot snap);
  // The files for lookups, once Open or Assign returned.
  BaseFilesRef Files() const {
    return indexed_ != nullptr ? BaseFilesRef(indexed_)
                               : BaseFilesRef(&snap_.files);
  }
  std::string_view commit_id() const {
    return indexed_ != nullptr ? indexed_->commit_id()
                               : std::string_view(snap_.commit_id);
  }
  // The index, when the snapshot was read into one (until Drop).
  const BaseSnapshotIndex* Index() const { return indexed_; }
  // The map, built on the first call; safe from several threads.
  const BaseSnapshot& Load();
  // Moves the map out, built first if it was not; Load gives an empty map
  // after.
  BaseSnapshot Take();
  // Lets go of everything read.
  void Drop();

 private:
  // index_ or the fill's, when the snapshot was read into an index.
  const BaseSnapshotIndex* indexed_ = nullptr;
  BaseSnapshotIndex index_;
  std::unique_ptr<FillingBaseIndex> filling_;
  std::once_flag once_;
  BaseSnapshot snap_;
};

template <class Each>
void BaseFilesRef::ForEachFrom(std::string_view from, Each&& each) const {
  if (lazy_ != nullptr) return lazy_->Files().ForEachFrom(from, each);
  if (patched_ != nullptr) {
    for (Cursor c(*this, from); c.Valid(); c.Next()) {
      if (!each(c.Get())) return;
    }
  } else if (index_ != nullptr) {
    for (size_t i = index_->LowerBound(from); i < index_->size(); ++i) {
      if (!each(index_->At(i))) return;
    }
  } else if (map_ != nullptr) {
    for (auto it = map_->lower_bound(std::string(from)); it != map_->end();
         ++it) {
      if (!each(ViewOf(*it))) return;
    }
  }
}

template <class Each>
void BaseFilesRef::ForEachSkipping(std::string_view from, Each&& each) const {
  if (lazy_ != nullptr) return lazy_->Files().ForEachSkipping(from, each);
  std::string skip_to;
  if (patched_ != nullptr) {
    for (Cursor c(*this, from); c.Valid();) {
      const BaseFileView f = c.Get();
      if (!each(f, &skip_to)) return;
      // Only forward: a skip back would never end.
      if (!skip_to.empty() && skip_to > f.path) {
        c.SkipTo(skip_to);
      } else {
        c.Next();
      }
      skip_to.clear();
    }
    return;
  }
  if (index_ != nullptr) {
    for (size_t i = index_->LowerBound(from); i < index_->size();) {
      const BaseFileView f = index_->At(i);
      if (!each(f, &skip_to)) return;
      // Only forward: a skip back would never end.
      if (!skip_to.empty() && skip_to > f.path) {
        i = index_->LowerBoundFrom(skip_to, i + 1);
      } else {
        ++i;
      }
      skip_to.clear();
    }
    return;
  }
  std::string start(from);
  for (bool more = true; more;) {
    more = false;
    ForEachFrom(start, [&](const BaseFileView& f) {
      if (!each(f, &skip_to)) return false;
      if (skip_to.empty()) return true;
      // Only forward: a skip back would never end.
      if (skip_to > f.path) {
        start = std::move(skip_to);
        more = true;
        skip_to.clear();
        return false;
      }
      skip_to.clear();
      return true;
    });
  }
}

}  // namespace vn::workspace

#endif  // VN_CLI_INTERNAL_WORKSPACE_BASE_SNAPSHOT_INDEX_H_
