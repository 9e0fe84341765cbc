// Trees of proposed changes: comparing two trees path by path, applying file
// edits to a tree, the edits between two trees and the paths edits change.
#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "testing/fakeserver/changes.h"
#include "testing/fakeserver/digest.h"

namespace vn::fakeserver {

using rpc::Code;

namespace {

std::string Join(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

std::string Canonical(std::string_view path) {
  std::string out;
  for (const auto& s : SplitPath(path)) out += "/" + s;
  return out.empty() ? "/" : out;
}

void DiffInto(Model& m, const std::string& dir, const Tree* a, const Tree* b,
              std::vector<PathDiff>& out) {
  static const Tree kEmpty;
  if (a == nullptr) a = &kEmpty;
  if (b == nullptr) b = &kEmpty;
  auto ia = a->begin(), ib = b->begin();
  while (ia != a->end() || ib != b->end()) {
    int cmp = ia == a->end()   ? 1
              : ib == b->end() ? -1
                               : ia->first.compare(ib->first);
    if (cmp < 0) {
      out.push_back({Join(dir, ia->first), ia->second, std::nullopt});
      ++ia;
    } else if (cmp > 0) {
      out.push_back({Join(dir, ib->first), std::nullopt, ib->second});
      ++ib;
    } else {
      const TreeItem &x = ia->second, &y = ib->second;
      std::string p = Join(dir, ia->first);
      if (x.kind == pb::ENTRY_KIND_DIRECTORY &&
          y.kind == pb::ENTRY_KIND_DIRECTORY) {
        if (x.tree_id != y.tree_id)
          DiffInto(m, p, m.FindTree(x.tree_id), m.FindTree(y.tree_id), out);
      } else if (!SameItem(x, y)) {
        out.push_back({p, x, y});
      }
      ++ia;
      ++ib;
    }
  }
}

pb::FileEdit UpsertOf(Model& m, const std::string& path, const TreeItem& item) {
  pb::FileEdit e;
  e.set_op("upsert");
  e.set_path(path);
  if (item.kind == pb::ENTRY_KIND_SYMLINK) {
    const Blob& b = m.PutBlob(item.symlink_target);
    e.set_content_hash(b.content_hash);
    e.set_blob_id(b.id);
    e.set_mode(0120000);
  } else {
    e.set_content_hash(item.content_hash);
    e.set_blob_id(item.blob_id);
    e.set_mode(item.mode);
  }
  return e;
}

// Edits that create the entry (a directory with everything below it).
void CreateEdits(Model& m, const std::string& path, const TreeItem& item,
                 std::vector<pb::FileEdit>& out) {
  if (item.kind != pb::ENTRY_KIND_DIRECTORY) {
    out.push_back(UpsertOf(m, path, item));
    return;
  }
  const Tree* t = m.FindTree(item.tree_id);
  if (t == nullptr || t->empty()) {
    pb::FileEdit e;
    e.set_op("mkdir");
    e.set_path(path);
    out.push_back(std::move(e));
    return;
  }
  for (const auto& [name, child] : *t)
    CreateEdits(m, Join(path, name), child, out);
}

// The files and links below a folder, at any depth.
size_t FilesBelow(Model& m, const TreeItem& dir) {
  const Tree* t = m.FindTree(dir.tree_id);
  if (t == nullptr) return 0;
  size_t n = 0;
  for (const auto& [name, child] : *t) {
    n += child.kind == pb::ENTRY_KIND_DIRECTORY ? FilesBelow(m, child) : 1;
  }
  return n;
}

}  // namespace

bool SameItem(const std::optional<TreeItem>& a,
              const std::optional<TreeItem>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  return a->kind == b->kind && a->mode == b->mode && a->tree_id == b->tree_id &&
         a->blob_id == b->blob_id && a->symlink_target == b->symlink_target;
}

std::vector<PathDiff> DiffTrees(Model& m, std::string_view a,
                                std::string_view b) {
  std::vector<PathDiff> out;
  if (a != b) DiffInto(m, "/", m.FindTree(a), m.FindTree(b), out);
  return out;
}

Result<std::string> ApplyEdits(Model& m, std::string_view root_tree,
                               const FileEdits& edits) {
  std::vector<FileChange> changes;
  auto content = [&](const pb::FileEdit& e) -> Result<FileChange> {
    if (e.content_hash().empty() && e.blob_id().empty()) {
      return StatusFail(
          Code::kInvalidArgument,
          fmt::format("invalid patchset: the upsert of {} has no content hash",
                      e.path()));
    }
    // By content hash first, which names the blob in one look-up; an id
    // given beside it must then be the blob's (else it is looked up itself).
    const Blob* b =
        e.content_hash().empty() ? nullptr : m.FindBlob(e.content_hash());
    if (b == nullptr || (!e.blob_id().empty() && b->id != e.blob_id()))
      b = m.FindBlob(e.blob_id().empty() ? e.content_hash() : e.blob_id());
    if (b == nullptr ||
        (!e.content_hash().empty() && b->content_hash != e.content_hash())) {
      return StatusFail(
          Code::kFailedPrecondition,
          fmt::format("content {} of {} is not uploaded",
                      e.content_hash().empty() ? e.blob_id() : e.content_hash(),
                      e.path()));
    }
    uint32_t mode = e.mode() == 0 ? 0100644 : e.mode();
    FileChange ch{.path = e.path()};
    if ((mode & 0170000) == 0120000) {
      ch.op = FileChange::Op::kSymlink;
      ch.content = *b->data;
      return ch;
    }
    ch.op = FileChange::Op::kPut;
    ch.item.kind = pb::ENTRY_KIND_FILE;
    ch.item.mode = mode;
    ch.item.blob_id = b->id;
    ch.item.content_hash = b->content_hash;
    ch.item.size = b->size();
    return ch;
  };
  for (const auto& e : edits) {
    if (e.path().empty() || e.path().front() != '/') {
      return StatusFail(
          Code::kInvalidArgument,
          fmt::format("edit path \"{}\" is not account-rooted", e.path()));
    }
    if (e.op() == "delete") {
      changes.push_back({.path = e.path(), .op = FileChange::Op::kDelete});
    } else if (e.op() == "mkdir") {
      changes.push_back({.path = e.path(), .op = FileChange::Op::kMkdir});
    } else if (e.op() == "rename" || e.op() == "copy") {
      changes.push_back({.path = e.path(),
                         .op = FileChange::Op::kCopy,
                         .from = e.old_path()});
      if (e.op() == "rename") {
        changes.push_back(
            {.path = e.old_path(), .op = FileChange::Op::kDelete});
      }
      if (e.op() == "rename" && !e.content_hash().empty()) {
        VN_TRY(ch, content(e));
        changes.push_back(std::move(ch));
      }
    } else {
      VN_TRY(ch, content(e));
      changes.push_back(std::move(ch));
    }
  }
  return m.ApplyChanges(root_tree, changes);
}

std::vector<pb::FileEdit> EditsBetween(Model& m, std::string_view a,
                                       std::string_view b) {
  std::vector<pb::FileEdit> out;
  for (const auto& d : DiffTrees(m, a, b)) {
    bool replace_kind = d.a && d.b && d.a->kind != d.b->kind;
    if (!d.b || (replace_kind && d.a->kind == pb::ENTRY_KIND_DIRECTORY) ||
        (replace_kind && d.b->kind == pb::ENTRY_KIND_DIRECTORY)) {
      pb::FileEdit del;
      del.set_op("delete");
      del.set_path(d.path);
      out.push_back(std::move(del));
    }
    if (d.b) CreateEdits(m, d.path, *d.b, out);
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& x, const auto& y) {
    return x.path() != y.path() ? x.path() < y.path() : x.op() < y.op();
  });
  return out;
}

std::vector<std::string> ReplacedFolders(
    Model& m, std::string_view a, std::string_view b,
    const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const std::string& p : paths) {
    const TreeItem* before = m.FindItem(a, p);
    const TreeItem* after = m.FindItem(b, p);
    if (before == nullptr || before->kind != pb::ENTRY_KIND_DIRECTORY ||
        after == nullptr || after->kind == pb::ENTRY_KIND_DIRECTORY) {
      continue;
    }
    out.push_back(fmt::format("{} ({} files)", p, FilesBelow(m, *before)));
  }
  return out;
}

std::vector<std::string> EditedPaths(const FileEdits& edits) {
  std::set<std::string> out;
  for (const auto& e : edits) {
    out.insert(Canonical(e.path()));
    if (e.op() == "rename" && !e.old_path().empty())
      out.insert(Canonical(e.old_path()));
  }
  return {out.begin(), out.end()};
}

}  // namespace vn::fakeserver
