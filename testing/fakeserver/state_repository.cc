// Model: the repository, its blobs, trees, commits and the main line, and the
// staging of changes into new trees.
#include <fmt/format.h>

#include <set>

#include "testing/fakeserver/digest.h"
#include "testing/fakeserver/state.h"

namespace vn::fakeserver {

using rpc::Code;

// Equal contents share one blob, so storing the same bytes again returns the existing one. The
// reference stays valid as more blobs are added, since an unordered_map does not move its elements
// when it grows.
const Blob& Model::PutBlob(std::string data) {
  std::string hash = ContentHash(data);
  auto it = blobs.find(hash);
  if (it != blobs.end()) return it->second;
  Blob b;
  // Both the id and the hash must be taken before the bytes are moved into the shared string.
  b.id = BlobId(data);
  b.content_hash = hash;
  b.data = std::make_shared<const std::string>(std::move(data));
  blob_ids[b.id] = hash;
  return blobs[hash] = std::move(b);
}

const Blob* Model::FindBlob(std::string_view hash_or_id) const {
  auto it = blobs.find(hash_or_id);
  // The content hash is tried first; otherwise the argument is taken as a blob id and translated
  // to the hash that keys blobs.
  if (it == blobs.end()) {
    auto id = blob_ids.find(hash_or_id);
    if (id == blob_ids.end()) return nullptr;
    it = blobs.find(id->second);
  }
  return it == blobs.end() ? nullptr : &it->second;
}

// The id is the hash of the entries written out in name order, so equal directories get equal ids
// and are stored once. A directory entry contributes its tree id, which means that subdirectories
// have to be stored before their parent.
std::string Model::PutTree(Tree t) {
  std::string text = "tree\n";
  for (const auto& [name, item] : t) {
    const std::string& ref =
        item.kind == pb::ENTRY_KIND_DIRECTORY ? item.tree_id
        : item.kind == pb::ENTRY_KIND_SYMLINK ? item.symlink_target
                                              : item.blob_id;
    fmt::format_to(std::back_inserter(text), "{:o} {} {}", item.mode,
                   static_cast<int>(item.kind), name);
    // The zero byte marks where the name ends and the reference begins, so that text cannot shift
    // from one to the other and give the same hash.
    text.push_back('\0');
    text += ref;
    text.push_back('\n');
  }
  std::string id = "sha256:" + Sha256Hex(text);
  trees.try_emplace(id, std::move(t));
  return id;
}

const Tree* Model::FindTree(std::string_view id) const {
  auto it = trees.find(id);
  return it == trees.end() ? nullptr : &it->second;
}

const pb::Commit* Model::FindCommit(std::string_view id) const {
  auto it = commits.find(id);
  return it == commits.end() ? nullptr : &it->second;
}

const pb::Ref* Model::FindRef(std::string_view name) const {
  auto it = refs.find(name);
  return it == refs.end() ? nullptr : &it->second;
}

std::string Model::HeadCommitId() const {
  const pb::Ref* r = FindRef(kMainRef);
  return r == nullptr ? "" : r->commit_id();
}

std::vector<std::string> Model::MainLine() const {
  std::vector<std::string> out;
  // Follows the first parent of each commit and ends at one that has none, or whose parent is not
  // stored.
  for (const pb::Commit* c = FindCommit(HeadCommitId()); c != nullptr;
       c = c->parent_ids().empty() ? nullptr : FindCommit(c->parent_ids(0))) {
    out.push_back(c->id());
  }
  return out;
}

namespace {

// A directory being changed: a copy of its stored entries and the staged
// subdirectories below it, written back as trees once all changes are in.
struct Stage {
  // A name found in dirs takes precedence over its entry here, whose tree id is out of date, or
  // empty for a new directory, until Flush rewrites it.
  Tree items;
  std::map<std::string, std::unique_ptr<Stage>> dirs;
};

TreeItem DirItem(std::string tree_id) {
  TreeItem dir;
  dir.kind = pb::ENTRY_KIND_DIRECTORY;
  dir.mode = 040000;
  dir.tree_id = std::move(tree_id);
  return dir;
}

// The staged subdirectory name of parent, loaded on first use; a missing one
// is made when create is set.
Result<Stage*> Descend(Model& m, Stage& parent, const std::string& name,
                       const FileChange& ch, bool create) {
  // A directory already staged holds the earlier changes, so it must be reused; loading the stored
  // tree again would lose them.
  if (auto it = parent.dirs.find(name); it != parent.dirs.end())
    return it->second.get();
  auto st = std::make_unique<Stage>();
  auto it = parent.items.find(name);
  if (it != parent.items.end()) {
    if (it->second.kind != pb::ENTRY_KIND_DIRECTORY) {
      return StatusFail(Code::kFailedPrecondition,
                        fmt::format("{}: not a directory", ch.path));
    }
    st->items = *m.FindTree(it->second.tree_id);
  } else if (!create) {
    return StatusFail(Code::kNotFound,
                      fmt::format("{}: no such file", ch.path));
  } else {
    // The placeholder makes later changes see a directory under this name. Its empty tree id is
    // never looked up, because the stage added to dirs below is consulted first, and Flush
    // replaces it.
    parent.items[name] = DirItem("");
  }
  Stage* raw = st.get();
  parent.dirs[name] = std::move(st);
  return raw;
}

// The tree id a staged directory would have, leaving the stage as it is.
std::string Snapshot(Model& m, const Stage& s) {
  // Works on a copy, so the stage can take further changes. The trees it builds are stored all the
  // same, because an entry for a copied directory needs a tree id that can be found.
  Tree t = s.items;
  for (const auto& [name, sub] : s.dirs) t[name] = DirItem(Snapshot(m, *sub));
  return m.PutTree(std::move(t));
}

// The entry at path as the changes so far left it.
std::optional<TreeItem> LookupStaged(Model& m, const Stage& root,
                                     const std::vector<std::string>& segs) {
  const Stage* cur = &root;
  for (size_t i = 0; i < segs.size(); i++) {
    const bool last = i + 1 == segs.size();
    // Staged directories come first, since the entry in items does not show the changes made below
    // them.
    if (auto d = cur->dirs.find(segs[i]); d != cur->dirs.end()) {
      if (last) return DirItem(Snapshot(m, *d->second));
      cur = d->second.get();
      continue;
    }
    auto it = cur->items.find(segs[i]);
    if (it == cur->items.end()) return std::nullopt;
    if (last) return it->second;
    if (it->second.kind != pb::ENTRY_KIND_DIRECTORY) return std::nullopt;
    std::string rest;
    // From here on nothing is staged, so the stored tree answers for the rest. For /a/b/c with
    // only a staged, b is found in the items of a and "/c" is looked up in b's tree.
    for (size_t j = i + 1; j < segs.size(); j++) rest += "/" + segs[j];
    return m.Lookup(it->second.tree_id, rest);
  }
  // No segments means the root itself, with all changes so far.
  return DirItem(Snapshot(m, root));
}

// Applies one change to the directory that holds its last segment. Writes and symlinks replace a
// file or symlink but refuse a directory, while copy and put replace whatever is there. source is
// set for kCopy alone.
Status ApplyLeaf(Model& m, Stage& dir, const std::string& name,
                 const FileChange& ch, const std::optional<TreeItem>& source) {
  auto it = dir.items.find(name);
  bool is_dir =
      it != dir.items.end() && it->second.kind == pb::ENTRY_KIND_DIRECTORY;
  switch (ch.op) {
    case FileChange::Op::kWrite: {
      if (is_dir) {
        return StatusFail(Code::kFailedPrecondition,
                          fmt::format("{}: is a directory", ch.path));
      }
      const Blob& b = m.PutBlob(ch.content);
      TreeItem f;
      f.kind = pb::ENTRY_KIND_FILE;
      f.mode = ch.mode == 0 ? 0100644 : ch.mode;
      f.blob_id = b.id;
      f.content_hash = b.content_hash;
      f.size = b.size();
      dir.items[name] = f;
      return Ok();
    }
    case FileChange::Op::kSymlink: {
      if (is_dir) {
        return StatusFail(Code::kFailedPrecondition,
                          fmt::format("{}: is a directory", ch.path));
      }
      TreeItem l;
      l.kind = pb::ENTRY_KIND_SYMLINK;
      l.mode = 0120000;
      l.symlink_target = ch.content;
      dir.items[name] = l;
      return Ok();
    }
    case FileChange::Op::kMkdir:
      if (it == dir.items.end()) {
        // The empty tree is stored at once, because Descend dereferences the tree of a directory
        // entry when a later change goes below it.
        dir.items[name] = DirItem(m.PutTree({}));
        return Ok();
      }
      if (is_dir) return Ok();
      return StatusFail(Code::kFailedPrecondition,
                        fmt::format("{}: file exists", ch.path));
    case FileChange::Op::kDelete:
      if (it == dir.items.end()) {
        return StatusFail(Code::kNotFound,
                          fmt::format("{}: no such file", ch.path));
      }
      dir.items.erase(it);
      // Without this, Flush would write the staged directory back under the deleted name. A
      // directory goes with everything in it; it need not be empty.
      dir.dirs.erase(name);
      return Ok();
    case FileChange::Op::kCopy:
    case FileChange::Op::kPut: {
      const TreeItem& item =
          ch.op == FileChange::Op::kPut ? ch.item : source.value();
      // A directory staged under this name would overwrite the new entry in Flush, so it is
      // dropped. The old directory is replaced as a whole, not merged.
      dir.dirs.erase(name);
      dir.items[name] = item;
      return Ok();
    }
  }
  return Ok();
}

// Writes the deepest directories first, as a parent's entry needs the tree id of its child. The
// entries are moved out, so a stage can be flushed once. A directory whose last file was deleted
// remains as an empty tree.
std::string Flush(Model& m, Stage& s) {
  for (auto& [name, sub] : s.dirs) s.items[name] = DirItem(Flush(m, *sub));
  s.dirs.clear();
  return m.PutTree(std::move(s.items));
}

}  // namespace

// Changes are gathered in a stage and written as trees at the end: writes to /a/x and /a/y load
// and store directory a once. If a change fails, the stage is dropped and no tree id is returned;
// blobs and trees stored by then stay, but no commit names them. An empty root id starts from an
// empty directory.
Result<std::string> Model::ApplyChanges(
    std::string_view root_tree_id, const std::vector<FileChange>& changes) {
  Stage root;
  if (!root_tree_id.empty()) {
    const Tree* t = FindTree(root_tree_id);
    if (t == nullptr) {
      return StatusFail(Code::kNotFound,
                        fmt::format("tree {} not found", root_tree_id));
    }
    root.items = *t;
  }
  for (const auto& ch : changes) {
    auto segs = SplitPath(ch.path);
    if (segs.empty())
      return StatusFail(Code::kInvalidArgument, "cannot change the root");
    for (const auto& seg : segs) {
      if (seg == "." || seg == "..") {
        return StatusFail(Code::kInvalidArgument,
                          fmt::format("invalid path {}", ch.path));
      }
    }
    std::optional<TreeItem> source;
    if (ch.op == FileChange::Op::kCopy) {
      // Resolved before the target's directories are staged, so copying /a to /a/b/c takes a as it
      // was, without the new b inside it.
      source = LookupStaged(*this, root, SplitPath(ch.from));
      if (!source) {
        return StatusFail(Code::kNotFound,
                          fmt::format("{}: no such file", ch.from));
      }
    }
    Stage* dir = &root;
    // A delete must not create the missing directories on its way; it reports the path as not
    // found.
    bool create = ch.op != FileChange::Op::kDelete;
    // Goes down to the parent of the last segment: for /a/b/c through a and b, leaving c to
    // ApplyLeaf.
    for (size_t i = 0; i + 1 < segs.size(); i++) {
      VN_TRY(next, Descend(*this, *dir, segs[i], ch, create));
      dir = next;
    }
    VN_CHECK_OK(ApplyLeaf(*this, *dir, segs.back(), ch, source));
  }
  return Flush(*this, root);
}

Result<std::string> Model::Commit(const std::vector<FileChange>& changes,
                                  std::string_view author,
                                  std::string_view message,
                                  std::string_view changeset_id) {
  std::string parent = HeadCommitId();
  std::string base =
      parent.empty() ? std::string() : FindCommit(parent)->root_tree_id();
  VN_TRY(tree, ApplyChanges(base, changes));
  // Paths are recorded in one spelling, sorted and without duplicates: "a//b/" and "/a/b" both
  // become "/a/b". The source of a copy is not listed.
  std::set<std::string> changed;
  for (const auto& ch : changes) {
    std::string canonical;
    for (const auto& seg : SplitPath(ch.path)) canonical += "/" + seg;
    changed.insert(canonical);
  }
  return CommitTree(tree, {changed.begin(), changed.end()}, author, message,
                    changeset_id);
}

// The caller passes the id of a stored tree; it is recorded without a check. changed_paths and
// changeset_id are kept on the commit but do not enter its id.
std::string Model::CommitTree(std::string_view tree,
                              const std::vector<std::string>& changed_paths,
                              std::string_view author, std::string_view message,
                              std::string_view changeset_id) {
  std::string parent = HeadCommitId();
  pb::Commit c;
  if (!parent.empty()) c.add_parent_ids(parent);
  c.set_root_tree_id(std::string(tree));
  c.set_author(std::string(author));
  c.set_message(std::string(message));
  c.set_created_at(NowText());
  c.set_changeset_id(std::string(changeset_id));
  for (const auto& p : changed_paths) c.add_changed_paths(p);
  // seq is the number of commits made before this one, 0 for the first, so it differs between
  // commits even when they fall in the same second.
  std::string text = fmt::format(
      "commit\ntree {}\nparent {}\nauthor {}\ntime {}\nseq {}\n\n{}", tree,
      parent, author, c.created_at(), commit_order.size(), message);
  c.set_id("sha256:" + Sha256Hex(text));
  std::string id = c.id();
  commits[id] = std::move(c);
  commit_order.push_back(id);
  // The ref moves after the commit is stored, because Commit dereferences what FindCommit returns
  // for the head.
  pb::Ref& r = refs[std::string(kMainRef)];
  r.set_name(std::string(kMainRef));
  r.set_commit_id(id);
  r.set_updated_at(NowText());
  r.set_updated_by(std::string(author));
  return id;
}

const TreeItem* Model::FindItem(std::string_view root_tree_id,
                               std::string_view path) const {
  const Tree* t = FindTree(root_tree_id);
  if (t == nullptr) return nullptr;
  const TreeItem* cur = nullptr;
  std::string name;  // one buffer for every segment's key
  size_t i = 0;
  while (true) {
    while (i < path.size() && path[i] == '/') ++i;
    // Reached with cur still null when the path has no segments, which is why the root gives
    // nullptr. Trailing slashes are ignored, so "/a/b/" finds b.
    if (i >= path.size()) return cur;
    if (cur != nullptr) {  // a segment below the entry found so far
      // Symlinks are not followed: a path going on below one, or below a file, is absent.
      if (cur->kind != pb::ENTRY_KIND_DIRECTORY) return nullptr;
      t = FindTree(cur->tree_id);
      if (t == nullptr) return nullptr;
    }
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    // The tree's map has no lookup by string_view, so each segment has to be copied into a string.
    name.assign(path.substr(i, j - i));
    i = j;
    auto it = t->find(name);
    if (it == t->end()) return nullptr;
    cur = &it->second;
  }
}

std::optional<TreeItem> Model::Lookup(std::string_view root_tree_id,
                                      std::string_view path) const {
  // Checked up front so that "/" below an unknown tree is absent too, instead of yielding a root
  // entry for it.
  if (FindTree(root_tree_id) == nullptr) return std::nullopt;
  if (path.find_first_not_of('/') == std::string_view::npos) {
    // FindItem cannot tell the root from an absent path, so the root's entry is made here.
    TreeItem root;
    root.kind = pb::ENTRY_KIND_DIRECTORY;
    root.mode = 040000;
    root.tree_id = std::string(root_tree_id);
    return root;
  }
  const TreeItem* item = FindItem(root_tree_id, path);
  if (item == nullptr) return std::nullopt;
  return *item;
}

pb::TreeEntry Model::ToEntry(std::string_view path, std::string_view name,
                             const TreeItem& item) const {
  pb::TreeEntry e;
  e.set_path(std::string(path));
  e.set_name(std::string(name));
  e.set_kind(item.kind);
  e.set_mode(item.mode);
  switch (item.kind) {
    case pb::ENTRY_KIND_DIRECTORY:
      e.set_tree_id(item.tree_id);
      break;
    case pb::ENTRY_KIND_SYMLINK:
      e.set_symlink_target(item.symlink_target);
      break;
    // Everything other than a directory or symlink is described as a file, by its blob.
    default:
      e.set_blob_id(item.blob_id);
      e.set_size(item.size);
      e.set_content_hash(item.content_hash);
      break;
  }
  return e;
}

}  // namespace vn::fakeserver
