// Edit specifications: an agent's list of edits turned into the file edits of
// a new patchset, reading current contents where an edit needs them, hashing
// every new content and, on request, caching and uploading the new contents;
// and the overlay of new file edits on an earlier patchset's.
#include <fmt/format.h>

#include <set>
#include <string_view>
#include <vector>

#include "contracts/mcpserver/args.h"
#include "contracts/mcpserver/backend.h"
#include "contracts/model/model.h"
#include "core/encoding/quote.h"
#include "core/objectid/objectid.h"
#include "core/paths/paths.h"
#include "core/strings/strings.h"
#include "rpc/status.h"

namespace vn::mcpserver {
namespace {

// Edits are played one after another against an overlay of what the earlier ones changed, so each
// sees the results of those before it. BuildFileEdits feeds the specs to an EditBuild, which looks
// a path up in its own entries first, then, if no tree is named, in the prior patchset's edits,
// and last in the tree or commit; along the way it collects file edits and new bytes by hash.
// Contents are cached and uploaded only after all specs went through. MergeOverlayEdits stands
// apart: it works on finished edit lists and reads no contents.
constexpr uint32_t kRegularMode = 0100644;
constexpr uint32_t kExecutableMode = 0100755;
constexpr uint32_t kSymlinkType = 0120000;
// The most entries read to count the files of a folder an edit would replace.
constexpr size_t kFolderCountLimit = 100000;

bool IsContentOp(std::string_view op) {
  return op == "upsert" || op == "add" || op == "update";
}

// A file mode as an upsert carries it: executable or not.
uint32_t FileModeOf(uint32_t mode) {
  // Any execute bit is enough: 0100700 gives 0100755, while 0100644 stays as it is.
  return (mode & 0111) != 0 ? kExecutableMode : kRegularMode;
}

// What one build knows about one path after the edits handled so far.
struct OverlayEntry {
  // An entry with false marks a path the edits removed. That differs from having no entry, where
  // the state before the build still decides.
  bool present = false;
  // data counts only when this is true, which tells an empty file from one not read yet.
  bool has_data = false;
  std::string data;
  std::string base_path;  // where unknown content is to be read
  uint32_t mode = 0;      // 0: not known yet
};

// What a path holds before the build: nothing, a file of a mode, a link, or
// a folder (which a file never replaces).
struct Existing {
  bool found = false;
  bool symlink = false;
  uint32_t mode = kRegularMode;
  bool folder = false;
};

// Checks the form of a patch before any content is read, so a malformed one costs no call.
// Replacement numbers in the messages count from 1.
Status ReplacementsStatus(const EditSpec& spec, int n, std::string_view path) {
  if (spec.replacements.empty()) {
    return FailUser(
        "replacements_required",
        fmt::format("edit {} patches {} without replacements", n, path),
        "Pass one or more {old_text, new_text} entries in "
        "replacements.");
  }
  for (size_t k = 0; k < spec.replacements.size(); ++k) {
    if (spec.replacements[k].old_text.empty()) {
      return FailUser(
          "invalid_replacement",
          fmt::format("edit {} ({}) replacement {} has empty old_text", n, path,
                      k + 1),
          "Provide a non-empty old_text substring to match.");
    }
  }
  return Ok();
}

// Counts matches that do not overlap, as the replacing loop takes them: "aa" is found once in
// "aaa" and twice in "aaaa". needle must not be empty, or the search would never move forward.
size_t CountOccurrences(std::string_view text, std::string_view needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string_view::npos;
       at = text.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

}  // namespace

// The field keeps the pointer and fills the vector during decoding, so out must live until then.
// Specs are added in list order, which is the order they are applied in. The op is not judged
// here; EditBuild::Apply refuses an unknown one.
Field EditSpecsField(std::vector<EditSpec>* out) {
  return ListField(
      "edits", [out](const Json& item, std::string_view) -> Status {
        EditSpec spec;
        VN_CHECK_OK(DecodeObject(
            item,
            {StringField("op", &spec.op), StringField("path", &spec.path),
             StringField("from", &spec.from),
             OptionalStringField("content", &spec.content),
             ListField("replacements",
                       [&spec](const Json& r, std::string_view) -> Status {
                         PatchReplacement rep;
                         VN_CHECK_OK(DecodeObject(
                             r,
                             {StringField("old_text", &rep.old_text),
                              StringField("new_text", &rep.new_text),
                              BoolField("replace_all", &rep.replace_all)},
                             "replacement"));
                         spec.replacements.push_back(std::move(rep));
                         return Ok();
                       })},
            "edit"));
        out->push_back(std::move(spec));
        return Ok();
      });
}

// Each replacement works on the text the one before it left, so a later old_text has to match the
// changed text. text is taken by value, so a failure halfway leaves the caller without a partly
// patched result.
Result<std::string> ApplyPatchReplacements(
    std::string_view path, int edit_index, std::string text,
    const std::vector<PatchReplacement>& replacements) {
  for (size_t i = 0; i < replacements.size(); ++i) {
    const PatchReplacement& r = replacements[i];
    const size_t k = i + 1;
    if (r.old_text.empty()) {
      return FailUser(
          "invalid_replacement",
          fmt::format("edit {} ({}) replacement {} has empty old_text",
                      edit_index, path, k),
          "Provide a non-empty old_text substring to match.");
    }
    size_t count = CountOccurrences(text, r.old_text);
    if (count == 0) {
      return FailUser(
          "patch_not_found",
          fmt::format("edit {} ({}) replacement {}: old_text not found",
                      edit_index, path, k),
          "Read the current file first and pass an exact substring from it in "
          "old_text.");
    }
    // Without replace_all exactly one match is required, so that a short old_text does not change
    // a place the agent did not mean.
    if (count > 1 && !r.replace_all) {
      return FailUser(
          "patch_ambiguous",
          fmt::format("edit {} ({}) replacement {}: old_text matched {} times "
                      "(set replace_all: true or include more surrounding "
                      "context)",
                      edit_index, path, k, count),
          "Include more surrounding lines in old_text so it matches uniquely, "
          "or set replace_all: true.");
    }
    // The search runs over the old text while the result grows in a new string, so inserted text
    // is never matched again: replacing every "a" in "a a" by "aa" gives "aa aa". from is the end
    // of the last match, and the rest after it is appended once the loop ends.
    std::string next;
    size_t from = 0;
    for (size_t at = text.find(r.old_text); at != std::string::npos;
         at = text.find(r.old_text, from)) {
      next.append(text, from, at - from);
      next += r.new_text;
      from = at + r.old_text.size();
      if (!r.replace_all) break;
    }
    next.append(text, from, std::string::npos);
    text = std::move(next);
  }
  return text;
}

// Goes from the newest edit back, since the latest one that settles the path wins. Removing or
// moving away a folder settles everything below it as not found.
PriorRead ReadFromPriorEdits(
    const std::function<Result<std::optional<std::string>>(std::string_view)>&
        read_cached,
    const std::vector<pb::FileEdit>& edits, std::string_view path) {
  for (auto it = edits.rbegin(); it != edits.rend(); ++it) {
    const pb::FileEdit& e = *it;
    if (e.op() == "delete" && paths::Contains(e.path(), path)) {
      return {.decided = true, .found = false};
    }
    if (e.op() == "rename" && paths::Contains(e.old_path(), path)) {
      return {.decided = true, .found = false};
    }
    if (IsContentOp(e.op()) && e.path() == path) {
      // The edit carries only a hash, so the bytes must come from the cache. Older edits are not
      // tried after this one even without a cached copy, because its content replaced theirs.
      if (read_cached && !e.content_hash().empty()) {
        auto data = read_cached(e.content_hash());
        if (data && *data) {
          return {.decided = true, .found = true, .bytes = std::move(**data)};
        }
      }
      return {};
    }
  }
  return {};
}

// Works in both directions: /a/b is touched by edits of /a, /a/b and /a/b/c. The source of a move
// or copy counts like the target, and empty paths are passed over.
bool EditTouchesPathOrAncestor(const pb::FileEdit* edit,
                               std::string_view path) {
  if (edit == nullptr) return false;
  for (const std::string& p : {edit->path(), edit->old_path()}) {
    if (!p.empty() && (paths::Contains(p, path) || paths::Contains(path, p))) {
      return true;
    }
  }
  return false;
}

namespace {

// For each edit of the list, whether a later one touches its path, an
// ancestor or a descendant of it (as EditTouchesPathOrAncestor tells), found
// in one sweep from the end over the paths met after it rather than by
// comparing every pair: an overlay on a patchset of 1,000 files made half a
// million comparisons.
std::vector<bool> TouchedLater(const std::vector<pb::FileEdit>& edits) {
  // Without this, /a/ would not match /a. The root becomes an empty view, which is also the prefix
  // before the first slash of an absolute path, so an edit of the root still counts as an
  // ancestor.
  auto trim = [](std::string_view s) {
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    return s;
  };
  std::set<std::string_view> seen;  // views of the edits' paths
  std::vector<bool> out(edits.size(), false);
  for (size_t i = edits.size(); i-- > 0;) {
    const std::string_view p = trim(edits[i].path());
    if (!edits[i].path().empty()) {
      bool hit = seen.contains(p);
      // An ancestor: a path met that is p up to one of its slashes.
      for (size_t k = p.find('/'); !hit && k != std::string_view::npos;
           k = p.find('/', k + 1)) {
        // For /a/b/c this tries the empty prefix, then /a, then /a/b.
        hit = seen.contains(p.substr(0, k));
      }
      // A descendant: a path met below p.
      if (!hit) {
        // The slash belongs to the search text: /a/b-old also starts with /a/b but is no
        // descendant, and it sorts before /a/b/. If anything lies below p, the first path at or
        // after this text does.
        const std::string under = std::string(p) + "/";
        auto it = seen.lower_bound(under);
        hit = it != seen.end() && it->starts_with(under);
      }
      out[i] = hit;
    }
    // An edit's own paths go in after its lookup, so it never matches itself.
    for (const std::string* q : {&edits[i].path(), &edits[i].old_path()}) {
      if (!q->empty()) seen.emplace(trim(*q));
    }
  }
  return out;
}

}  // namespace

// An old content edit is dropped only when the first new edit that concerns its path rewrites or
// deletes exactly that path, and no later old edit touches it. All other old edits stay in their
// order, followed by the new ones.
std::vector<pb::FileEdit> MergeOverlayEdits(
    std::vector<pb::FileEdit> old_edits,
    const std::vector<pb::PathBase>& old_bases,
    std::vector<pb::FileEdit> new_edits) {
  // Holds views into old_bases, which is not changed here.
  std::set<std::string_view> absent;
  for (const pb::PathBase& b : old_bases) {
    if (!b.path().empty() && !b.exists()) absent.insert(b.path());
  }
  std::vector<bool> drop_new(new_edits.size(), false);
  // Must be computed before the loop below, which moves edits out of old_edits.
  const std::vector<bool> touched_later = TouchedLater(old_edits);
  std::vector<pb::FileEdit> out;
  out.reserve(old_edits.size() + new_edits.size());
  for (size_t i = 0; i < old_edits.size(); ++i) {
    const pb::FileEdit& o = old_edits[i];
    const std::string& p = o.path();
    bool keep = true;
    if (IsContentOp(o.op()) && !p.empty()) {
      // A later old edit may depend on this one. With an old upsert of /a followed by an old copy
      // of /a to /b, dropping the upsert would change what /b receives.
      const bool later = touched_later[i];
      for (size_t k = 0; !later && k < new_edits.size(); ++k) {
        const pb::FileEdit& n = new_edits[k];
        // A new copy or move whose source is this path, a folder above it or something below it
        // reads the old content, so the search ends with the old edit kept.
        if ((n.op() == "copy" || n.op() == "rename") && !n.old_path().empty() &&
            (paths::Contains(n.old_path(), p) ||
             paths::Contains(p, n.old_path()))) {
          break;
        }
        // The new edit brings the whole content, so the old content is no longer needed.
        if (n.path() == p && IsContentOp(n.op())) {
          keep = false;
          break;
        }
        if (n.path() == p && n.op() == "delete") {
          keep = false;
          bool touched_after = false;
          for (size_t m = k + 1; m < new_edits.size(); ++m) {
            if (EditTouchesPathOrAncestor(&new_edits[m], p)) {
              touched_after = true;
            }
          }
          // A file that the old patchset added and the new edits delete leaves nothing behind: if
          // the bases list /x.txt as absent, its upsert and this delete both go. When a later new
          // edit touches the path, the delete stays, because that edit may count on it.
          if (absent.contains(p) && !touched_after) drop_new[k] = true;
          break;
        }
        // Any other touch, such as a delete of a folder above, ends the search and keeps the old
        // edit, so the order of effects does not change.
        if (EditTouchesPathOrAncestor(&n, p)) break;
      }
    }
    // Each edit is looked at only once, so the kept ones move.
    if (keep) out.push_back(std::move(old_edits[i]));
  }
  for (size_t k = 0; k < new_edits.size(); ++k) {
    if (!drop_new[k]) out.push_back(std::move(new_edits[k]));
  }
  return out;
}

// An empty optional means the file is not there, while an error means that reading failed; Patch
// relies on the difference. Prior edits are consulted only when no tree is named.
Result<std::optional<std::string>> Backend::ReadCurrent(
    const Context& ctx, const Slice& slice, std::string* base_commit,
    std::string_view tree_id, const std::vector<pb::FileEdit>& prior,
    std::string_view path) const {
  if (tree_id.empty() && !prior.empty()) {
    PriorRead r = ReadFromPriorEdits(deps_.read_cached, prior, path);
    if (r.decided) {
      if (!r.found) return std::optional<std::string>();
      return std::optional<std::string>(std::move(r.bytes));
    }
  }
  if (tree_id.empty() && base_commit->empty()) {
    // The head is written back through the pointer, so later reads with the same variable use one
    // commit even if the head moves meanwhile.
    VN_TRY(head, Head(ctx));
    *base_commit = head;
  }
  return FetchSingle(ctx, slice.ref, *base_commit, tree_id, path);
}

namespace {

// Every workspace keeps its own state in .vn, and a checkout never writes a
// file of the tree there: an edit that names such a path is refused.
Status RefuseReservedPath(int n, const std::string& path) {
  if (!paths::HasReservedVnSegment(path)) return Ok();
  return FailUser(
      "reserved_path",
      fmt::format("edit {} names {}, under a reserved .vn folder", n, path),
      "Every workspace keeps its own state in .vn, and no checkout writes "
      "files there; choose a path outside .vn.");
}

// The state of one build: the edits handled so far and what they left.
class EditBuild {
 public:
  // ctx, slice and prior are kept as references and tree_id as a view, so they must outlive the
  // build. The base commit is an own copy, because it is filled in on demand when it comes in
  // empty.
  EditBuild(const Backend& backend, const Context& ctx, const Slice& slice,
            std::string base_commit, std::string_view tree_id,
            const std::vector<pb::FileEdit>& prior, bool keep)
      : b_(backend),
        ctx_(ctx),
        slice_(slice),
        base_(std::move(base_commit)),
        tree_(tree_id),
        prior_(prior),
        keep_(keep) {}

