// The encoder of the base snapshot's entries and the write of a snapshot
// with a patch applied.
#include "cli/internal/workspace/base_snapshot_patch.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "cli/internal/workspace/base_snapshot_format.h"
#include "cli/internal/workspace/base_snapshot_write.h"
#include "cli/internal/workspace/records_form.h"

namespace vn::workspace {

namespace internal {

SnapshotEncoder::SnapshotEncoder(std::string_view commit_id, size_t count)
    : buf_(snapshot::kRecordsHeader, snapshot::kRecordSize, count,
           commit_id.size() + count * 80) {
  buf_.Text(commit_id);
  commit_size_ = commit_id.size();
}

void SnapshotEncoder::Add(std::string_view path, std::string_view rel,
                          objectid::HashView hash, uint32_t mode,
                          int64_t size) {
  using namespace snapshot;  // NOLINT: the format's constants
  const size_t at = buf_.Text(path);
  // A hash in text form that parses is stored raw, as the map's text hashes
  // are; one held raw already is written as it is.
  objectid::Digest digest;
  uint32_t hash_field = 0;
  if (hash.raw) {
    buf_.Text(hash.bytes);
    hash_field = static_cast<uint32_t>(hash.bytes.size()) | kRawHashBit;
  } else if (objectid::ParseHash(hash.bytes, &digest)) {
    buf_.Text(std::string_view(reinterpret_cast<const char*>(digest.data()),
                               digest.size()));
    hash_field = static_cast<uint32_t>(digest.size()) | kRawHashBit;
  } else {
    buf_.Text(hash.bytes);
    hash_field = static_cast<uint32_t>(hash.bytes.size());
  }
  uint32_t rel_field = kDefaultRel;
  if (!rel.empty() && rel != DefaultRel(path)) {
    buf_.Text(rel);
    rel_field = static_cast<uint32_t>(rel.size());
  }
  char* r = buf_.Record();
  StoreLE(r, static_cast<uint64_t>(at));
  StoreLE(r + 8, static_cast<uint32_t>(path.size()));
  StoreLE(r + 12, mode);
  StoreLE(r + 16, size);
  StoreLE(r + 24, rel_field);
  StoreLE(r + 28, hash_field);
}

std::string SnapshotEncoder::Finish() {
  return buf_.Finish(snapshot::kMagic, snapshot::kVersionRecords,
                     {static_cast<uint64_t>(commit_size_)});
}

}  // namespace internal

namespace {

// A changed file as a lookup sees it: by its key, as a map's files are.
BaseFileView ViewOfChange(std::string_view key, const BaseSnapshotFile& f) {
  return {key, f.rel_path, objectid::HashView::Text(f.content_hash), f.mode,
          f.size};
}

}  // namespace

void BaseSnapshotPatch::Put(BaseSnapshotFile f) {
  std::string key = f.path;
  changes_.insert_or_assign(std::move(key), std::move(f));
}

void BaseSnapshotPatch::Remove(std::string_view path) {
  auto it = changes_.find(path);
  if (it != changes_.end()) {
    it->second.reset();
  } else {
    changes_.emplace(std::string(path), std::nullopt);
  }
}

std::optional<BaseFileView> BaseSnapshotPatch::Find(
    const BaseFilesRef& base, std::string_view path) const {
  auto it = changes_.find(path);
  if (it == changes_.end()) return base.Find(path);
  if (!it->second) return std::nullopt;
  return ViewOfChange(it->first, *it->second);
}

size_t BaseSnapshotPatch::SizeOver(const BaseFilesRef& base) const {
  size_t n = base.size();
  for (const auto& [path, f] : changes_) {
    const bool had = base.Find(path).has_value();
    if (f && !had) ++n;
    if (!f && had) --n;
  }
  return n;
}

void BaseSnapshotPatch::ApplyTo(BaseSnapshotFiles* files) const {
  for (const auto& [path, f] : changes_) {
    if (f) {
      (*files)[path] = *f;
    } else {
      files->erase(path);
    }
  }
}

PatchedBaseFiles::PatchedBaseFiles(BaseFilesRef base,
                                   const BaseSnapshotPatch* patch)
    : base_(base), patch_(patch) {
  changes_.reserve(patch->size());
  for (const auto& [path, f] : patch->changes())
    changes_.push_back({path, f ? &*f : nullptr});
  size_ = patch->SizeOver(base_);
}

std::optional<BaseFileView> PatchedBaseFiles::Find(
    std::string_view path) const {
  if (patch_ == nullptr) return base_.Find(path);
  return patch_->Find(base_, path);
}

const std::vector<std::string>& PatchedBaseFiles::TrackedChanges() const {
  std::call_once(tracked_->once, [this] { tracked_->paths = FindTracked(); });
  return tracked_->paths;
}

std::vector<std::string> PatchedBaseFiles::FindTracked() const {
  std::vector<std::string> out;
  // A file's relative path, an empty one standing for its path without
  // the leading "/".
  auto rel_of = [](std::string_view path, std::string_view rel) {
    return !rel.empty() || path.empty() ? rel : path.substr(1);
  };
  auto odd_rel = [&](std::string_view path, std::string_view rel) {
    const std::string_view r = rel_of(path, rel);
    if (path.empty() || path.substr(1) != r) out.push_back("/" + std::string(r));
  };
  for (const Change& c : changes_) {
    const std::optional<BaseFileView> was = base_.Find(c.path);
    if (c.file == nullptr) {
      if (!was) continue;
      out.emplace_back(c.path);
      odd_rel(was->path, was->rel_path);
    } else if (!was || rel_of(was->path, was->rel_path) !=
                           rel_of(c.path, c.file->rel_path)) {
      out.emplace_back(c.path);
      if (was) odd_rel(was->path, was->rel_path);
      odd_rel(c.path, c.file->rel_path);
    }
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

BaseFileView PatchedBaseFiles::ViewOf(const Change& c) {
  return ViewOfChange(c.path, *c.file);
}

// The merged walk of BaseFilesRef::Cursor over a patched snapshot: the
// base's files in path order, a changed path's file replaced by the patch's
// or left out. Past SettlePatched, the next change is one that puts a file
// in, or a removal of a path the base's next file comes before; whether the
// next file is the change's is settled with it, once per step rather than on
// every look at the cursor.
void BaseFilesRef::Cursor::SettlePatched() {
  const auto& changes = patched_->changes();
  change_first_ = false;
  while (j_ < changes.size()) {
    const int order = BaseAgainstChange();
    if (changes[j_].file != nullptr) {
      change_first_ = order >= 0;
      break;
    }
    if (order < 0) break;
    if (order == 0) BaseNext();
    ++j_;
    FindStop();
  }
  SetRun();
}

BaseFilesRef BaseFilesRef::Below(std::string_view prefix) const {
  if (lazy_ != nullptr) return lazy_->Files().Below(prefix);
  if (patched_ == nullptr) return *this;
  const auto& changes = patched_->changes();
  auto it = std::partition_point(
      changes.begin(), changes.end(),
      [&](const PatchedBaseFiles::Change& c) { return c.path < prefix; });
  if (it != changes.end() && it->path.starts_with(prefix)) return *this;
  return patched_->base();
}

// Whether the next file is the next change's.
bool BaseFilesRef::Cursor::ChangeFirst() const { return change_first_; }

void BaseFilesRef::ForEachNotKnownPlain(
    const std::function<void(const BaseFileView&)>& each) const {
  if (lazy_ != nullptr) return lazy_->Files().ForEachNotKnownPlain(each);
  if (index_ != nullptr && index_->AllPlain()) return;
  if (patched_ != nullptr) {
    const BaseFilesRef base = patched_->base();
    const BaseSnapshotIndex* under =
        base.lazy_ != nullptr ? base.lazy_->Index() : base.index_;
    if (under != nullptr && under->AllPlain()) {
      // The base's own files are all plain: only the patch's can be odd.
      for (const PatchedBaseFiles::Change& c : patched_->changes()) {
        if (c.file != nullptr) each(PatchedBaseFiles::ViewOf(c));
      }
      return;
    }
  }
  ForEachFrom("", [&](const BaseFileView& f) {
    each(f);
    return true;
  });
}

std::string EncodePatchedBaseSnapshot(std::string_view commit_id,
                                      const BaseFilesRef& base,
                                      const BaseSnapshotPatch& patch) {
  internal::SnapshotEncoder enc(commit_id, patch.SizeOver(base));
  auto add = [&](const BaseFileView& v) {
    enc.Add(v.path, v.rel_path, v.hash, v.mode, v.size);
  };
  // One walk over the snapshot in path order beside the patch's changes,
  // also in path order: a changed path takes the patch's file or none.
  BaseFilesRef::Cursor c(base);
  const auto& changes = patch.changes();
  auto ch = changes.begin();
  while (c.Valid() || ch != changes.end()) {
    if (ch == changes.end() || (c.Valid() && c.Get().path < ch->first)) {
      add(c.Get());
      c.Next();
      continue;
    }
    if (c.Valid() && c.Get().path == ch->first) c.Next();
    if (ch->second) {
      // The full write names an entry by its file's path, by the key only
      // when that is empty (the patch keys each file by its path).
      const BaseSnapshotFile& f = *ch->second;
      enc.Add(f.path.empty() ? std::string_view(ch->first) : f.path, f.rel_path,
              objectid::HashView::Text(f.content_hash), f.mode, f.size);
    }
    ++ch;
  }
  return enc.Finish();
}

Status WritePatchedBaseSnapshot(const std::string& root,
                                std::string_view commit_id,
                                const BaseFilesRef& base,
                                const BaseSnapshotPatch& patch,
                                const std::string& cache_root,
                                const std::string& cache_key, bool clone) {
  // The map is built only for a stat cache that refers to its base.
  std::optional<BaseSnapshotFiles> map;
  auto new_files = [&]() -> const BaseSnapshotFiles* {
    if (!map) {
      map.emplace();
      for (BaseFilesRef::Cursor c(base); c.Valid(); c.Next()) {
        const BaseFileView v = c.Get();
        map->emplace_hint(
            map->end(), std::string(v.path),
            BaseSnapshotFile{std::string(v.path), std::string(v.rel_path),
                                           v.hash.ToText(), v.mode, v.size});
      }
      patch.ApplyTo(&*map);
    }
    return &*map;
  };
  return internal::WriteBaseSnapshotBytes(
      root, [&] { return EncodePatchedBaseSnapshot(commit_id, base, patch); },
      new_files, cache_root, cache_key, clone);
}

}  // namespace vn::workspace
