/*
 * Turns the edits of a layer into a sorted list of upserts and deletes against a chosen base. Run
 * gathers the layer's edits into states_, then settles what the base is, adding states for paths
 * on which the caller's base and the manifest differ. In layer-base mode, ancestor edits are then
 * laid over that base as delta_. The last loop compares each state with what BaseRecord answers,
 * so states_, view_files_ and delta_ must be complete before it starts. GetEdits builds a fresh
 * Overlay per call, and the factory functions at the end pick the source that fits the host.
 */
#include "cli/internal/worktree/overlay.h"

#include <algorithm>
#include <map>
#include <optional>
#include <unordered_map>

#include "cli/clibase/error.h"
#include "cli/internal/workspace/ignore.h"
#include "cli/mountd/redirects.h"

namespace vn::worktree {

namespace {

using Clock = std::chrono::steady_clock;

// What a path of the lazy workspace is now.
struct OverlayState {
  bool exists = false;
  std::string content_hash;
  uint32_t mode = 0;
  std::string local_path;
};

// A base record, or a deletion mark (nullopt).
using Delta = std::unordered_map<std::string, std::optional<BaseSnapshotFile>>;

// False for a missing entry as well as for a folder, so a Lookup result can be passed in
// unchecked.
bool IsFileOrLink(const std::optional<lazyfs::BaseEntry>& e) {
  return e &&
         (e->kind == lazyfs::Kind::kFile || e->kind == lazyfs::Kind::kSymlink);
}

// On Linux a link that became a file (or the reverse) is a change, so a base
// and a current version are the same exactly when hash and mode agree.
bool SameFile(const std::string& base_hash, uint32_t base_mode,
              const std::string& hash, uint32_t mode) {
  return base_hash == hash && NormalizeMode(base_mode) == NormalizeMode(mode);
}

// Drops the leading slash for the relative path: /acct/a gives acct/a. The path must not be empty,
// or substr(1) throws.
BaseSnapshotFile RecordOf(const lazyfs::BaseEntry& e) {
  return BaseSnapshotFile{e.path, e.path.substr(1), e.content_hash,
                          NormalizeMode(e.mode), e.size};
}

// Keeps a lone slash, so /acct/dir/ gives /acct/dir while / stays /. The result views the caller's
// characters and must not outlive them.
std::string_view TrimSlash(std::string_view p) {
  while (p.size() > 1 && p.ends_with('/')) p.remove_suffix(1);
  return p;
}

bool AtOrUnder(std::string_view p, std::string_view dir) {
  dir = TrimSlash(dir);
  if (p == dir) return true;
  // The root already ends in a slash, so the test below would look for a second one at p[1] and
  // miss /acct.
  if (dir == "/") return p.starts_with('/');
  // The slash after the prefix keeps /acct/dir2 from counting as below /acct/dir.
  return p.size() > dir.size() && p.starts_with(dir) && p[dir.size()] == '/';
}

bool StrictlyUnder(std::string_view p, std::string_view dir) {
  return p != TrimSlash(dir) && AtOrUnder(p, dir);
}

// Every file and link below dir, walking the manifest's folders with a stack.
std::vector<lazyfs::BaseEntry> ManifestFilesUnderDir(const lazyfs::Manifest& m,
                                                     std::string_view dir) {
  std::vector<lazyfs::BaseEntry> out;
  std::vector<std::string> stack{std::string(TrimSlash(dir))};
  while (!stack.empty()) {
    // The name is moved out before pop_back destroys its element, and d stays valid when the
    // pushes below reallocate the stack.
    const std::string d = std::move(stack.back());
    stack.pop_back();
    for (const std::string& name : m.Children(d)) {
      std::string child = d == "/" ? "/" + name : d + "/" + name;
      auto e = m.Lookup(child);
      if (!e) continue;
      if (e->kind == lazyfs::Kind::kDir) {
        stack.push_back(std::move(child));
      } else {
        out.push_back(std::move(*e));
      }
    }
  }
  return out;
}

// The current records at or below old_path: the manifest's, where the delta
// has no entry, then the delta's own records.
std::vector<BaseSnapshotFile> CollectBaseEntriesMatching(
    const lazyfs::Manifest& m, const Delta& delta, std::string_view old_path) {
  BaseSnapshotFiles found;
  const std::string old(TrimSlash(old_path));
  if (auto e = m.Lookup(old)) {
    if (e->kind == lazyfs::Kind::kDir) {
      for (auto& f : ManifestFilesUnderDir(m, old)) {
        // A deletion mark counts as an entry too, so a file that an earlier ancestor edit removed
        // does not come back from the manifest.
        if (!delta.contains(f.path)) found[f.path] = RecordOf(f);
      }
    } else if (!delta.contains(old)) {
      found[old] = RecordOf(*e);
    }
  }
  for (const auto& [p, rec] : delta) {
    if (rec && AtOrUnder(p, old)) found[p] = *rec;
  }
  std::vector<BaseSnapshotFile> out;
  for (auto& [p, rec] : found) out.push_back(std::move(rec));
  return out;
}

// Whether every file and link of the manifest is in files, the same, and
// files holds nothing else.
bool SameFiles(const BaseSnapshotFiles& files, const lazyfs::Manifest& m) {
  // Counting the visits catches extra files: if both files of the manifest match but files holds
  // three, n is 2 and the result is false.
  size_t n = 0;
  bool same = true;
  m.Files([&](const lazyfs::BaseEntry& e) {
    ++n;
    if (!same) return;
    auto it = files.find(e.path);
    same =
        it != files.end() && SameFile(it->second.content_hash, it->second.mode,
                                      e.content_hash, e.mode);
  });
  return same && n == files.size();
}

v1::FileEdit Edit(std::string_view op, const std::string& path) {
  v1::FileEdit e;
  e.set_op(std::string(op));
  e.set_path(path);
  return e;
}

// The state of one call of GetEdits.
class Overlay {
 public:
  Overlay(const OverlayEditSource& src, const Context& ctx)
      : src_(src), ctx_(ctx) {}