  Status Apply(const EditSpec& spec, int n);
  // The result, with the touched paths sorted.
  BuiltEdits& Finish() {
    out_.touched_paths.assign(touched_.begin(), touched_.end());
    return out_;
  }
  const std::map<std::string, std::string>& contents() const {
    return contents_;
  }

 private:
  // Refuses a file put at path where a folder stands, at the base or made by
  // the edits so far; inside_name is the name the hint offers inside it.
  Status RefuseFolder(int n, const std::string& path,
                      std::string_view inside_name);
  // Refuses a folder (at the base or made by the edits so far) moved or
  // copied from from onto path where a file stands.
  Status RefuseFile(int n, const std::string& path, const std::string& from);
  Status Patch(const EditSpec& spec, int n, const std::string& path);
  Status MoveOrCopy(const EditSpec& spec, int n, const std::string& path);
  void Remove(const std::string& path);
  void RecordWrite(const std::string& path, std::string bytes, uint32_t mode);
  // Roots stay on the list even when a file is written below one later. This therefore tells only
  // what no longer comes from the base; for the current state of a path, entries_ has to be asked
  // first.
  bool UnderRemovedRoot(std::string_view path) const {
    for (const std::string& r : removed_roots_) {
      if (paths::Contains(r, path)) return true;
    }
    return false;
  }
  // What the path holds before the build, from the prior edits or the tree.
  Result<Existing> LookUp(const std::string& path);
  // The mode a write of the path keeps.
  Result<Existing> Before(const std::string& path);

