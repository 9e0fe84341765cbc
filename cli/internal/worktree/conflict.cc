/*
 * Builds conflict records from the three sides of a path, writes the files that show a conflict
 * between markers, and later finds files that still hold those markers. For a sync,
 * MaterializeConflict reads base, local and remote, joins them with SyncConflictText and writes
 * the result under the workspace root. For an update, the records bring only content hashes, so
 * each side comes from the object cache or the blob service. Throughout, a SideBytes without a
 * value means an absent file, which differs from an empty one. The marker texts written here and
 * the lists searched by the two marker scans must change together.
 */
#include "cli/internal/worktree/conflict.h"

#include <fmt/format.h>

#include <algorithm>

#include "cli/clibase/error.h"
#include "cli/internal/transfer/transfer.h"
#include "cli/internal/workspace/confined.h"
#include "core/diffutil/merge3.h"
#include "core/encoding/utf8.h"
#include "core/objectid/objectid.h"
#include "core/strings/strings.h"
#include "platform/fs.h"
#include "proto/core/v1/blob.vnrpc.h"
#include "rpc/status.h"

namespace vn::worktree {

// Base and remote files leave abs_path empty, since they have no place on disk; only the
// WorkingFile overload fills it.
SideInfo SideOf(const BaseSnapshotFile& f) {
  return {f.path, f.content_hash, f.mode, ""};
}
SideInfo SideOf(const WorkingFile& f) {
  return {std::string(f.path), std::string(f.content_hash), f.mode,
          std::string(f.abs_path)};
}
SideInfo SideOf(const RemoteFile& f) {
  return {f.path, f.content_hash, f.mode, ""};
}

// The word "missing" holds no colon, so it cannot equal the fingerprint of a file that exists. The
// mode is printed in octal: hash ab12 with a normalized mode of 33188 gives "ab12:100644".
std::string FileFingerprint(const SideInfo& side, bool exists) {
  if (!exists) return "missing";
  return fmt::format("{}:{:o}", side.content_hash, NormalizeMode(side.mode));
}

// The three exists flags decide everything: a SideInfo is read only when its flag is true, so
// callers may pass an empty one for an absent side.
Conflict NewConflict(std::string_view old_base, std::string_view new_base,
                     std::string_view path, bool base_exists, bool local_exists,
                     bool remote_exists, const SideInfo& base,
                     const SideInfo& local, const SideInfo& remote) {
  Conflict c;
  c.path = path;
  // Without a base, two present sides are two additions of one path; a single present side, or
  // none, falls into "modify/delete".
  if (!base_exists) {
    c.conflict_class =
        local_exists && remote_exists ? "add/add" : "modify/delete";
  } else if (!local_exists && remote_exists) {
    c.conflict_class = "delete/modify-local";
  } else if (local_exists && !remote_exists) {
    c.conflict_class = "modify/delete-remote";
  } else if (local_exists && remote_exists) {
    c.conflict_class = "content";
  } else {
    // Reached only when the base exists and both other sides are gone.
    c.conflict_class = "modify/delete";
  }
  c.old_base_commit_id = old_base;
  c.new_base_commit_id = new_base;
  // Fingerprints are set for absent sides too, while the content hashes below stay empty for them.
  c.base_fingerprint = FileFingerprint(base, base_exists);
  c.local_fingerprint = FileFingerprint(local, local_exists);
  c.remote_fingerprint = FileFingerprint(remote, remote_exists);
  if (base_exists) c.base_content_hash = base.content_hash;
  if (local_exists) c.local_content_hash = local.content_hash;
  if (remote_exists) c.remote_content_hash = remote.content_hash;
  return c;
}

// ---- Reading the sides ----

Result<SideBytes> RemoteFileBytes(const Context& ctx,
                                  const v1::RepositoryServiceClient& repo,
                                  cache::ObjectCache* cache,
                                  std::string_view commit_id, bool exists,
                                  const SideInfo& side) {
  // An absent side is answered here, before the cache or the server is asked.
  if (!exists) return SideBytes{};
  return ReadRemoteFileBytes(ctx, repo, cache, commit_id, side.path,
                             side.content_hash);
}

// Reads a working file without confining it to a root. A symlink gives its target text as content;
// a file without an abs_path gives an absent side, because no cache is passed on.
Result<SideBytes> LocalWorkspaceFileBytes(bool exists, const WorkingFile& f) {
  if (!exists) return SideBytes{};
  if (IsSymlinkMode(f.mode) && !f.abs_path.empty()) {
    auto t = platform::Readlink(std::string(f.abs_path));
    if (!t) {
      // A link that vanished after the working files were listed counts as deleted, not as a
      // failure.
      if (platform::IsNotExist(t.error())) return SideBytes{};
      return Fail(t.error());
    }
    return SideBytes(std::move(*t));
  }
  return ConfinedLocalWorkspaceFileBytes("", nullptr, exists, f);
}

// Takes the bytes from one of three places: the object cache when the file has no abs_path, the
// plain path when root is empty, or a path checked to lie under root. The checks run from the text
// of the path to its ancestors to the file itself, so nothing is opened before its location is
// known.
Result<SideBytes> ConfinedLocalWorkspaceFileBytes(const std::string& root,
                                                  cache::ObjectCache* cache,
                                                  bool exists,
                                                  const WorkingFile& f) {
  if (!exists) return SideBytes{};
  if (f.abs_path.empty()) {
    // With neither a path nor a cache there is no source for the bytes, and the side reads as
    // absent.
    if (cache == nullptr) return SideBytes{};
    VN_TRY(data, transfer::ReadVerifiedCachedBytes(
                     cache, std::string(f.content_hash)));
    return data;
  }
  // Shared by the disk reads below: a file or directory that is gone becomes an absent side, while
  // other errors, such as a denied permission, still fail.
  auto missing = [](const vn::Error& e) -> Result<SideBytes> {
    if (platform::IsNotExist(e)) return SideBytes{};
    return Fail(e);
  };
  if (root.empty()) {
    auto data = platform::ReadFile(std::string(f.abs_path));
    if (!data) return missing(data.error());
    return SideBytes(std::move(*data));
  }
  // Both paths are made absolute first, so that the prefix test compares like with like.
  VN_TRY(abs_root, platform::Absolute(root));
  VN_TRY(abs_file, platform::Absolute(std::string(f.abs_path)));
  // The added slash matters: with root /w/app, the path /w/app2/x shares the prefix /w/app but is
  // outside it.
  if (!abs_file.starts_with(abs_root + "/")) {
    return Fail(fmt::format("working file {} is outside the workspace root",
                            f.abs_path));
  }
  // The +1 skips the slash after the root: /w/app/src/a.c under /w/app becomes src/a.c.
  VN_TRY(rel, CleanConfinedRelPath(abs_file.substr(abs_root.size() + 1)));
  VN_TRY(dir, platform::RootDir::Open(abs_root));
  // Only the directories above the file are checked here: src/lib/a.c gives src/lib. A file
  // directly under the root has none, and a link in the last position is handled below.
  if (size_t slash = rel.rfind('/'); slash != std::string::npos) {
    auto st =
        workspace::EnsureNoAncestorSymlinksInRoot(dir, rel.substr(0, slash));
    if (!st) return missing(st.error());
  }
  // Lstat describes the link itself rather than what it points to, which the symlink test below
  // depends on.
  auto info = dir.Lstat(rel);
  if (!info) return missing(info.error());
  // Either sign is enough: a link found on disk, or a file listed as a link. Its content is then
  // the target text, never the bytes of the file it names.
  if (info->IsSymlink() || IsSymlinkMode(f.mode)) {
    auto t = platform::Readlink(abs_file);
    if (!t) return missing(t.error());
    return SideBytes(std::move(*t));
  }
  auto file = dir.OpenFile(rel, platform::OpenIntent::kRead);
  if (!file) return missing(file.error());
  VN_TRY(data, file->ReadAll());
  return SideBytes(std::move(data));
}

// An absent side passes as text because it can be shown as a line saying so. The search for a zero
// byte is needed besides the UTF-8 check, since a zero byte is valid UTF-8.
bool IsTextConflictSide(const SideBytes& side) {
  if (!side) return true;
  return encoding::ValidUTF8(*side) && side->find('\0') == std::string::npos;
}

// ---- Conflict files ----

namespace {

// Appends one whole side between markers and leaves the text at the start of a line, so that the
// next marker is found by the scans, which look only at line starts.
void Section(std::string* out, const SideBytes& side, std::string_view name) {
  if (!side) {
    *out += fmt::format("({} side deleted this file)\n", name);
    return;
  }
  *out += *side;
  // An empty side also gets a newline and shows as one blank line; testing empty() first keeps
  // back() off an empty string.
  if (side->empty() || side->back() != '\n') *out += '\n';
}

// Gives a pointer into the map, or null for an unknown key. The pointer holds only while that
// entry stays in the map.
template <typename Map>
auto Find(const Map& m, const std::string& k) -> decltype(&m.begin()->second) {
  auto it = m.find(k);
  return it == m.end() ? nullptr : &it->second;
}

}  // namespace

// Prefers a line-by-line merge, which marks just the parts that differ, and falls back to the
// three whole sides between markers. The fallback serves semantic conflicts, absent sides and
// sides that merge without hunks, so the text returned always shows a conflict.
std::string SyncConflictText(const Conflict& c, const SideBytes& local,
                             const SideBytes& base, const SideBytes& remote) {
  constexpr std::string_view kSemantic = "semantic: ";
  // A semantic conflict is known by its single hunk, whose symbol has the prefix: "semantic: Foo"
  // ends up in the first marker as "(semantic conflict: Foo)".
  const bool semantic =
      c.hunks.size() == 1 && c.hunks[0].symbol.starts_with(kSemantic);
  if (!semantic && local && base && remote) {
    diffutil::Merge3Result merged =
        diffutil::Merge3WithHunks(*base, *local, *remote, "vornwell local",
                                  "vornwell remote", "vornwell base");
    if (!merged.hunks.empty()) return std::move(merged.merged);
  }
  std::string out;
  if (semantic) {
    // The added words come after "<<<<<<< vornwell local", so the scans, which compare by prefix,
    // still match this line.
    out += "<<<<<<< vornwell local (semantic conflict: " +
           c.hunks[0].symbol.substr(kSemantic.size()) + ")\n";
  } else {
    out += "<<<<<<< vornwell local\n";
  }
  Section(&out, local, "local");
  out += "||||||| vornwell base\n";
  Section(&out, base, "base");
  out += "=======\n";
  Section(&out, remote, "remote");
  out += ">>>>>>> vornwell remote\n";
  return out;
}

// Gives no value when one of the sides is not text, which MaterializeConflict takes as nothing to
// write. A path absent from one of the maps is an absent side.
Result<std::optional<ConflictFile>> ConflictContentInRoot(
    const Context& ctx, const v1::RepositoryServiceClient& repo,
    cache::ObjectCache* cache, const std::string& root,
    std::string_view base_commit, std::string_view remote_commit,
    const BaseSnapshot& base, const WorkingFiles& working,
    const RemoteFiles& remote, const Conflict& c) {
  const BaseSnapshotFile* b = Find(base.files, c.path);
  const WorkingFile* l = Find(working, c.path);
  const RemoteFile* r = Find(remote, c.path);
  // Each side is read at its own commit: the base at base_commit, the remote at remote_commit.
  VN_TRY(base_bytes,
         RemoteFileBytes(ctx, repo, cache, base_commit, b != nullptr,
                         b ? SideOf(*b) : SideInfo{}));
  VN_TRY(local_bytes, ConfinedLocalWorkspaceFileBytes(root, cache, l != nullptr,
                                                      l ? *l : WorkingFile{}));
  VN_TRY(remote_bytes,
         RemoteFileBytes(ctx, repo, cache, remote_commit, r != nullptr,
                         r ? SideOf(*r) : SideInfo{}));
  if (!IsTextConflictSide(base_bytes) || !IsTextConflictSide(local_bytes) ||
      !IsTextConflictSide(remote_bytes)) {
    return std::optional<ConflictFile>{};
  }
  ConflictFile f;
  f.content = SyncConflictText(c, local_bytes, base_bytes, remote_bytes);
  // The first mode that is not 0 wins, in the order local, remote, base. If the file was deleted
  // locally and the remote has mode 0100755, the remote's mode is used.
  for (uint32_t m : {l ? l->mode : 0u, r ? r->mode : 0u, b ? b->mode : 0u}) {
    if (m != 0) {
      f.mode = m;
      break;
    }
  }
  f.mode = NormalizeMode(f.mode);
  return std::optional<ConflictFile>(std::move(f));
}

// The path is resolved inside the workspace before any side is read, so a path that does not
// resolve fails without fetching content.
Status MaterializeConflict(const Context& ctx,
                           const v1::RepositoryServiceClient& repo,
                           cache::ObjectCache* cache, const std::string& root,
                           std::string_view base_commit, const Config& cfg,
                           std::string_view remote_commit,
                           const BaseSnapshot& base,
                           const WorkingFiles& working,
                           const RemoteFiles& remote, const Conflict& c) {
  VN_TRY(rel, ResolveConfinedWorkspaceRel(root, working, c.path, cfg));
  VN_TRY(file, ConflictContentInRoot(ctx, repo, cache, root, base_commit,
                                     remote_commit, base, working, remote, c));
  // A conflict with a side that is not text succeeds without writing, and the working file stays
  // as it is.
  if (!file) return Ok();
  // Marker text cannot serve as a link target, so a conflict on a symlink is written as a regular
  // file.
  uint32_t mode = IsSymlinkMode(file->mode) ? kModeRegular : file->mode;
  const workspace::ReadBefore before = ReadBeforeOf(working, c.path);
  VN_TRY(placed,
         worktree::WriteConfinedFile(root, rel, mode, file->content, &before));
  (void)placed;
  return Ok();
}

// ---- Update conflict files ----

namespace {

// Looks in the cache first, then asks the blob service and stores the answer. Both ways compare
// the hash before the bytes are returned; no value means the service does not have the content.
Result<SideBytes> ReadConflictContentHash(const Context& ctx,
                                          const v1::BlobServiceClient& blob,
                                          const v1::SliceRef& ref,
                                          cache::ObjectCache* cache,
                                          const std::string& hash) {
  // Cached bytes are hashed again, and a mismatch fails instead of falling through to a fetch.
  if (cache->Lookup(hash)) {
    VN_TRY(data, cache->Read(hash));
    std::string got = objectid::RawContentHash(data);
    if (got != hash) {
      return Fail(fmt::format(
          "conflict cached content hash mismatch: got {}, want {}", got, hash));
    }
    return SideBytes(std::move(data));
  }
  auto data = transfer::ReadBlobStreamBytes(ctx, blob, &ref, hash, 0, 0);
  if (!data) {
    // Only "not found" becomes an absent side; other errors, such as a lost connection, end the
    // whole run.
    if (rpc::CodeOf(data.error()) == rpc::Code::kNotFound) return SideBytes{};
    return Fail(data.error());
  }
  VN_TRY(obj, cache->PutBytes(*data));
  if (obj.content_hash != hash) {
    return Fail(fmt::format("conflict content hash mismatch: got {}, want {}",
                            obj.content_hash, hash));
  }
  return SideBytes(std::move(*data));
}

// One side of an update conflict: its text when it is a text, else a line
// that says why it is not shown.
struct UpdateSide {
  // When false, bytes holds a notice to show in place of the content, and no merge is tried.
  bool text = false;
  std::string bytes;
  // Ends unfinished text with a newline so that the next marker starts its own line. Unlike
  // Section, it leaves an empty side empty, without a blank line.
  std::string Shown() const {
    if (!text || bytes.empty() || bytes.back() == '\n') return bytes;
    return bytes + '\n';
  }
};

// A blank hash, content the service lacks and binary content each give a notice rather than an
// error, so one such side does not keep the conflict from being written.
Result<UpdateSide> StackRestackConflictSide(const Context& ctx,
                                            const v1::BlobServiceClient& blob,
                                            const v1::SliceRef& ref,
                                            cache::ObjectCache* cache,
                                            std::string_view hash_in,
                                            std::string_view name) {
  std::string hash(encoding::TrimSpace(hash_in));
  if (hash.empty()) {
    return UpdateSide{
        false, fmt::format("({} side content was not returned)\n", name)};
  }
  VN_TRY(side, ReadConflictContentHash(ctx, blob, ref, cache, hash));
  if (!side) {
    return UpdateSide{
        false,
        fmt::format("({} side content is unavailable: {})\n", name, hash)};
  }
  // The side has a value by now, so the rule that an absent side counts as text plays no part
  // here.
  if (!IsTextConflictSide(side))
    return UpdateSide{false,
                      fmt::format("({} side is binary: {})\n", name, hash)};
  return UpdateSide{true, std::move(*side)};
}

}  // namespace

// Writes the conflicts one after another and stops at the first error, leaving the files already
// written in place. A later run passes over those, because they hold this program's markers.
Status MaterializeStackRestackConflicts(const Context& ctx_in,
                                        std::shared_ptr<rpc::Conn> conn,
                                        const std::vector<Conflict>& conflicts,
                                        const Host& host,
                                        const UserConfig& user,
                                        const Config& cfg) {
  if (conflicts.empty()) return Ok();
  VN_TRY(root, HostWorkspaceRoot(host));
  VN_TRY(cache, HostObjectCache(host));
  auto blob = v1::NewBlobServiceClient(std::move(conn));
  Context ctx = HostAuthContext(host, ctx_in, user);
  v1::SliceRef ref;
  ref.set_account(cfg.account);
  ref.set_slice(cfg.slice);
  for (const Conflict& c : conflicts) {
    VN_TRY(rel, worktree::RelPath(c.path, cfg));
    // A file that already holds this program's markers was written by an
    // earlier run (and is perhaps half resolved); the service's markers are
    // replaced by the three-way form.
    if (auto cur = ReadConfinedFile(root, rel);
        cur && HasOwnConflictMarkers(*cur)) {
      // A file that is missing or cannot be read does not get here; it goes on to be written
      // below.
      continue;
    }
    VN_TRY(local, StackRestackConflictSide(ctx, *blob, ref, cache.get(),
                                           c.local_content_hash, "local"));
    VN_TRY(base, StackRestackConflictSide(ctx, *blob, ref, cache.get(),
                                          c.base_content_hash, "base"));
    VN_TRY(remote, StackRestackConflictSide(ctx, *blob, ref, cache.get(),
                                            c.remote_content_hash, "remote"));
    // Stays empty unless all three sides are text and their merge has at least one hunk.
    std::optional<std::string> out;
    if (local.text && base.text && remote.text)
      out = UpdateConflictText(local.bytes, base.bytes, remote.bytes);
    if (!out) {
      // A side that is absent, binary or unreadable, or sides that merge
      // cleanly though the service saw a conflict: the whole sides stand
      // between the markers, so that the conflict stays visible.
      out = "<<<<<<< vornwell update local\n" + local.Shown() +
            "||||||| vornwell update base\n" + base.Shown() + "=======\n" +
            remote.Shown() + ">>>>>>> vornwell update remote\n";
    }
    VN_TRY(placed, worktree::WriteConfinedFile(root, rel, kModeRegular, *out));
    (void)placed;
  }
  return Ok();
}

// Gives no value for a clean merge, so that the caller can still show the conflict. The word
// "update" in the labels sets these markers apart from those of a sync, and both marker lists name
// the two kinds.
std::optional<std::string> UpdateConflictText(std::string_view local,
                                              std::string_view base,
                                              std::string_view remote) {
  diffutil::Merge3Result merged = diffutil::Merge3WithHunks(
      base, local, remote, "vornwell update local", "vornwell update remote",
      "vornwell update base");
  if (merged.hunks.empty()) return std::nullopt;
  return std::move(merged.merged);
}

// ---- Wire form and listing ----

std::vector<v1::PatchsetConflict> ConflictsToProto(
    const std::vector<Conflict>& conflicts) {
  // Copies field by field and mirrors ConflictsFromProto: a field added to only one of them is
  // lost on a round trip.
  std::vector<v1::PatchsetConflict> out;
  out.reserve(conflicts.size());
  for (const Conflict& c : conflicts) {
    v1::PatchsetConflict p;
    p.set_path(c.path);
    p.set_conflict_class(c.conflict_class);
    p.set_old_base_commit_id(c.old_base_commit_id);
    p.set_new_base_commit_id(c.new_base_commit_id);
    p.set_base_fingerprint(c.base_fingerprint);
    p.set_local_fingerprint(c.local_fingerprint);
    p.set_remote_fingerprint(c.remote_fingerprint);
    p.set_base_content_hash(c.base_content_hash);
    p.set_local_content_hash(c.local_content_hash);
    p.set_remote_content_hash(c.remote_content_hash);
    for (const auto& h : c.hunks) {
      auto* m = p.add_hunks();
      // Line numbers are narrowed to 32 bits on the wire.
      m->set_start_line(static_cast<int32_t>(h.start_line));
      m->set_end_line(static_cast<int32_t>(h.end_line));
      m->set_base(h.base);
      m->set_ours(h.ours);
      m->set_theirs(h.theirs);
      m->set_symbol(h.symbol);
    }
    out.push_back(std::move(p));
  }
  return out;
}

// The pointers are borrowed for the call only. Null ones are skipped, so the result can be shorter
// than the input.
std::vector<Conflict> ConflictsFromProto(
    const std::vector<const v1::PatchsetConflict*>& conflicts) {
  std::vector<Conflict> out;
  for (const v1::PatchsetConflict* p : conflicts) {
    if (p == nullptr) continue;
    Conflict c;
    c.path = p->path();
    c.conflict_class = p->conflict_class();
    c.old_base_commit_id = p->old_base_commit_id();
    c.new_base_commit_id = p->new_base_commit_id();
    c.base_fingerprint = p->base_fingerprint();
    c.local_fingerprint = p->local_fingerprint();
    c.remote_fingerprint = p->remote_fingerprint();
    c.base_content_hash = p->base_content_hash();
    c.local_content_hash = p->local_content_hash();
    c.remote_content_hash = p->remote_content_hash();
    for (const auto& h : p->hunks()) {
      // The values follow the order of the hunk's fields. The texts share a type, so swapping ours
      // and theirs would still compile.
      c.hunks.push_back({h.start_line(), h.end_line(), h.base(), h.ours(),
                         h.theirs(), h.symbol()});
    }
    out.push_back(std::move(c));
  }
  return out;
}

// Sorted in byte order; a path that occurs twice is kept twice, unlike in MarkedEditPaths.
std::vector<std::string> ConflictPaths(const std::vector<Conflict>& conflicts) {
  std::vector<std::string> out;
  out.reserve(conflicts.size());
  for (const Conflict& c : conflicts) out.push_back(c.path);
  std::sort(out.begin(), out.end());
  return out;
}

// A conflict counts as resolved once its file holds no marker line, whatever else it holds. The
// paths returned are those of the conflict records, not the relative ones used for reading.
Result<std::vector<std::string>> UnresolvedConflictPaths(
    const Host& host, const Config& cfg, const ConflictState& state) {
  VN_TRY(root, HostWorkspaceRoot(host));
  std::vector<std::string> out;
  for (const Conflict& c : state.conflicts) {
    VN_TRY(rel, worktree::RelPath(c.path, cfg));
    auto data = ReadConfinedFile(root, rel);
    if (!data) {
      // Deleting the file is a way to resolve the conflict.
      if (platform::IsNotExist(data.error())) continue;
      return Fail(data.error());
    }
    if (HasConflictMarkers(*data)) out.push_back(c.path);
  }
  std::sort(out.begin(), out.end());
  return out;
}

namespace {

// Markers count only at the start of a line and are compared by prefix, so quoted or indented ones
// do not match. N is deduced from the array passed.
template <size_t N>
bool HasLineStartingWith(std::string_view text,
                         const std::string_view (&markers)[N]) {
  size_t pos = 0;
  // Reaching pos == size is fine: after "a\n" the last round sees an empty line, finds no further
  // newline and stops.
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    std::string_view line = text.substr(
        pos, end == std::string_view::npos ? text.size() - pos : end - pos);
    // A cheap test that spares most lines the comparison with each marker. A new marker that
    // starts with another character would go unnoticed until that character is added here.
    if (!line.empty() && (line[0] == '<' || line[0] == '|' || line[0] == '>')) {
      for (std::string_view m : markers) {
        if (line.starts_with(m)) return true;
      }
    }
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  return false;
}

}  // namespace

// Narrower than HasConflictMarkers: it leaves out the "changeset" and "upstream" markers, so a
// file holding just those is rewritten by MaterializeStackRestackConflicts instead of being
// skipped.
bool HasOwnConflictMarkers(std::string_view text) {
  static constexpr std::string_view kMarkers[] = {
      "<<<<<<< vornwell local",       "||||||| vornwell base",
      ">>>>>>> vornwell remote",      "<<<<<<< vornwell update local",
      "||||||| vornwell update base", ">>>>>>> vornwell update remote",
  };
  return HasLineStartingWith(text, kMarkers);
}

// Reads the files as they are on disk now, not the content held by the edits, and returns relative
// paths, sorted and distinct.
Result<std::vector<std::string>> MarkedEditPaths(
    const Host& host, const Config& cfg,
    const std::vector<v1::FileEdit>& edits) {
  std::vector<std::string> out;
  std::string root;
  for (const v1::FileEdit& e : edits) {
    // Deletions and new directories leave no file content to search.
    if (e.op() == "delete" || e.op() == "mkdir" || e.path().empty()) continue;
    if (IsSymlinkMode(e.mode())) continue;
    // The root is looked up at the first edit that needs it, so a list of deletions alone works
    // without one.
    if (root.empty()) {
      VN_TRY(r, HostWorkspaceRoot(host));
      root = std::move(r);
    }
    auto rel = worktree::RelPath(e.path(), cfg);
    // An edit whose path has no relative form is passed over, whereas UnresolvedConflictPaths
    // fails on it.
    if (!rel) continue;
    auto data = ReadConfinedFile(root, *rel);
    if (!data) {
      if (platform::IsNotExist(data.error())) continue;
      return Fail(data.error());
    }
    if (HasConflictMarkers(*data)) out.push_back(*rel);
  }
  std::sort(out.begin(), out.end());
  // unique drops only neighbouring duplicates, so the sort has to come first: b, a, b becomes a,
  // b, b and then a, b.
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Stops a command while an edited file still holds markers. A file that exists but cannot be read
// also stops it, through the error of the search.
Status RefuseMarkedEdits(const Host& host, const Config& ws,
                         const std::vector<v1::FileEdit>& edits,
                         std::string_view command) {
  VN_TRY(marked, MarkedEditPaths(host, ws, edits));
  if (marked.empty()) return Ok();
  clibase::Error e = clibase::UserError(
      "unresolved_conflicts",
      fmt::format("conflict markers remain in {}", strings::Join(marked, ", ")),
      fmt::format("Remove the <<<<<<< / ======= / >>>>>>> conflict markers in "
                  "the file(s) above, then run {} again.",
                  command));
  e.remediation_command = std::string(command);
  return Fail(std::move(e));
}

// Returns an empty id and no conflicts when no patchset has the current id.
PatchsetConflicts CurrentPatchsetConflicts(const v1::Changeset& cs) {
  PatchsetConflicts out;
  const v1::Patchset* cur = nullptr;
  for (const auto& p : cs.patchsets())
    if (p.id() == cs.current_patchset_id()) cur = &p;
  if (cur == nullptr) return out;
  out.patchset_id = cur->id();
  // These pointers reach into cs, which outlives the conversion below.
  std::vector<const v1::PatchsetConflict*> pcs;
  for (const auto& pc : cur->conflicts()) pcs.push_back(&pc);
  out.conflicts = ConflictsFromProto(pcs);
  return out;
}

// The wider test, used to decide whether a conflict is still open. A line of ======= alone does
// not count, since it can be ordinary text such as a heading underline.
bool HasConflictMarkers(std::string_view text) {
  static constexpr std::string_view kMarkers[] = {
      "<<<<<<< vornwell local",
      "||||||| vornwell base",
      ">>>>>>> vornwell remote",
      "<<<<<<< vornwell update local",
      "||||||| vornwell update base",
      ">>>>>>> vornwell update remote",
      "<<<<<<< changeset",
      ">>>>>>> upstream",
  };
  return HasLineStartingWith(text, kMarkers);
}

}  // namespace vn::worktree
