#include "cli/internal/workspace/base_snapshot.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <type_traits>

#include "cli/internal/workspace/base_snapshot_format.h"
#include "cli/internal/workspace/base_snapshot_index.h"
#include "cli/internal/workspace/base_snapshot_patch.h"
#include "cli/internal/workspace/cow.h"
#include "cli/internal/workspace/journal.h"
#include "cli/internal/workspace/meta_codec.h"
#include "cli/internal/workspace/metadata.h"
#include "cli/internal/workspace/record_repair.h"
#include "cli/internal/workspace/records_form.h"
#include "cli/internal/workspace/refused.h"
#include "core/objectid/objectid.h"
#include "platform/fs.h"

namespace vn::workspace {
namespace {

using internal::snapshot::DefaultRel;
using internal::snapshot::kFlagExecutable;
using internal::snapshot::kFlagRawHash;
using internal::snapshot::kFlagRegular;
using internal::snapshot::kFlagRelPath;
using internal::snapshot::kMagic;
using internal::snapshot::kVersion;

Result<BaseSnapshot> ReadLegacyJSON(const std::string& root) {
  auto data = platform::ReadFile(LegacyBaseSnapshotPath(root));
  if (!data) {
    if (platform::IsNotExist(data.error())) return BaseSnapshot{};
    return Fail(data.error());
  }
  nlohmann::json j;
  VN_CHECK_OK(ReadJSONBytes(*data, &j));
  BaseSnapshot out;
  try {
    if (auto it = j.find("commit_id"); it != j.end() && !it->is_null()) {
      out.commit_id = it->get<std::string>();
    }
    if (auto it = j.find("files"); it != j.end() && it->is_object()) {
      for (const auto& [key, f] : it->items()) {
        BaseSnapshotFile rec;
        if (f.is_object()) {
          rec.path = f.value("path", "");
          rec.rel_path = f.value("rel_path", "");
          rec.content_hash = f.value("content_hash", "");
          auto mode =
              JsonIntField(f, "mode", 0, std::numeric_limits<uint32_t>::max());
          auto size =
              JsonIntField(f, "size", std::numeric_limits<int64_t>::min(),
                           std::numeric_limits<int64_t>::max());
          if (!mode || !size) {
            return Fail(
                Error::New(kErrInvalidArgument,
                           "decode base snapshot json: mode or size of " + key +
                               " out of range"));
          }
          rec.mode = static_cast<uint32_t>(*mode);
          rec.size = *size;
        }
        out.files[key] = std::move(rec);
      }
    }
  } catch (const nlohmann::json::exception& e) {
    return Fail(
        Error::New(kErrInvalidArgument,
                   std::string("decode base snapshot json: ") + e.what()));
  }
  return out;
}

}  // namespace

Status WriteBaseSnapshotJSON(const std::string& path,
                             const BaseSnapshot& snapshot) {
  // The object keeps insertion order in a vector, where each keyed insert
  // searches every key before it: a lazy workspace of 100,000 files took
  // minutes. The snapshot's keys are unique and sorted already, so they are
  // appended.
  encoding::Json files = encoding::Json::object();
  auto& entries = files.get_ref<encoding::Json::object_t&>();
  entries.reserve(snapshot.files.size());
  for (const auto& [key, f] : snapshot.files) {
    entries.emplace_back(key, encoding::Json{{"path", f.path},
                                             {"rel_path", f.rel_path},
                                             {"content_hash", f.content_hash},
                                             {"mode", f.mode},
                                             {"size", f.size}});
  }
  return WriteCompactJSONFile(path,
                              encoding::Json{{"commit_id", snapshot.commit_id},
                                             {"files", std::move(files)}},
                              0644);
}

std::string BaseSnapshotPath(const std::string& root) {
  return platform::Join(root, ".vn/base_snapshot.bin");
}

std::string LegacyBaseSnapshotPath(const std::string& root) {
  return platform::Join(root, ".vn/base_snapshot.json");
}

std::string EncodeBaseSnapshot(std::string_view commit_id,
                               const BaseSnapshotFiles* files) {
  static const BaseSnapshotFiles kEmpty;
  const BaseSnapshotFiles& fs = files != nullptr ? *files : kEmpty;
  internal::SnapshotEncoder enc(commit_id, fs.size());
  for (const auto& [key, f] : fs) {
    enc.Add(f.path.empty() ? std::string_view(key) : std::string_view(f.path),
            f.rel_path, objectid::HashView::Text(f.content_hash), f.mode,
            f.size);
  }
  return enc.Finish();
}

namespace {

// The largest entry: flags, the shared prefix's length, the path's rest and
// the relative path of at most kMaxEntryPath bytes each, a hash text, the
// mode and the size.
constexpr uint64_t kMaxEntry = 1 + 10 + 2 * (5 + internal::kMaxEntryPath) +
                               (5 + internal::kMaxEntryHash) + 5 + 10;

// The payload holds its commit id, its entry count and at most that many
// entries.
std::optional<uint64_t> PayloadLimit(std::string_view head) {
  internal::PayloadReader r(head);
  if (!r.String()) return std::nullopt;
  auto count = r.Uvarint();
  if (!count) return std::nullopt;
  return internal::BoundOf(r.pos(), *count, kMaxEntry);
}

Result<std::string> Payload(std::string_view data) {
  if (data.size() < 5 || data.substr(0, 4) != kMagic ||
      static_cast<uint8_t>(data[4]) != kVersion) {
    return Fail("invalid base snapshot header");
  }
  auto payload = internal::MetaDecompress(data.substr(5), PayloadLimit);
  if (!payload) return Fail(payload.error().Wrap("decompress base snapshot"));
  return std::move(*payload);
}

// One entry as the payload holds it; the views last until the next entry is
// read (path) or as long as the payload (the rest).
struct StoredEntry {
  std::string_view path;
  // What the path adds to the one before it (the whole path for the first).
  std::string_view suffix;
  std::string_view rel;   // the stored relative path, or empty for the default
  std::string_view hash;  // 32 raw bytes, or the hash text
  bool raw_hash = false;
  uint32_t mode = kModeRegular;
  uint64_t size = 0;
  // Whether the path sorts after the entry's before (true for the first).
  bool after_prev = true;
};

// Whether the path made of prev's first prefix bytes and suffix sorts after
// prev: told by the rest against prev past the shared prefix, whose first
// bytes differ when the prefix is as long as it can be (as the writer makes
// it), without comparing the prefix again.
bool AfterPrev(std::string_view prev, size_t prefix, std::string_view suffix) {
  const std::string_view tail = prev.substr(prefix);
  if (suffix.empty()) return false;  // a prefix of prev, or prev itself
  if (tail.empty()) return true;     // prev itself and more
  const auto s = static_cast<unsigned char>(suffix.front());
  const auto t = static_cast<unsigned char>(tail.front());
  return s != t ? s > t : tail < suffix;
}

// No grow: the payload is whole.
struct Whole {};

// Reads the commit id and then each entry of a decompressed snapshot, in
// stored order, into sink; the one reading of the format, shared by the map
// and the index. A payload still being decompressed is read through grow,
// which gives it again with at least the first n bytes (or all of it) there
// before each entry is read: a stored entry takes at most kMaxEntry bytes,
// and one that takes more only fails here to be read whole by the caller.
template <class Sink, class Grow = Whole>
Status ParseEntries(std::string_view payload, std::string_view* commit_id,
                    uint64_t* count_out, Sink&& sink, Grow&& grow = {}) {
  constexpr bool kGrows = !std::is_same_v<std::decay_t<Grow>, Whole>;
  internal::PayloadReader r(payload);
  VN_TRY(commit, r.String());
  *commit_id = commit;
  VN_TRY(count, r.Uvarint());
  *count_out = count;
  std::string path;  // the entry's path, rebuilt from the one before
  for (uint64_t i = 0; i < count; ++i) {
    if constexpr (kGrows) {
      if (r.remaining() < kMaxEntry) r.Rebase(grow(r.pos() + kMaxEntry));
    }
    if (r.AtEnd())
      return Fail("truncated base snapshot entry " + std::to_string(i));
    VN_TRY(flags, r.Byte());
    VN_TRY(prefix, r.Uvarint());
    if (prefix > path.size()) {
      return Fail("invalid prefix length " + std::to_string(prefix) +
                  " in base snapshot");
    }
    VN_TRY(suffix, r.String());
    StoredEntry e;
    if (i > 0) e.after_prev = AfterPrev(path, prefix, suffix);
    path.resize(prefix);
    path.append(suffix);
    e.path = path;
    e.suffix = suffix;
    if (flags & kFlagRelPath) {
      VN_TRY(rel, r.String());
      e.rel = rel;
    }
    if (flags & kFlagRawHash) {
      if (r.remaining() < 32) return Fail("truncated sha256 in base snapshot");
      e.hash = r.Raw(32);
      e.raw_hash = true;
    } else {
      VN_TRY(h, r.String());
      e.hash = h;
    }
    if (flags & kFlagRegular) {
      e.mode = kModeRegular;
    } else if (flags & kFlagExecutable) {
      e.mode = kModeExecutable;
    } else {
      VN_TRY(m, r.Uvarint(std::numeric_limits<uint32_t>::max()));
      e.mode = static_cast<uint32_t>(m);
    }
    VN_TRY(size, r.Uvarint());
    e.size = size;
    sink(e);
  }
  return Ok();
}

// An entry's relative path: an empty one is the default one, stored or not
// (the encoder stores only one that differs from the default, so an
// explicitly empty one read as "" would be written back as the default).
std::string_view RelOf(const StoredEntry& e) {
  return e.rel.empty() ? DefaultRel(e.path) : e.rel;
}

std::string HashTextOf(std::string_view hash, bool raw) {
  return objectid::HashView{hash, raw}.ToText();
}

// A snapshot file of the records form, its header checked, its size and
// checksum found right.
struct Records {
  std::string_view commit;
  const char* records = nullptr;
  size_t count = 0;
  std::string_view text;
};

Result<Records> RecordsOf(std::string_view data) {
  using namespace internal::snapshot;  // NOLINT: the format's constants
  if (data.size() < kRecordsHeader ||
      data.substr(5, 3) != std::string_view("\0\0\0", 3)) {
    return Fail("invalid base snapshot header");
  }
  auto layout = internal::ReadRecordsLayout(data, kMagic, kVersionRecords,
                                            kRecordsHeader, kRecordSize);
  const uint64_t commit =
      layout ? internal::LoadLE<uint64_t>(layout->header.data() + 32) : 0;
  if (!layout || commit > layout->text.size()) {
    return Fail("base snapshot of " + std::to_string(data.size()) +
                " bytes does not hold what its header says or fails its "
                "checksum");
  }
  Records out;
  out.count = layout->count;
  out.records = layout->records.data();
  out.text = layout->text;
  out.commit = out.text.substr(0, commit);
  return out;
}

// Record i as a stored entry (its views into the file), after checking that
// its texts lie within the file's text; false when they do not.
bool RecordEntry(const Records& r, size_t i, StoredEntry* e) {
  using namespace internal::snapshot;  // NOLINT: the format's constants
  using internal::LoadLE;
  const char* p = r.records + i * kRecordSize;
  const auto at = LoadLE<uint64_t>(p);
  const auto path = LoadLE<uint32_t>(p + 8);
  const auto rel = LoadLE<uint32_t>(p + 24);
  const auto hash = LoadLE<uint32_t>(p + 28);
  const bool raw = (hash & kRawHashBit) != 0;
  const uint64_t hash_size = hash & ~kRawHashBit;
  if (raw && hash_size != 32) return false;
  const uint64_t rel_size = rel == kDefaultRel ? 0 : rel;
  const uint64_t end = at + path + hash_size + rel_size;
  if (at > r.text.size() || end > r.text.size() || end < at) return false;
  e->path = r.text.substr(at, path);
  e->suffix = e->path;
  e->hash = r.text.substr(at + path, hash_size);
  e->raw_hash = raw;
  e->rel = rel == kDefaultRel ? std::string_view()
                              : r.text.substr(at + path + hash_size, rel);
  e->mode = LoadLE<uint32_t>(p + 12);
  e->size = static_cast<uint64_t>(LoadLE<int64_t>(p + 16));
  return true;
}

// Each record of a snapshot file in the records form, in stored order, as
// ParseEntries gives the entries of the older form; every record is
// checked before the next is given.
template <class Sink>
Status ParseRecords(const Records& r, Sink&& sink) {
  std::string_view prev;
  for (size_t i = 0; i < r.count; ++i) {
    StoredEntry e;
    if (!RecordEntry(r, i, &e)) {
      return Fail("base snapshot entry " + std::to_string(i) +
                  " lies outside the file");
    }
    e.after_prev = i == 0 || prev < e.path;
    prev = e.path;
    sink(e);
  }
  return Ok();
}

// The map of a decompressed payload of the older form, or (records) of a
// file of the records form.
Status ParsePayload(std::string_view payload, BaseSnapshot* out,
                    bool records = false) {
  std::string_view commit;
  uint64_t count = 0;
  BaseSnapshotFiles& files = out->files;
  auto add = [&](const StoredEntry& e) {
    BaseSnapshotFile f;
    f.rel_path = std::string(RelOf(e));
    f.content_hash = HashTextOf(e.hash, e.raw_hash);
    f.mode = e.mode;
    f.size = static_cast<int64_t>(e.size);
    f.path = std::string(e.path);
    // Entries come in path order, so the end of the map is the place to
    // insert; a repeated path replaces the earlier entry.
    auto it = files.try_emplace(files.end(), std::string(e.path));
    it->second = std::move(f);
  };
  if (records) {
    VN_TRY(r, RecordsOf(payload));
    commit = r.commit;
    VN_CHECK_OK(ParseRecords(r, add));
  } else {
    VN_CHECK_OK(ParseEntries(payload, &commit, &count, add));
  }
  out->commit_id = std::string(commit);
  return Ok();
}

}  // namespace

Result<BaseSnapshot> DecodeBaseSnapshot(std::string_view data) {
  if (internal::snapshot::IsRecordsForm(data)) {
    BaseSnapshot out;
    VN_CHECK_OK(ParsePayload(data, &out, /*records=*/true));
    return out;
  }
  VN_TRY(payload, Payload(data));
  BaseSnapshot out;
  VN_CHECK_OK(ParsePayload(payload, &out));
  return out;
}

Result<BaseSnapshotIndex> BaseSnapshotIndex::Parse(std::string_view payload) {
  BaseSnapshotIndex out;
  VN_CHECK_OK(ParseInto(&out, payload, payload.size(), Whole{}));
  return out;
}

Result<BaseSnapshotIndex> BaseSnapshotIndex::ParseStreamed(
    internal::StreamedPayload* in) {
  BaseSnapshotIndex out;
  // The header (the commit id) comes before the first entry.
  constexpr size_t kHead = (64 << 10) + 16;
  Status st = ParseInto(&out, in->Wait(kHead), in->size(),
                        [in](size_t n) { return in->Wait(n); });
  // The entries hold copies of what they need; the payload goes.
  const bool whole = in->Finish().has_value();
  if (!st || !whole) return Fail("base snapshot not read as it came");
  return out;
}

Status BaseSnapshotIndex::ParseStreamedInto(internal::StreamedPayload* in,
                                            FillingBaseIndex* fill) {
  constexpr size_t kHead = (64 << 10) + 16;
  Status st = ParseInto(
      &fill->index_, in->Wait(kHead), in->size(),
      [in](size_t n) { return in->Wait(n); }, fill);
  const bool whole = in->Finish().has_value();
  if (!st || !whole) {
    // The readers may have looked at files that the snapshot read whole
    // would not give them (or give otherwise).
    fill->Settle(FillingBaseIndex::kUnsettledEnd);
    return Fail("base snapshot not read as it came");
  }
  fill->Settle(FillingBaseIndex::kWhole);
  return Ok();
}

Result<BaseSnapshotIndex> BaseSnapshotIndex::OfRecords(
    platform::FileBytes bytes) {
  VN_TRY(r, RecordsOf(bytes.view()));
  // Every record is checked before any is looked up.
  bool ordered = true;
  VN_CHECK_OK(ParseRecords(
      r, [&](const StoredEntry& e) { ordered = ordered && e.after_prev; }));
  BaseSnapshotIndex out;
  out.commit_id_ = std::string(r.commit);
  out.base_ = reinterpret_cast<uintptr_t>(r.text.data());
  // The file is mapped at a page's start, or read into a buffer of the
  // allocator's: the records lie at a multiple of eight bytes.
  const auto* records = reinterpret_cast<const Entry*>(r.records);
  if (reinterpret_cast<uintptr_t>(records) % alignof(Entry) != 0) {
    out.entries_.resize(r.count);
    std::memcpy(static_cast<void*>(out.entries_.data()), r.records,
                r.count * sizeof(Entry));
    records = out.entries_.data();
  }
  if (ordered) {
    out.data_ = records;
  } else {
    // The map's order: by path, a path stored twice kept as its later entry.
    std::vector<Entry> all(records, records + r.count);
    out.entries_.clear();
    std::stable_sort(all.begin(), all.end(),
                     [&](const Entry& a, const Entry& b) {
                       return out.PathOf(a) < out.PathOf(b);
                     });
    for (size_t i = 0; i < all.size(); ++i) {
      if (i + 1 < all.size() && out.PathOf(all[i + 1]) == out.PathOf(all[i])) {
        continue;
      }
      out.entries_.push_back(all[i]);
    }
    out.data_ = out.entries_.data();
  }
  out.count_.store(ordered ? r.count : out.entries_.size(),
                   std::memory_order_release);
  out.bytes_ = std::move(bytes);
  return out;
}

template <class Grow>
Status BaseSnapshotIndex::ParseInto(BaseSnapshotIndex* index,
                                    std::string_view data, size_t total,
                                    Grow&& grow, FillingBaseIndex* fill) {
  BaseSnapshotIndex& out = *index;
  std::string_view commit;
  uint64_t count = 0;
  bool ordered = true;
  // With fill: whether the entries are still published as they come. An
  // entry out of order, or one whose relative path is not the default
  // (which a reader of the index would have to gather from all of them),
  // ends that, and the parse fails.
  bool publishing = fill != nullptr;
  // Published in steps: each one may wake the readers waiting.
  constexpr size_t kPublishStep = 2048;
  VN_CHECK_OK(ParseEntries(
      data, &commit, &count,
      [&](const StoredEntry& e) {
        if (out.entries_.empty()) {
          // The count is bounded by the payload's size: each entry takes at
          // least four bytes.
          out.entries_.reserve(std::min<uint64_t>(count, total / 4));
          out.data_ = out.entries_.data();
        }
        if (e.path.size() > UINT32_MAX || e.rel.size() >= kDefaultRel ||
            e.hash.size() >= kRawHash) {
          publishing = false;
          return;  // refused below
        }
        if (fill != nullptr) {
          // Past this point only a reader's own copy of the entries is read:
          // the vector must not move.
          // The part of the path the entry before it shares holds no "\\"
          // (that entry was published): only the rest is looked at.
          const bool odd = !(e.path.size() > 1 && e.path.front() == '/' &&
                             (e.rel.empty() || e.rel == e.path.substr(1)) &&
                             e.suffix.find('\\') == std::string_view::npos);
          if (odd || out.entries_.size() == out.entries_.capacity())
            publishing = false;
          if (!publishing) return;
        }
        Entry x;
        const size_t n = e.path.size() + e.hash.size() + e.rel.size();
        char* text = out.text_.Take(n);
        std::memcpy(text, e.path.data(), e.path.size());
        std::memcpy(text + e.path.size(), e.hash.data(), e.hash.size());
        if (!e.rel.empty()) {
          std::memcpy(text + e.path.size() + e.hash.size(), e.rel.data(),
                      e.rel.size());
        }
        x.text = reinterpret_cast<uintptr_t>(text);
        x.path_len = static_cast<uint32_t>(e.path.size());
        x.rel_len =
            e.rel.empty() ? kDefaultRel : static_cast<uint32_t>(e.rel.size());
        x.hash =
            static_cast<uint32_t>(e.hash.size()) | (e.raw_hash ? kRawHash : 0);
        x.mode = e.mode;
        x.size = static_cast<int64_t>(e.size);
        if (!out.entries_.empty() && !e.after_prev) {
          ordered = false;
          if (fill != nullptr) {
            publishing = false;
            return;
          }
        }
        out.entries_.push_back(x);
        if (fill != nullptr && out.entries_.size() % kPublishStep == 0)
          fill->Publish(out.entries_.size());
      },
      grow));
  if (out.entries_.size() != count) {
    return Fail("base snapshot entry too long");
  }
  if (fill != nullptr && !publishing) {
    return Fail("base snapshot not in order to be read as it comes");
  }
  out.commit_id_ = std::string(commit);
  // Set already for a fill's readers, who may be reading it: written only
  // by a parse of none.
  if (out.data_ != out.entries_.data()) out.data_ = out.entries_.data();
  out.count_.store(out.entries_.size(), std::memory_order_release);
  if (!ordered) {
    // The map's order: by path, a path stored twice kept as its later entry.
    std::stable_sort(out.entries_.begin(), out.entries_.end(),
                     [&](const Entry& a, const Entry& b) {
                       return out.PathOf(a) < out.PathOf(b);
                     });
    std::vector<Entry> unique;
    unique.reserve(out.entries_.size());
    for (size_t i = 0; i < out.entries_.size(); ++i) {
      if (i + 1 < out.entries_.size() &&
          out.PathOf(out.entries_[i + 1]) == out.PathOf(out.entries_[i])) {
        continue;
      }
      unique.push_back(out.entries_[i]);
    }
    out.entries_ = std::move(unique);
    out.data_ = out.entries_.data();
    out.count_.store(out.entries_.size(), std::memory_order_release);
  }
  return Ok();
}

BaseSnapshot BaseSnapshotIndex::ToSnapshot() const {
  BaseSnapshot out;
  out.commit_id = std::string(commit_id());
  for (size_t i = 0; i < size(); ++i) {
    const BaseFileView v = At(i);
    out.files.emplace_hint(
        out.files.end(), std::string(v.path),
        BaseSnapshotFile{std::string(v.path), std::string(v.rel_path),
                         v.hash.ToText(), v.mode, v.size});
  }
  return out;
}

Status LazyBaseSnapshot::Open(const std::string& root) {
  // Whatever way this ends, the readers of the fill stop waiting.
  struct Settle {
    FillingBaseIndex* fill;
    ~Settle() {
      if (fill != nullptr) fill->SettleUnlessDone();
    }
  } settle{filling_.get()};
  auto data = platform::MapFile(BaseSnapshotPath(root));
  if (!data) {
    if (!platform::IsNotExist(data.error())) return Fail(data.error());
    VN_TRY(legacy, ReadBaseSnapshot(root));
    Assign(std::move(legacy));
    return Ok();
  }
  // A file that does not read is rebuilt from the server's tree.
  auto rebuild = [&](const Error& why) -> Status {
    VN_TRY(rebuilt, RebuildDamagedBaseSnapshot(
                        root, DamagedRecord(BaseSnapshotPath(root), why)));
    Assign(std::move(rebuilt));
    return Ok();
  };
  if (internal::snapshot::IsRecordsForm(data->view())) {
    auto records = BaseSnapshotIndex::OfRecords(std::move(*data));
    if (!records) return rebuild(records.error());
    // The fill's readers take every file as plain: a snapshot that holds
    // another is looked up once read, as the older form's would be.
    if (filling_ != nullptr && records->AllPlain()) {
      filling_->TakeWhole(std::move(*records));
      indexed_ = &filling_->index_;
    } else {
      index_ = std::move(*records);
      indexed_ = &index_;
    }
    return Ok();
  }
  // The payload is parsed as it is decompressed, where the frame allows it;
  // whatever fails that way is read again whole, which names the fault.
  Result<BaseSnapshotIndex> index = Fail("not streamed");
  const std::string_view bytes = data->view();
  if (bytes.size() >= 5 && bytes.substr(0, 4) == kMagic &&
      static_cast<uint8_t>(bytes[4]) == kVersion) {
    if (auto streamed =
            internal::StreamedPayload::Start(bytes.substr(5), PayloadLimit)) {
      if (filling_ != nullptr) {
        Status st = BaseSnapshotIndex::ParseStreamedInto(streamed.get(),
                                                         filling_.get());
        if (st) {
          data->Release();
          indexed_ = &filling_->index_;
          return Ok();
        }
        index = Fail(st.error());
      } else {
        index = BaseSnapshotIndex::ParseStreamed(streamed.get());
      }
    }
  }
  if (!index) {
    auto payload = Payload(bytes);
    index = payload ? BaseSnapshotIndex::Parse(std::move(*payload))
                    : Result<BaseSnapshotIndex>(Fail(payload.error()));
  }
  data->Release();
  if (!index) return rebuild(index.error());
  index_ = std::move(*index);
  indexed_ = &index_;
  return Ok();
}

Result<BaseSnapshot> ReadBaseSnapshot(const std::string& root) {
  auto data = platform::MapFile(BaseSnapshotPath(root));
  if (data) {
    auto snap = DecodeBaseSnapshot(data->view());
    if (!snap) {
      return RebuildDamagedBaseSnapshot(
          root, DamagedRecord(BaseSnapshotPath(root), snap.error()));
    }
    return snap;
  }
  if (!platform::IsNotExist(data.error())) return Fail(data.error());
  auto legacy = ReadLegacyJSON(root);
  if (!legacy) {
    return RebuildDamagedBaseSnapshot(
        root, DamagedRecord(LegacyBaseSnapshotPath(root), legacy.error()));
  }
  return legacy;
}

std::vector<Error> DamagedWorkspaceRecords(const std::string& root) {
  const std::string vn = platform::Join(root, ".vn");
  std::vector<Error> out;
  auto note = [&](Status st, bool missing_ok) {
    if (!st && !(missing_ok && platform::IsNotExist(st.error())))
      out.push_back(st.error());
  };
  State state;
  note(ReadJSONFile(platform::Join(vn, "state.json"), &state), true);
  ConflictState conflicts;
  note(ReadJSONFile(platform::Join(vn, "conflicts.json"), &conflicts), true);
  for (const Journal* j : WorkspaceJournals()) {
    auto record = ReadJournal(root, *j);
    note(record ? Ok() : Status(Fail(record.error())), false);
  }
  // The paths the checkout leaves out: damaged, they would read as deleted.
  auto refused = ReadRefusedPathsRecord(vn);
  note(refused ? Ok() : Status(Fail(refused.error())), false);
  auto snap = ReadBaseSnapshot(root);
  note(snap ? Ok() : Status(Fail(snap.error())), false);
  return out;
}

Status CheckWorkspaceRecords(const std::string& root) {
  std::vector<Error> damaged = DamagedWorkspaceRecords(root);
  if (damaged.empty()) return Ok();
  return Fail(std::move(damaged.front()));
}

std::string BaseSnapshotCacheKey(std::string_view slice_id,
                                 std::string_view definition_hash,
                                 std::string_view commit_id,
                                 int64_t file_count) {
  if (slice_id.empty() || definition_hash.empty() || commit_id.empty())
    return "";
  // "v2": the records form. A version that writes the older form keys its
  // copies "vnbs-v1", so neither places a copy the other cannot read.
  std::string text = "vnbs-v2|" + std::string(slice_id) + "|" +
                     std::string(definition_hash) + "|" +
                     std::string(commit_id) + "|" + std::to_string(file_count);
  return objectid::RawContentHash(text).substr(7);
}

}  // namespace vn::workspace
