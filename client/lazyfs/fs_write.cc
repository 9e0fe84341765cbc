// The changing operations of the layered view. Each is one mutation through
// RunMutation: a record set computed under the locks, journaled, then applied,
// with the content files it makes unreferenced deleted afterwards.
#include <algorithm>

#include "client/lazyfs/errors.h"
#include "client/lazyfs/fs.h"

namespace vn::lazyfs {
namespace {

// Keeps one bit of information: any execute bit gives kModeExec, none gives kModeFile. For example
// 0700 becomes the first and 0640 the second; the other permission bits are dropped.
uint32_t FileMode(uint32_t mode) {
  return (mode & 0111) != 0 ? kModeExec : kModeFile;
}

}  // namespace

// Gives a generation above each one known for the path: the floor set by a restore at or above it,
// the path's own highest, and that of the node now shown. Nothing seen counts as 1, so a first
// change yields 2; with a path generation of 5 and a node at 3 the result is 6. Only computes the
// value; the apply step has to record it.
uint64_t FS::NextGenLocked(std::string_view p, uint64_t node_gen) const {
  uint64_t seen = std::max(inodes_.SubtreeFloorLocked(p), inodes_.PathGen(p));
  if (seen == 0) seen = 1;
  return std::max(seen, node_gen) + 1;
}

// Builds the changes that take p and every local entry below it out of the view. The caller holds
// the locks and has settled that the removal is allowed. Nothing is changed here.
FS::MutationResult FS::RemovalLocked(const std::string& p, const Walk& w,
                                     uint64_t g) {
  MutationResult m;
  for (const std::string& q : index_.EntriesUnder(p)) {
    const LocalEntry* e = index_.Find(q);
    if (e->kind == kLocalFile) m.drop_locals.push_back(e->local);
    m.set[q] = std::nullopt;
  }
  // Runs after the loop on purpose: the whiteout replaces the plain removal the loop may have set
  // for p. Where the base shows nothing at p there is nothing to hide, and the entry simply goes.
  if (w.base_visible && base_->Lookup(w.Map(p))) {
    LocalEntry white;
    white.kind = kLocalWhiteout;
    white.gen = g;
    m.set[p] = white;
  }
  return m;
}

// A want of 1 accepts anything but a directory, 2 only a directory, and 0 either. In each case a
// directory must be empty, so Remove is not recursive.
Status FS::RemovePath(std::string_view op, std::string_view path, int want) {
  VN_TRY(p, CleanWritablePath(path));
  // Done before RunMutation, so these preloads do not run while the mutation holds the locks.
  if (is_lazy_) {
    PreloadLazyBaseDir(Context::Background(), p, false);
    PreloadLazyBaseDir(Context::Background(), p, true);
  }
  const std::string op_name(op);
  return RunMutation([&]() -> Result<MutationResult> {
    VN_TRY(w, WalkAncestorsLocked(op_name, p));
    Resolved r = LookupAtLocked(p, w, false, true);
    if (!r.node) return Fail(PathErr(op_name, p, NotExist()));
    const bool is_dir = r.node->kind == Kind::kDir;
    if (want == 1 && is_dir) return Fail(PathErr(op_name, p, kErrIsDir));
    if (want == 2 && !is_dir) return Fail(PathErr(op_name, p, kErrNotDir));
    if (is_dir && HasChildrenLocked(p))
      return Fail(PathErr(op_name, p, kErrNotEmpty));
    uint64_t g = NextGenLocked(p, r.node->gen);
    MutationResult m = RemovalLocked(p, w, g);
    // Captures by value, since it runs after this lambda has returned. Raising the path generation
    // matters most when no whiteout is kept: it is then what makes a later object at p newer than
    // the removed one.
    m.apply = [this, p, g, is_dir] {
      inodes_.RaisePathGen(p, g);
      if (is_dir) {
        inodes_.DropBaseSubtreeLocked(p);
        changes_.Record("rmdir", p);
      } else {
        inodes_.DropBasePathLocked(p);
        changes_.Record("unlink", p);
      }
    };
    return m;
  });
}

Status FS::Unlink(std::string_view path) {
  return RemovePath("unlink", path, 1);
}
Status FS::Rmdir(std::string_view path) { return RemovePath("rmdir", path, 2); }
Status FS::Remove(std::string_view path) {
  return RemovePath("remove", path, 0);
}

// Writes data to a new file in the layer and returns its name. No entry refers to it yet, so the
// caller has to bind it with RecordWrite or remove it; otherwise it is garbage for a later open.
Result<std::string> FS::CreateLocalContent(std::string_view data) {
  // The local pointer keeps the folder handle alive for the whole call, even if the view lets go
  // of its own.
  std::shared_ptr<platform::RootDir> files = FilesRoot();
  if (!files) return Fail(Error::Of(kErrClosed));
  if (shared_) return Fail(SharedError());
  for (int attempt = 0;; ++attempt) {
    std::string name = platform::RandomHex(16);
    auto f = files->OpenFile(name, platform::OpenIntent::kCreateNew, 0600);
    if (!f) {
      // A name that is already taken is never overwritten; another is drawn instead. Attempts 0 to
      // 7 may retry, so the ninth collision in a row is returned as the error.
      if (platform::IsExist(f.error()) && attempt < 8) continue;
      return Fail(f.error());
    }
    Status st = f->WriteAll(data);
    // The bytes must reach the disk before the name is handed out, or a journal record could
    // outlive the content it names. The no_sync option gives that up.
    if (st && !opts_.no_sync) st = f->Sync();
    // The file is closed even after a failed write, and a close error counts only when nothing
    // failed earlier.
    Status c = f->Close();
    if (st && !c) st = c;
    if (!st) {
      (void)files->Remove(name);
      return Fail(st.error());
    }
    return name;
  }
}

// Sets one entry at path. A file written over a file keeps its inode number
// and generation; anything else is a new object with a fresh number and a
// generation above every one the path has shown.
Status FS::PutEntry(std::string_view op, std::string_view path, LocalEntry e) {
  VN_TRY(p, CleanWritablePath(path));
  if (p == "/") return Fail(PathErr(op, "/", Error::Of(kErrInvalidArgument)));
  PreloadLazyBaseDir(Context::Background(), p, false);
  const std::string op_name(op);
  // Directories and symlinks never replace an existing object. Files and refs may replace a file
  // or a symlink, but not a directory.
  const bool creates_only = e.kind == kLocalDir || e.kind == kLocalSymlink;
  return RunMutation([&]() -> Result<MutationResult> {
    VN_TRY(w, WalkAncestorsLocked(op_name, p));
    Resolved r = LookupAtLocked(p, w, false, true);
    LocalEntry entry = e;
    if (r.node) {
      if (creates_only) return Fail(PathErr(op_name, p, kErrExist));
      if (r.node->kind == Kind::kDir)
        return Fail(PathErr(op_name, p, kErrIsDir));
    }
    // Writing over a symlink falls into the other branch: the path then shows a different kind of
    // object, so it gets a new number.
    if (r.node && r.node->kind == Kind::kFile) {
      entry.ino = r.node->ino;
      entry.gen = r.node->gen;
    } else {
      entry.ino = inodes_.AllocLocked();
      entry.gen = NextGenLocked(p, r.node ? r.node->gen : 0);
    }
    if (entry.kind == kLocalDir && w.base_visible) {
      // A directory made where a removed base directory was must not show the
      // base's old contents again.
      auto b = base_->Lookup(w.Map(p));
      if (b && b->kind == Kind::kDir) entry.opaque = true;
    }
    MutationResult m;
    // The replaced content file is dropped, except when the new entry names the same one: deleting
    // it would leave the entry without its content.
    if (const LocalEntry* old = index_.Find(p); old != nullptr &&
                                                old->kind == kLocalFile &&
                                                old->local != entry.local) {
      m.drop_locals.push_back(old->local);
    }
    const uint64_t g = entry.gen;
    m.set[p] = std::move(entry);
    m.apply = [this, p, g, op_name] {
      inodes_.RaisePathGen(p, g);
      changes_.Record(op_name, p);
    };
    return m;
  });
}

// Binds content made by CreateLocalContent to a path. The content file must exist at this point,
// so that no record is journaled for a missing one.
Status FS::RecordWrite(std::string_view path, const std::string& local,
                       uint32_t mode) {
  VN_CHECK_OK(CleanWritablePath(path));
  if (auto st = StatLocalWithRoot(FilesRoot(), local); !st) {
    return Fail(PathErr("write", path, st.error()));
  }
  LocalEntry e;
  e.kind = kLocalFile;
  e.mode = FileMode(mode);
  e.local = local;
  return PutEntry("write", path, std::move(e));
}

// Makes a file entry that names its content by hash, so nothing is written to the files folder. It
// is recorded as a write, just as local content is.
Status FS::RecordRef(std::string_view path, const std::string& hash,
                     int64_t size, uint32_t mode) {
  LocalEntry e;
  e.kind = kLocalRef;
  e.mode = FileMode(mode);
  e.hash = hash;
  e.size = size;
  return PutEntry("write", path, std::move(e));
}

Status FS::WriteFile(std::string_view path, std::string_view data,
                     uint32_t mode) {
  // Checked before any content is written, so a bad path costs no file.
  VN_CHECK_OK(CleanWritablePath(path));
  VN_TRY(name, CreateLocalContent(data));
  auto st = RecordWrite(path, name, mode);
  // The entry was refused, for instance because the path is a directory, so the content just
  // written has no owner and is removed at once.
  if (!st) {
    if (auto files = FilesRoot()) (void)files->Remove(name);
  }
  return st;
}

// Sets no mode, and the journal frame for a directory does not store one either.
Status FS::Mkdir(std::string_view path) {
  LocalEntry e;
  e.kind = kLocalDir;
  return PutEntry("mkdir", path, std::move(e));
}

Status FS::Symlink(std::string_view target, std::string_view path) {
  LocalEntry e;
  e.kind = kLocalSymlink;
  e.mode = kModeSymlink;
  // Stored as given, without the path check, so a relative target such as ../top is kept as it is
  // and need not exist.
  e.target = std::string(target);
  return PutEntry("symlink", path, std::move(e));
}

// Moves the object, its local entries and whatever stands at the target in one record set. The
// index is only read while the set is built, so the steps below all see the state before the move.
Status FS::Rename(std::string_view from_in, std::string_view to_in) {
  // Kept as results: GCC 12 at -O3 misreads moved-out strings here as
  // uninitialised.
  auto from_r = CleanWritablePath(from_in);
  if (!from_r) return Fail(from_r.error());
  auto to_r = CleanWritablePath(to_in);
  if (!to_r) return Fail(to_r.error());
  const std::string from = *from_r;
  const std::string to = *to_r;
  if (from == "/" || to == "/")
    return Fail(PathErr("rename", "/", Error::Of(kErrInvalidArgument)));
  // Moving /a to /a/sub/in would put a directory inside itself. Equal paths pass here and are
  // handled once the source is known to exist.
  if (to != from && AtOrBelow(to, from)) {
    return Fail(PathErr("rename", to, Error::Of(kErrInvalidArgument)));
  }
  if (is_lazy_) {
    PreloadLazyBaseDir(Context::Background(), from, false);
    PreloadLazyBaseDir(Context::Background(), from, true);
    PreloadLazyBaseDir(Context::Background(), to, false);
  }
  return RunMutation([&]() -> Result<MutationResult> {
    VN_TRY(wf, WalkAncestorsLocked("rename", from));
    Resolved src = LookupAtLocked(from, wf, false, true);
    if (!src.node) return Fail(PathErr("rename", from, NotExist()));
    VN_TRY(wt, WalkAncestorsLocked("rename", to));
    MutationResult m;
    // Renaming a path to itself changes nothing, but it comes after the source lookup so that a
    // missing source still fails.
    if (from == to) return m;
    const bool src_dir = src.node->kind == Kind::kDir;
    Resolved dst = LookupAtLocked(to, wt, false, true);
    if (dst.node) {
      if (dst.node->kind == Kind::kDir) {
        if (!src_dir) return Fail(PathErr("rename", to, kErrIsDir));
        if (HasChildrenLocked(to))
          return Fail(PathErr("rename", to, kErrNotEmpty));
      } else if (src_dir) {
        return Fail(PathErr("rename", to, kErrNotDir));
      }
    }
    // Whatever was at the target goes.
    for (const std::string& q : index_.EntriesUnder(to)) {
      const LocalEntry* e = index_.Find(q);
      if (e->kind == kLocalFile) m.drop_locals.push_back(e->local);
      m.set[q] = std::nullopt;
    }
    // The moved object, with its number kept.
    LocalEntry moved;
    const LocalEntry* src_local = index_.Find(from);
    // Copied whole, so a local file keeps its content name and no content moves. A base file
    // instead becomes a ref to its hash, which also copies no bytes.
    if (src_local != nullptr) {
      moved = *src_local;
    } else if (src.node->kind == Kind::kFile) {
      moved.kind = kLocalRef;
      moved.mode = src.node->mode;
      moved.size = src.node->size;
      moved.hash = src.node->hash;
    } else if (src.node->kind == Kind::kSymlink) {
      moved.kind = kLocalSymlink;
      moved.mode = kModeSymlink;
      moved.target = src.node->target;
    } else {
      moved.kind = kLocalDir;
    }
    // After moving /a to /moved, the entry has base_origin /a and /moved/x is answered by the
    // base's /a/x. A directory that already has an origin keeps it through further moves.
    if (src_dir && moved.base_origin.empty()) {
      // The target shows the base directory that showed at the source, or
      // nothing of the base at all.
      moved.opaque = false;
      // The root is not allowed as an origin: ValidateRecordSet refuses it.
      if (auto bd = BaseDirPathLocked(from); bd && *bd != "/") {
        moved.base_origin = *bd;
      } else {
        moved.opaque = true;
      }
    }
    moved.ino = src.node->ino;
    const uint64_t g_to = NextGenLocked(to, dst.node ? dst.node->gen : 0);
    // The generation must not fall for the object nor for the target path. With a source at 1 and
    // a target never used, the target side asks for 2 and wins.
    moved.gen = std::max(src.node->gen, g_to);
    const uint64_t gen_to = moved.gen;
    m.set[to] = std::move(moved);
    if (src_dir) {
      // Rekeys the local entries below the source: for /a to /moved, /a/sub/n becomes
      // /moved/sub/n. Whiteouts move too, which keeps removed base children hidden at the new
      // place. Untouched base children need no record, as they follow from base_origin.
      for (const std::string& q : index_.EntriesUnder(from)) {
        if (q == from) continue;
        m.set[q] = std::nullopt;
        m.set[to + q.substr(from.size())] = *index_.Find(q);
      }
    }
    const uint64_t g_from = NextGenLocked(from, src.node->gen);
    // The base still has an object at the old name, which would show again without a whiteout.
    if (wf.base_visible && base_->Lookup(wf.Map(from))) {
      LocalEntry white;
      white.kind = kLocalWhiteout;
      white.gen = g_from;
      m.set[from] = white;
    } else {
      m.set[from] = std::nullopt;
    }
    // Both paths get a raised generation, and the number bookkeeping for base objects at both
    // places is dropped, since neither path shows what it did before.
    m.apply = [this, from, to, gen_to, g_from, src_dir] {
      inodes_.RaisePathGen(to, gen_to);
      inodes_.RaisePathGen(from, g_from);
      inodes_.DropBaseSubtreeLocked(to);
      if (src_dir) {
        inodes_.DropBaseSubtreeLocked(from);
      } else {
        inodes_.DropBasePathLocked(from);
      }
      changes_.Record("rename", to, from);
    };
    return m;
  });
}

// Takes away every local entry at and below the path, which lets the base show through again.
// There is no lookup first: a path without local entries succeeds with an empty result and records
// no change.
Status FS::Restore(std::string_view path) {
  VN_TRY(p, CleanWritablePath(path));
  return RunMutation([&]() -> Result<MutationResult> {
    MutationResult m;
    for (const std::string& q : index_.EntriesUnder(p)) {
      const LocalEntry* e = index_.Find(q);
      if (e->kind == kLocalFile) m.drop_locals.push_back(e->local);
      m.set[q] = std::nullopt;
    }
    if (m.set.empty()) return m;
    // Every path at or below shows another object now: raise the floor.
    const uint64_t g = std::max(inodes_.gen_counter, NextGenLocked(p, 0)) + 1;
    m.apply = [this, p, g] {
      // Floors only rise. A lower value would let a path show a generation it has already used.
      auto& floor = inodes_.subtree_gen[p];
      floor = std::max(floor, g);
      inodes_.gen_counter = std::max(inodes_.gen_counter, g);
      if (p == "/")
        inodes_.root_gen.store(std::max(inodes_.root_gen.load(), g));
      inodes_.DropBaseSubtreeLocked(p);
      changes_.Record("restore", p);
    };
    return m;
  });
}

Status FS::RestoreAll() { return Restore("/"); }

}  // namespace vn::lazyfs