  Result<Edits> Run(const BaseSnapshot& base);

 private:
  // manifest_fetched_ tells a view that was asked and had no manifest from one not asked yet, so
  // Base() runs at most once per Overlay and a null answer fails later calls as well.
  Result<const lazyfs::Manifest*> NeedManifest() {
    if (!manifest_fetched_) {
      manifest_fetched_ = true;
      manifest_ = src_.fs->Base();
    }
    if (!manifest_) return Fail("lazy workspace base manifest is unavailable");
    return manifest_.get();
  }
  // Answers from what is at hand and does not fetch the manifest; without one, view_files_
  // decides.
  bool ManifestHolds(const std::string& p) {
    if (manifest_) return IsFileOrLink(manifest_->Lookup(p));
    return view_files_.contains(p);
  }
  Status ApplyAncestorEditsDelta();
  Result<BaseSnapshotFile> RecordFromEdit(const v1::FileEdit& e) const;
  Status Move(const v1::FileEdit& e, bool keep_old);
  std::optional<BaseSnapshotFile> BaseRecord(const BaseSnapshot& base,
                                             const std::string& p) const;
  workspace::Ignore& IgnoreRules();

  const OverlayEditSource& src_;
  const Context& ctx_;
  std::unordered_map<std::string, OverlayState> states_;
  std::shared_ptr<lazyfs::Manifest> manifest_;
  bool manifest_fetched_ = false;
  // The records a live view sent or, in layer-base mode over the manifest, just those of the paths
  // the layer edited.
  BaseSnapshotFiles view_files_;
  bool view_is_base_ = false;
  bool live_ = false;
  // Unset until ancestor edits are applied. A path without an entry is as in the layer's base; one
  // mapped to nullopt was removed by an ancestor.
  std::optional<Delta> delta_;
  std::unique_ptr<workspace::Ignore> ignore_;
};

Result<BaseSnapshotFile> Overlay::RecordFromEdit(const v1::FileEdit& e) const {
  // A record without a hash could not be compared with the layer's content, so the whole call
  // fails instead of passing over the edit.
  if (e.content_hash().empty()) {
    return Fail(clibase::UserError("invalid_patchset",
                         "patchset file edit has no content hash",
                         "Run vn update-dependents before switching or "
                         "modifying it."));
  }
  VN_TRY(rel, worktree::RelPath(e.path(), src_.ws));
  return BaseSnapshotFile{e.path(), std::move(rel), e.content_hash(),
                          NormalizeMode(e.mode()), 0};
}

// A rename (keep_old false) or a copy of the entries at or below old_path.
Status Overlay::Move(const v1::FileEdit& e, bool keep_old) {
  VN_TRY(m, NeedManifest());
  Delta& d = *delta_;
  const std::string_view old = TrimSlash(e.old_path());
  std::vector<std::pair<std::string, BaseSnapshotFile>> moved;
  // For a rename of /acct/dir/ to /acct/moved, old is /acct/dir, and the record /acct/dir/sub/y
  // keeps its tail /sub/y to become /acct/moved/sub/y. The delta stays untouched until each target
  // has passed RelPath.
  for (auto& rec : CollectBaseEntriesMatching(*m, d, e.old_path())) {
    std::string to = rec.path == old ? e.path()
                                     : std::string(TrimSlash(e.path())) +
                                           rec.path.substr(old.size());
    VN_TRY(rel, worktree::RelPath(to, src_.ws));
    std::string from = rec.path;
    rec.path = to;
    rec.rel_path = std::move(rel);
    moved.emplace_back(std::move(from), std::move(rec));
  }
  // Sources are marked before targets are written, because the two can overlap. Renaming /acct/d
  // to /acct/d/d when both hold an x makes /acct/d/d/x a source and a target; in the other order
  // its new record would be lost.
  if (!keep_old) {
    for (const auto& [from, rec] : moved) d[from] = std::nullopt;
  }
  for (auto& [from, rec] : moved) d[rec.path] = std::move(rec);
  // A rename that carries a content hash also changes the file, so this record replaces the one
  // just moved there.
  if (!keep_old && !e.content_hash().empty()) {
    VN_TRY(rec, RecordFromEdit(e));
    d[e.path()] = std::move(rec);
  }
  return Ok();
}

Status Overlay::ApplyAncestorEditsDelta() {
  delta_.emplace();
  Delta& d = *delta_;
  // The order of the edits matters, since each acts on the result of those before it: a file
  // upserted and then renamed moves with its new content.
  for (const v1::FileEdit& e : src_.ancestor_edits) {
    const std::string& op = e.op();
    if (op == "mkdir") continue;
    if (op == "delete") {
      const std::string p(TrimSlash(e.path()));
      // Covers paths that earlier ancestor edits put below the folder. Only values change, so the
      // iteration stays valid.
      for (auto& [q, rec] : d) {
        if (StrictlyUnder(q, p)) rec = std::nullopt;
      }
      auto own = d.find(p);
      // A path already known as a file needs no search for files below it, which can spare
      // fetching the manifest.
      const bool known = (live_ && view_files_.contains(p)) ||
                         (own != d.end() && own->second.has_value());
      if (!known) {
        VN_TRY(m, NeedManifest());
        if (auto entry = m->Lookup(p);
            entry && entry->kind == lazyfs::Kind::kDir) {
          for (const auto& f : ManifestFilesUnderDir(*m, p)) {
            d[f.path] = std::nullopt;
          }
        }
      }
      d[p] = std::nullopt;
    } else if (op == "rename" || op == "copy") {
      VN_CHECK_OK(Move(e, op == "copy"));
    } else {
      VN_TRY(rec, RecordFromEdit(e));
      d[e.path()] = std::move(rec);
    }
  }
  return Ok();
}

// In layer-base mode the base argument is not consulted: delta_ answers first, then view_files_.
// Otherwise the caller's base comes first, and view_files_ helps only when it was found to be the
// same base.
std::optional<BaseSnapshotFile> Overlay::BaseRecord(
    const BaseSnapshot& base, const std::string& p) const {
  if (src_.use_layer_base) {
    if (delta_) {
      // A deletion mark ends the search here with nullopt; falling through would bring back the
      // record from before the ancestor's delete.
      if (auto it = delta_->find(p); it != delta_->end()) return it->second;
    }
    if (auto it = view_files_.find(p); it != view_files_.end()) {
      return it->second;
    }
    return std::nullopt;
  }
  if (auto it = base.files.find(p); it != base.files.end()) return it->second;
  if (view_is_base_) {
    if (auto it = view_files_.find(p); it != view_files_.end()) {
      return it->second;
    }
  }
  return std::nullopt;
}

// The workspace's .gitignore rules, read through the view.
workspace::Ignore& Overlay::IgnoreRules() {
  if (!ignore_) {
    ignore_ = std::make_unique<workspace::Ignore>(
        "", std::vector<workspace::BaseFilesRef>{}, src_.ws);
    ignore_->read = [this](std::string_view dir) -> std::string {
      const std::string rel =
          dir.empty() ? ".gitignore" : std::string(dir) + "/.gitignore";
      auto global = RelativePathToGlobalPath(rel, src_.ws);
      if (!global) return "";
      // A .gitignore that cannot be read counts as having no rules, so a folder without one does
      // not fail the run.
      auto data = src_.fs->ReadFile(ctx_, *global);
      return data ? std::move(*data) : std::string();
    };
  }
  return *ignore_;
}

Result<Edits> Overlay::Run(const BaseSnapshot& base) {
  const auto start = Clock::now();
  std::vector<lazyfs::Edit> layer;
  std::string view_commit, view_digest;
  if (auto* lookup = dynamic_cast<BaseLookupView*>(src_.fs.get())) {
    VN_TRY(got, lookup->EditsWithBase(ctx_));
    layer = std::move(got.edits);
    view_commit = std::move(got.base_commit);
    if (got.base_files) view_files_ = std::move(*got.base_files);
    view_digest = std::move(got.base_digest);
    live_ = got.live;
  } else {
    VN_TRY(got, src_.fs->Edits(ctx_));
    layer = std::move(got);
    // Such a view cannot say whether it is live, so a mount root is taken as the sign.
    live_ = !src_.mount_root.empty();
  }

  for (auto& e : layer) {
    VN_CHECK_OK(EnsureNotReservedVnPath(e.path));
    OverlayState st;
    if (e.op != "delete") {
      st = {true, std::move(e.content_hash), e.mode, std::move(e.local_path)};
    }
    // Assignment lets the last edit of a path win. A delete stores the default state, whose exists
    // is false.
    states_[e.path] = std::move(st);
  }

  // Outside layer-base mode the commit alone is not enough, so the digest must agree too. It is
  // computed last, after the cheaper tests have passed.
  view_is_base_ = live_ && (src_.use_layer_base ||
                            (!view_commit.empty() && !view_digest.empty() &&
                             view_commit == base.commit_id &&
                             SnapshotDigest(base) == view_digest));
  if (!view_is_base_) {
    VN_TRY(m, NeedManifest());
    if (src_.use_layer_base) {
      view_files_.clear();
      // Records for these paths are enough: states added later come from delta_, which BaseRecord
      // asks before view_files_.
      for (const auto& [p, st] : states_) {
        if (auto e = m->Lookup(p); IsFileOrLink(e))
          view_files_[p] = RecordOf(*e);
      }
    } else if (m->CommitID() != base.commit_id || !SameFiles(base.files, *m)) {
      // The caller's base is not the layer's: keep the edits relative to
      // the caller's base.
      for (const auto& [p, f] : base.files) {
        // The layer's own edit already says what this path is now. For the rest the manifest does:
        // a base hash a1 against a2 there gives a state with a2, and a path it lacks gives a
        // deletion.
        if (states_.contains(p)) continue;
        auto e = m->Lookup(p);
        if (!IsFileOrLink(e)) {
          states_[p] = OverlayState{};
        } else if (!SameFile(f.content_hash, f.mode, e->content_hash,
                             e->mode)) {
          states_[p] = OverlayState{true, e->content_hash, e->mode, ""};
        }
      }
      m->Files([&](const lazyfs::BaseEntry& e) {
        if (states_.contains(e.path) || base.files.contains(e.path)) return;
        states_[e.path] = OverlayState{true, e.content_hash, e.mode, ""};
      });
    }
  }

  if (src_.use_layer_base && !src_.ancestor_edits.empty()) {
    VN_CHECK_OK(ApplyAncestorEditsDelta());
    if (!src_.ignore_untouched_ancestors) {
      // The layer left these paths as in its base, so against the
      // ancestors' base they change back.
      for (const auto& [p, rec] : *delta_) {
        // The state is the manifest's while BaseRecord will answer from the delta, which reverses
        // the ancestor's edit: a file an ancestor added shows as a delete.
        if (states_.contains(p)) continue;
        VN_TRY(m, NeedManifest());
        auto e = m->Lookup(p);
        states_[p] = IsFileOrLink(e)
                         ? OverlayState{true, e->content_hash, e->mode, ""}
                         : OverlayState{};
      }
    }
  }

  std::vector<std::string> paths;
  paths.reserve(states_.size());
  for (const auto& [p, st] : states_) paths.push_back(p);
  // states_ has no fixed order; sorting makes the walk, and so which bad path is reported first,
  // repeatable.
  std::sort(paths.begin(), paths.end());
  std::vector<mountd::Redirect> redirects = src_.redirects;
  if (redirects.empty()) {
    if (auto* rv = dynamic_cast<RedirectView*>(src_.fs.get())) {
      redirects = rv->Redirects();
    }
  }

  Edits out;
  for (const std::string& p : paths) {
    // This comes before RelPath, so a redirected path is dropped without being checked against the
    // slice.
    if (mountd::IsRedirectedPath(redirects, p)) continue;
    const OverlayState& st = states_[p];
    std::optional<BaseSnapshotFile> rec = BaseRecord(base, p);
    VN_TRY(rel, worktree::RelPath(p, src_.ws));
    if (st.exists && !rec) {
      if (ShouldSkip(rel)) continue;
      // Ignore rules hold back just new files. One the manifest has is tracked, even if the
      // caller's base lacks it, and still shows.
      if (!ManifestHolds(p) && IgnoreRules().Skip(rel, false)) continue;
    }
    if (!st.exists) {
      // Deleting what the base never had is no change and gives no edit.
      if (rec) out.edits.push_back(Edit("delete", p));
      continue;
    }
    if (rec &&
        SameFile(rec->content_hash, rec->mode, st.content_hash, st.mode)) {
      continue;
    }
    v1::FileEdit e = Edit("upsert", p);
    e.set_content_hash(st.content_hash);
    e.set_mode(st.mode);
    out.edits.push_back(std::move(e));
    std::string abs;
    if (!IsSymlinkMode(st.mode)) {
      if (!st.local_path.empty()) {
        // The layer's own content file is preferred; the path inside the mount serves only while
        // the view is live. A link keeps an empty path.
        abs = st.local_path;
      } else if (live_ && !src_.mount_root.empty()) {
        abs = src_.mount_root + "/" + rel;
      }
    }
    out.files.insert_or_assign(
        p, WorkingFile{p, rel, st.content_hash, st.mode, 0, abs});
  }
  SortFileEdits(&out.edits);

  if (src_.use_layer_base) {
    out.base_commit = !view_commit.empty() ? view_commit
                      : manifest_          ? manifest_->CommitID()
                                           : "";
    if (!delta_) {
      // This empties view_files_, so BaseRecord must not be asked after it.
      out.base_files = std::move(view_files_);
    } else {
      // With a delta the full base is not built; just the edited paths that had a record are
      // reported.
      for (const auto& e : out.edits) {
        if (auto rec = BaseRecord(base, e.path())) {
          out.base_files[e.path()] = std::move(*rec);
        }
      }
    }
  }
  out.diff_duration = Clock::now() - start;
  return out;
}

}  // namespace

Result<Edits> OverlayEditSource::GetEdits(const Context& ctx,
                                          const BaseSnapshot& base, int) {
  if (fs == nullptr) return Fail("lazy workspace layer view is not set");
  Overlay run(*this, ctx);
  return run.Run(base);
}

namespace {

// The overlay source of the lazy workspace id at root.
Result<std::unique_ptr<OverlayEditSource>> OverlaySourceFor(
    const Host& host, const Config& ws, const std::string& root,
    const std::string& id) {
  if (!host.read_mount_record || !host.new_daemon_layer_view) {
    return Fail("lazy workspace mount host callbacks are not configured");
  }
  VN_TRY(record, host.read_mount_record(id));
  auto src = std::make_unique<OverlayEditSource>();
  src->fs = host.new_daemon_layer_view(record, root, nullptr);
  src->ws = ws;
  // A root that is not empty also makes Run treat a view without base lookup as live.
  src->mount_root = root;
  return src;
}

}  // namespace

Result<std::unique_ptr<EditSource>> EditSourceFor(const Host& host,
                                                  const Config& ws) {
  VN_TRY(root, HostWorkspaceRoot(host));
  const std::string id = HostLazyWorkspaceID(host, root);
  if (id.empty()) {
    return std::unique_ptr<EditSource>(new WalkEditSource(host, ws));
  }
  VN_TRY(src, OverlaySourceFor(host, ws, root, id));
  return std::unique_ptr<EditSource>(std::move(src));
}

Result<LazyLayerSource> LazyLayerEditSourceFor(const Host& host,
                                               const Config& ws,
                                               FileEdits ancestor_edits) {
  VN_TRY(root, HostWorkspaceRoot(host));
  const std::string id = HostLazyWorkspaceID(host, root);
  // Returns before the host callbacks are looked at, so a full workspace does not need them.
  if (id.empty()) return LazyLayerSource{};
  VN_TRY(src, OverlaySourceFor(host, ws, root, id));
  // Run reads these only when use_layer_base is set, which is left to the caller.
  src->ancestor_edits = std::move(ancestor_edits);
  return LazyLayerSource{std::move(src), true};
}

}  // namespace vn::worktree