  const Backend& b_;
  const Context& ctx_;
  const Slice& slice_;
  std::string base_;
  std::string_view tree_;
  const std::vector<pb::FileEdit>& prior_;
  // Whether written bytes are also handed out by path, in written_bytes of the result.
  bool keep_;
  std::map<std::string, std::string> contents_;  // raw hash to bytes
  // A path without an entry is as it was before the build, unless a removed root covers it.
  std::map<std::string, OverlayEntry> entries_;
  std::vector<std::string> removed_roots_;
  // Answers of LookUp. They describe the state before the build, so no edit makes them stale.
  std::map<std::string, Existing> looked_up_;
  std::set<std::string> touched_;
  BuiltEdits out_;
};

Result<Existing> EditBuild::LookUp(const std::string& path) {
  if (auto it = looked_up_.find(path); it != looked_up_.end())
    return it->second;
  Existing ex;
  bool decided = false;
  if (tree_.empty()) {
    // The newest prior edit that settles the path ends the search. A content edit below the path
    // proves a folder: an upsert of /d/x makes /d one.
    for (auto it = prior_.rbegin(); it != prior_.rend() && !decided; ++it) {
      if ((it->op() == "delete" && paths::Contains(it->path(), path)) ||
          (it->op() == "rename" && paths::Contains(it->old_path(), path))) {
        decided = true;
      } else if (IsContentOp(it->op()) && it->path() == path) {
        ex.found = true;
        // 0170000 selects the type bits of a mode: 0120777 gives 0120000, a link, while 0100755
        // gives 0100000, a regular file.
        ex.symlink = (it->mode() & 0170000) == kSymlinkType;
        if (it->mode() != 0) ex.mode = it->mode();
        decided = true;
      } else if (IsContentOp(it->op()) && it->path() != path &&
                 paths::Contains(path, it->path())) {
        ex.folder = true;
        decided = true;
      }
    }
  }
  if (!decided) {
    if (tree_.empty() && base_.empty()) {
      VN_TRY(head, b_.Head(ctx_));
      // base_ is also the variable Patch hands to ReadCurrent, so lookups and reads settle on the
      // same commit.
      base_ = head;
    }
    VN_TRY(client, b_.RepoClient());
    pb::ResolvePathRequest req;
    req.set_commit_id(base_);
    req.set_root_tree_id(std::string(tree_));
    req.set_path(path);
    *req.mutable_slice() = slice_.ref;
    auto resp = client->ResolvePath(b_.Ctx(ctx_), req);
    if (resp) {
      const pb::TreeEntry& e = (*resp)->entry();
      ex.found =
          e.kind() == pb::ENTRY_KIND_FILE || e.kind() == pb::ENTRY_KIND_SYMLINK;
      ex.symlink = e.kind() == pb::ENTRY_KIND_SYMLINK ||
                   (e.mode() & 0170000) == kSymlinkType;
      ex.folder = e.kind() == pb::ENTRY_KIND_DIRECTORY;
      // A mode of 0 says nothing, so the default of a regular file stays.
      if (e.mode() != 0) ex.mode = e.mode();
    } else {
      // A path that is not there (or a server without the lookup) is a new
      // regular file; failures of the connection or the credentials count.
      switch (rpc::CodeOf(resp.error())) {
        case rpc::Code::kNotFound:
        case rpc::Code::kUnimplemented:
        case rpc::Code::kFailedPrecondition:
        case rpc::Code::kInvalidArgument:
          break;
        default:
          return std::unexpected(resp.error());
      }
    }
  }
  // Absence is remembered like presence, so several edits of one path cost one call.
  looked_up_[path] = ex;
  return ex;
}

// Lays this build's edits over LookUp. A removed path holds nothing, a written one has its
// recorded mode, and a path no edit reached falls through to the state before the build.
Result<Existing> EditBuild::Before(const std::string& path) {
  auto it = entries_.find(path);
  if (it != entries_.end()) {
    const OverlayEntry& e = it->second;
    if (!e.present) return Existing{};
    if (e.mode != 0) {
      return Existing{.found = true,
                      .symlink = (e.mode & 0170000) == kSymlinkType,
                      .mode = e.mode};
    }
    // A file moved or copied but not read yet. LookUp is used instead of this method because the
    // origin counts as it was before the build: once /a.sh has moved to /b.sh, the overlay says
    // /a.sh is gone, yet /b.sh still takes its mode.
    if (!e.base_path.empty()) return LookUp(e.base_path);
    return Existing{.found = true};
  }
  if (UnderRemovedRoot(path)) return Existing{};
  return LookUp(path);
}

// Marks the path and the known entries below it as gone; files below it that no edit has met are
// covered by removed_roots_. File edits already listed for them stay, since the list is a sequence
// and not a final state.
void EditBuild::Remove(const std::string& path) {
  std::vector<std::string> gone = {path};
  // Names are gathered first, so that entries_ is not changed while it is walked.
  for (const auto& [p, e] : entries_) {
    if (p != path && paths::Contains(path, p)) gone.push_back(p);
  }
  for (const std::string& p : gone) {
    entries_[p] = OverlayEntry{};
    out_.deleted_paths.insert(p);
    out_.written_bytes.erase(p);
  }
  removed_roots_.push_back(path);
}

void EditBuild::RecordWrite(const std::string& path, std::string bytes,
                            uint32_t mode) {
  // The hash and the copies are taken before bytes is moved into the entry below; after that move
  // the parameter no longer holds the content.
  std::string hash = objectid::RawContentHash(bytes);
  contents_.emplace(hash, bytes);
  out_.deleted_paths.erase(path);
  if (keep_) out_.written_bytes[path] = bytes;
  entries_[path] = OverlayEntry{.present = true,
                                .has_data = true,
                                .data = std::move(bytes),
                                .mode = mode};
  // Writes of one path in direct succession become one edit: patching /a twice leaves a single
  // upsert with the second hash. Only the last edit is compared, because one in between, such as a
  // copy of /a to /b, needs the content /a had at that point.
  if (!out_.file_edits.empty() && out_.file_edits.back().op() == "upsert" &&
      out_.file_edits.back().path() == path) {
    pb::FileEdit& last = out_.file_edits.back();
    last.set_content_hash(hash);
    last.clear_blob_id();
    last.set_mode(mode);
    return;
  }
  pb::FileEdit e;
  e.set_op("upsert");
  e.set_path(path);
  e.set_content_hash(hash);
  e.set_mode(mode);
  out_.file_edits.push_back(std::move(e));
}

Status EditBuild::RefuseFolder(int n, const std::string& path,
                               std::string_view inside_name) {
  // The files the folder holds: those at the base that no edit removed, and
  // those the edits wrote.
  std::set<std::string> files;
  for (const auto& [p, e] : entries_) {
    if (e.present && p != path && paths::Contains(path, p)) files.insert(p);
  }
  VN_TRY(before, Before(path));
  // A folder that exists only through this build's edits shows up in files and not in before, so
  // both are tested.
  if (!before.folder && files.empty()) return Ok();
  if (before.folder) {
    bool truncated = false;
    VN_TRY(below, b_.List(ctx_, slice_, base_, path, true, kFolderCountLimit,
                          &truncated, tree_));
    // Leaves out what the edits removed; the set keeps a file that is both listed and rewritten
    // from counting twice. If /d holds a and b, and the edits delete /d/a and write /d/c, then
    // /d/c came from the entries and only /d/b is added here, which makes 2.
    for (const pb::TreeEntry& e : below) {
      if (e.kind() == pb::ENTRY_KIND_DIRECTORY || UnderRemovedRoot(e.path()))
        continue;
      if (auto it = entries_.find(e.path());
          it != entries_.end() && !it->second.present)
        continue;
      files.insert(e.path());
    }
  }
  return FailUser(
      std::string(model::kFolderInTheWayCode),
      fmt::format("edit {}: {}", n,
                  model::FolderInTheWayMessage(path, files.size())),
      model::FolderInTheWayHint(
          model::InsideFolderSuggestion(path, inside_name),
          fmt::format("a delete edit of {} before this one", path)));
}

// A file may replace a file, so the refusal needs both a file at path and a folder at from.
// Nothing at path ends the check at once, without a lookup of the source.
Status EditBuild::RefuseFile(int n, const std::string& path,
                             const std::string& from) {
  VN_TRY(target, Before(path));
  if (!target.found) return Ok();
  VN_TRY(source, Before(from));
  bool folder = source.folder;
  // A folder made by the edits has no entry of its own, so a present file below it is searched
  // for. The map is sorted, so entries starting with from and a slash lie side by side and the
  // scan can stop at the first one outside.
  for (auto it = entries_.upper_bound(from + "/");
       !folder && it != entries_.end() && paths::Contains(from, it->first);
       ++it) {
    folder = it->second.present;
  }
  if (!folder) return Ok();
  return FailUser(
      std::string(model::kFileInTheWayCode),
      fmt::format("edit {}: {}", n, model::FileInTheWayMessage(path)),
      model::FileInTheWayHint(
          path, from,
          fmt::format("a delete edit of {} before this one", path)));
}

// A patch ends as a full write: the current text is found, changed in memory and recorded with its
// new hash, so the resulting edit does not depend on the old text.
Status EditBuild::Patch(const EditSpec& spec, int n, const std::string& path) {
  VN_CHECK_OK(ReplacementsStatus(spec, n, path));
  VN_TRY(before, Before(path));
  if (before.symlink) {
    return FailUser(
        "symlink_patch",
        fmt::format("edit {} cannot patch symbolic link {}", n, path),
        "op: \"patch\" only edits regular files; delete the link, or write a "
        "file in its place.");
  }
  // There are three sources: bytes the overlay holds, bytes still to be read at base_path, and the
  // path itself if no edit has met it. A removed path matches none of them, leaves current empty
  // and ends in file_not_found.
  std::optional<std::string> current;
  auto it = entries_.find(path);
  if (it != entries_.end() && it->second.present && it->second.has_data) {
    current = it->second.data;
  } else if (it != entries_.end() && it->second.present) {
    VN_TRY(read, b_.ReadCurrent(ctx_, slice_, &base_, tree_, prior_,
                                it->second.base_path));
    if (read) {
      it->second.data = *read;
      it->second.has_data = true;
    }
    current = std::move(read);
  } else if (it == entries_.end() && !UnderRemovedRoot(path)) {
    VN_TRY(read, b_.ReadCurrent(ctx_, slice_, &base_, tree_, prior_, path));
    current = std::move(read);
  }
  if (!current) {
    return FailUser(
        "file_not_found",
        fmt::format("edit {} cannot patch {}: file not found", n, path),
        "Check the path or use op: \"write\" to create a new file.");
  }
  if (IsBinary(*current)) {
    return FailUser("binary_file",
                    fmt::format("edit {} cannot patch binary file {}", n, path),
                    "op: \"patch\" only supports UTF-8 text files.");
  }
  VN_TRY(text, ApplyPatchReplacements(path, n, std::move(*current),
                                      spec.replacements));
  // before was taken ahead of this write, so the file keeps its executable bit.
  RecordWrite(path, std::move(text), FileModeOf(before.mode));
  return Ok();
}

Status EditBuild::MoveOrCopy(const EditSpec& spec, int n,
                             const std::string& path) {
  auto from_required = [&] {
    return FailUser(
        "from_required",
        fmt::format("edit {} ({}) needs from, the source path", n, spec.op));
  };
  if (strings::TrimSpace(spec.from).empty()) return from_required();
  auto from = slice_.CheckedPath(spec.from, true);
  if (!from) {
    const UserError* ue = from.error().As<UserError>();
    // Only a source outside the slice keeps its own error; other failures of the check are
    // reported as a missing from.
    if (ue != nullptr && ue->code == "path_outside_slice") {
      return std::unexpected(from.error());
    }
    return from_required();
  }
  VN_CHECK_OK(RefuseReservedPath(n, *from));
  touched_.insert(*from);
  // rfind plus 1 cuts out the last name: /src/a.cc gives a.cc. A path without a slash is taken
  // whole, because npos plus 1 is 0.
  VN_CHECK_OK(RefuseFolder(n, path, from->substr(from->rfind('/') + 1)));
  VN_CHECK_OK(RefuseFile(n, path, *from));
  // The entry is copied with its base_path, so a chain keeps its origin: after /a moves to /b and
  // /b to /c, /c is still read from /a. This has to come before Remove below, which turns the
  // source's entry into a removed one.
  if (auto src = entries_.find(*from); src != entries_.end()) {
    OverlayEntry copy = src->second;
    if (keep_ && copy.present && copy.has_data) {
      out_.written_bytes[path] = copy.data;
    }
    entries_[path] = std::move(copy);
  } else if (UnderRemovedRoot(*from)) {
    entries_[path] = OverlayEntry{};
  } else {
    // A move or copy reads no content. The origin is noted, and Patch reads from it if a later
    // edit needs the text.
    entries_[path] = OverlayEntry{.present = true, .base_path = *from};
  }
  out_.deleted_paths.erase(path);
  pb::FileEdit e;
  e.set_path(path);
  e.set_old_path(*from);
  if (spec.op == "move") {
    Remove(*from);
    e.set_op("rename");
  } else {
    e.set_op("copy");
  }
  out_.file_edits.push_back(std::move(e));
  return Ok();
}

// Runs one edit, with n counting from 1 for the messages. The path is checked against the slice
// and the reserved folder before the overlay changes, and the checked form is used from there on.
Status EditBuild::Apply(const EditSpec& spec, int n) {
  VN_TRY(path, slice_.CheckedPath(spec.path, true));
  VN_CHECK_OK(RefuseReservedPath(n, path));
  touched_.insert(path);
  if (spec.op == "write") {
    // Tests whether content was given, not whether it is empty: an empty string writes an empty
    // file.
    if (!spec.content) {
      return FailUser("content_required",
                      fmt::format("edit {} writes {} without content", n, path),
                      "Pass the whole new file as content.");
    }
    VN_CHECK_OK(RefuseFolder(n, path, ""));
    // An existing file keeps its executable bit; a path with nothing there gives the default
    // regular mode.
    VN_TRY(before, Before(path));
    RecordWrite(path, *spec.content, FileModeOf(before.mode));
    return Ok();
  }
  if (spec.op == "patch") return Patch(spec, n, path);
  if (spec.op == "delete") {
    // Updates the overlay, so that a later patch of this path or of one below it finds no file
    // unless it is written again.
    Remove(path);
    pb::FileEdit e;
    e.set_op("delete");
    e.set_path(path);
    out_.file_edits.push_back(std::move(e));
    return Ok();
  }
  if (spec.op == "move" || spec.op == "copy") return MoveOrCopy(spec, n, path);
  if (spec.op == "mkdir") {
    out_.deleted_paths.erase(path);
    pb::FileEdit e;
    e.set_op("mkdir");
    e.set_path(path);
    out_.file_edits.push_back(std::move(e));
    return Ok();
  }
  return FailUser("invalid_op",
                  fmt::format("edit {} has op {}", n, encoding::Quote(spec.op)),
                  "Use write, patch, delete, move, copy or mkdir.");
}

}  // namespace

// The first spec that fails ends the build, before any content is cached or uploaded.
Result<BuiltEdits> Backend::BuildFileEdits(
    const Context& ctx, const Slice& slice, std::string base_commit,
    std::string_view tree_id, const std::vector<pb::FileEdit>& prior,
    bool upload, bool keep_contents, const std::vector<EditSpec>& specs) const {
  EditBuild build(*this, ctx, slice, std::move(base_commit), tree_id, prior,
                  keep_contents);
  for (size_t i = 0; i < specs.size(); ++i) {
    VN_CHECK_OK(build.Apply(specs[i], static_cast<int>(i) + 1));
  }
  BuiltEdits& out = build.Finish();
  ContentMap to_upload;
  for (const pb::FileEdit& e : out.file_edits) {
    // Goes by the finished edits and not by all collected contents, so bytes replaced by a
    // directly following write are left out, and equal contents are sent once. Deletes, moves,
    // copies and mkdirs carry no hash and are passed over.
    auto it = build.contents().find(e.content_hash());
    if (e.content_hash().empty() || it == build.contents().end() ||
        to_upload.contains(e.content_hash())) {
      continue;
    }
    to_upload[e.content_hash()] = it->second;
    // A failed cache write does not stop the build.
    if (upload && deps_.write_cached) (void)deps_.write_cached(it->second);
  }
  // A build without new contents, such as one of deletes and moves alone, succeeds even where no
  // uploader is configured.
  if (upload && !to_upload.empty()) {
    if (!deps_.upload_edits) {
      return Fail("content uploads are not configured on this MCP server");
    }
    // The edits are passed by pointer, so the uploader can change them before they are returned.
    VN_CHECK_OK(
        deps_.upload_edits(Ctx(ctx), slice.ref, &out.file_edits, to_upload));
  }
  // out refers to a member of build, which ends with this method, so the result is moved out and
  // not copied.
  return std::move(out);
}

}  // namespace vn::mcpserver
