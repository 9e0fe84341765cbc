/*
 * Turns a failed write into a RefusedPath, keeps such entries in one JSON record in the metadata
 * folder, and tells whether a foreign file stands at a recorded place. A caller asks
 * IsRefusedPathError before RefusalOf, because RefusalOf files an error it does not recognise
 * under path_blocked. Reads of the record end in ReadRefusedPathsRecord and differ in whether a
 * damaged record is reported or taken as empty. Writes end in WriteRefusedPathsIn, which replaces
 * the whole record, so the entries to keep must be passed along with the new ones.
 */
#include "cli/internal/workspace/refused.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <nlohmann/json.hpp>

#include "cli/clibase/error.h"
#include "cli/internal/workspace/confined.h"
#include "cli/internal/workspace/journal.h"
#include "cli/internal/workspace/metadata.h"
#include "cli/internal/workspace/store.h"
#include "core/encoding/quote.h"
#include "core/objectid/objectid.h"
#include "core/paths/paths.h"
#include "platform/fs.h"

namespace vn::workspace {

namespace {

// At most this many untracked files are named for a folder in the way.
constexpr size_t kUntrackedShown = 20;

std::string RecordIn(const std::string& vn_dir) {
  return platform::Join(vn_dir, std::string(kRefusedPathsFile));
}

// The files below dir, as account-rooted paths below global, sorted; at
// most kUntrackedShown + 1 of them.
void FilesBelow(const std::string& dir, const std::string& global,
                std::vector<std::string>* out) {
  // A folder that cannot be listed adds nothing, so an empty result does not prove that the folder
  // is empty.
  auto names = platform::ReadDirNames(dir);
  if (!names) return;
  std::sort(names->begin(), names->end());
  for (const std::string& n : *names) {
    // Tested before each name, so the list stops at 21. The entry past the 20 shown is the sign
    // that there were more: of 25 files 21 are kept, and RefusedPathsText names 20 and then prints
    // "...".
    if (out->size() > kUntrackedShown) return;
    const std::string p = platform::Join(dir, n);
    // Lstat does not follow links, so a link to a folder is listed as a file and not entered,
    // which also keeps the recursion from going round in a loop.
    auto info = platform::Lstat(p);
    if (!info) continue;
    if (info->IsDir()) {
      FilesBelow(p, global + "/" + n, out);
    } else {
      out->push_back(global + "/" + n);
    }
  }
}

// The place of a recorded path in the checkout; empty for one no file can
// have. A refused path is the tree's own, clean and account-rooted.
std::string PlaceOf(const std::string& root, const std::string& path) {
  // The path comes from a file on disk, so its form is checked again before it is joined to root.
  // The empty result makes ForeignFileStands answer false.
  if (!path.starts_with('/') || paths::HasForbiddenPathByte(path)) return "";
  for (std::string_view seg : paths::Segments(path))
    if (seg == "..") return "";
  // The leading slash is dropped before the join: "/acme/web/d" becomes acme/web/d below root.
  return platform::Join(root, path.substr(1));
}

}  // namespace

bool IsRefusedPathError(const Error& err) {
  // A translated refusal carries the writer's own error as its cause.
  if (const auto* u = err.As<clibase::Error>()) {
    // When there is a cause it alone decides, and the outer error's code is not looked at.
    if (u->cause) return IsRefusedPathError(*u->cause);
    return u->code == "reserved_path" || u->code == "invalid_path";
  }
  if (err.As<ReservedPathError>() != nullptr) return true;
  if (err.As<InvalidPathError>() != nullptr) return true;
  if (err.Is(kErrPathBlocked) || err.Is(kErrFolderInTheWay) ||
      err.Is(kErrNotWritableAsGiven))
    return true;
  // These speak of the path's name or of what stands along it, so other paths may still succeed.
  // Anything else, a full disk (ENOSPC) for example, is a failure of the run and gives false.
  switch (platform::ErrnoOf(err)) {
    case ENAMETOOLONG:
    case EILSEQ:
    case EISDIR:
    case ENOTDIR:
    case ELOOP:
      return true;
    default:
      return false;
  }
}

RefusedPath RefusalOf(std::string path, const Error& given,
                      const std::string& abs_target) {
  Error err = given;
  // The branches below tell the writer's own error types apart, so a translated error is first
  // exchanged for its cause.
  if (const auto* u = given.As<clibase::Error>(); u != nullptr && u->cause)
    err = *u->cause;
  RefusedPath r;
  r.path = std::move(path);
  const int no = platform::ErrnoOf(err);
  if (err.As<ReservedPathError>() != nullptr) {
    r.code = "reserved_path";
    // Translated again to get the message meant for the user; the plain text serves when the
    // translation is not a clibase::Error.
    const Error shown = TranslateWorkspaceError(err);
    const auto* u = shown.As<clibase::Error>();
    r.message = u != nullptr ? u->message : shown.Text();
  } else if (const auto* bad = err.As<InvalidPathError>()) {
    r.code = "invalid_path";
    r.message = bad->why;
  } else if (err.Is(kErrNotWritableAsGiven)) {
    r.code = "not_writable_as_given";
    r.message = err.Text();
  } else if (no == EILSEQ) {
    r.code = "invalid_path";
    r.message = "the file system refuses the name: " + err.Text();
  } else if (no == ENAMETOOLONG) {
    r.code = "path_too_long";
    r.message = "a name of the path is longer than the file system allows";
  } else if (err.Is(kErrFolderInTheWay) || no == EISDIR) {
    r.code = "folder_in_the_way";
    // Without abs_target nothing is listed and the shorter message is used, as it is for a folder
    // holding only empty folders.
    if (!abs_target.empty()) FilesBelow(abs_target, r.path, &r.untracked);
    r.message =
        r.untracked.empty()
            ? "a folder stands where the file goes"
            : "a folder stands where the file goes and holds files that are "
              "not in the repository; move them away and run the command "
              "again to get the file";
  } else {
    // Besides kErrPathBlocked, ENOTDIR and ELOOP end here, told apart only by the error's text.
    r.code = "path_blocked";
    r.message = err.Text();
  }
  return r;
}

bool ForeignFileStands(const std::string& abs,
                       std::initializer_list<std::string_view> ours) {
  if (abs.empty()) return false;
  auto info = platform::Lstat(abs);
  if (!info || info->IsDir()) return false;
  // Starts as a failure, so that whatever is neither a link nor a regular file, such as a socket
  // or a pipe, counts as foreign without being opened.
  Result<std::string> hash = Fail("no content");
  // A link is judged by the hash of its target text, never by the content of the file it points
  // to.
  if (info->IsSymlink()) {
    auto target = platform::Readlink(abs);
    if (target) hash = objectid::RawContentHash(*target);
  } else if (info->IsRegular()) {
    std::ifstream in(abs, std::ios::binary);
    int64_t n = 0;
    if (in) hash = objectid::RawContentHashReader(in, &n);
  }
  // What cannot be read is not taken for the checkout's own.
  if (!hash) return true;
  // An empty hash in ours matches nothing, so a caller may pass "" for a content it does not have.
  return std::none_of(ours.begin(), ours.end(), [&](std::string_view h) {
    return !h.empty() && h == *hash;
  });
}

RefusedPath ForeignFileRefusal(std::string path) {
  RefusedPath r;
  r.path = std::move(path);
  r.code = "path_blocked";
  r.message =
      "a file that is not the repository's stands where the file goes and is "
      "kept; move it away and run the command again to get the file";
  return r;
}

std::vector<RefusedPath> ReadRefusedPaths(const std::string& root) {
  return ReadRefusedPathsIn(platform::Join(root, ".vn"));
}

Result<std::vector<RefusedPath>> ReadRefusedPathsRecord(
    const std::string& vn_dir) {
  static constexpr RecordField kEntry[] = {
      {"path"},
      {"code", FieldKind::kString, false},
      {"message", FieldKind::kString, false},
      {"untracked", FieldKind::kStrings, false},
      {"local_file", FieldKind::kBool, false},
  };
  static constexpr RecordField kRecord[] = {
      {"paths", FieldKind::kObjects, true, 0, kEntry}};
  VN_TRY(record, ReadRecordFile(RecordIn(vn_dir), kRecord));
  std::vector<RefusedPath> out;
  if (!record) return out;
  for (const auto& e : (*record)["paths"]) {
    // Only path is read without a fallback. A stored local_file is accepted by the shape but not
    // copied, since it tells of the disk at the moment of asking and NotCheckedOutHere works it
    // out anew.
    RefusedPath r;
    r.path = e["path"].get<std::string>();
    r.code = e.value("code", "");
    r.message = e.value("message", "");
    r.untracked = e.value("untracked", std::vector<std::string>{});
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<RefusedPath> ReadRefusedPathsIn(const std::string& vn_dir) {
  auto record = ReadRefusedPathsRecord(vn_dir);
  return record ? std::move(*record) : std::vector<RefusedPath>{};
}

RefusedPlaces::RefusedPlaces(std::string root,
                             const std::vector<RefusedPath>& record)
    : root_(std::move(root)) {
  for (const RefusedPath& r : record) paths_.insert(r.path);
}

RefusedPlaces::RefusedPlaces(const std::string& root)
    : RefusedPlaces(root, ReadRefusedPaths(root)) {}

bool RefusedPlaces::HeldByUser(
    const std::string& path,
    std::initializer_list<std::string_view> ours) const {
  // The set is asked first, so the disk is touched, and the file hashed, only for recorded paths.
  if (!paths_.contains(path)) return false;
  return ForeignFileStands(PlaceOf(root_, path), ours);
}

std::vector<RefusedPath> NotCheckedOutHere(const std::string& root) {
  std::vector<RefusedPath> out = ReadRefusedPaths(root);
  // With no contents of ours, any file or link at the place sets the flag, even one equal to the
  // repository's file.
  for (RefusedPath& r : out)
    r.local_file = ForeignFileStands(PlaceOf(root, r.path), {});
  return out;
}

Result<std::set<std::string>> ReadRefusedPathSet(const std::string& root) {
  VN_TRY(record, ReadRefusedPathsRecord(platform::Join(root, ".vn")));
  std::set<std::string> out;
  for (RefusedPath& r : record) out.insert(std::move(r.path));
  return out;
}

std::set<std::string> RefusedPathSet(const std::string& root) {
  return ReadRefusedPathSet(root).value_or(std::set<std::string>{});
}

Status WriteRefusedPaths(const std::string& root,
                         std::vector<RefusedPath> paths) {
  return WriteRefusedPathsIn(platform::Join(root, ".vn"), std::move(paths));
}

Status WriteRefusedPathsIn(const std::string& vn_dir,
                           std::vector<RefusedPath> paths) {
  const std::string file = RecordIn(vn_dir);
  if (paths.empty()) {
    auto rm = platform::Remove(file);
    // A record that is already gone is the state wanted, so only other failures are returned.
    if (!rm && !platform::IsNotExist(rm.error())) return rm;
    return Ok();
  }
  // The sort must be stable: unique keeps the first of equal paths, so the entry given first wins.
  // UpdatedRefusals puts old entries before new ones, so a path refused again has to be in its
  // tried set, or the old reason would stay.
  std::stable_sort(paths.begin(), paths.end(),
                   [](const RefusedPath& a, const RefusedPath& b) {
                     return a.path < b.path;
                   });
  paths.erase(std::unique(paths.begin(), paths.end(),
                          [](const RefusedPath& a, const RefusedPath& b) {
                            return a.path == b.path;
                          }),
              paths.end());
  encoding::Json j = encoding::Json::object();
  // ToJson writes local_file whenever it is set, so a list from NotCheckedOutHere should not be
  // passed here to be stored.
  j["paths"] = ToJson(paths);
  return WriteJSONFile(file, j, 0644);
}

encoding::Json ToJson(const RefusedPath& r) {
  encoding::Json j = encoding::Json::object();
  j["path"] = r.path;
  j["code"] = r.code;
  j["message"] = r.message;
  if (!r.untracked.empty()) j["untracked"] = r.untracked;
  if (r.local_file) j["local_file"] = true;
  return j;
}

encoding::Json ToJson(const std::vector<RefusedPath>& rs) {
  encoding::Json a = encoding::Json::array();
  for (const RefusedPath& r : rs) a.push_back(ToJson(r));
  return a;
}

std::string RefusedPathsText(const std::vector<RefusedPath>& rs) {
  if (rs.empty()) return "";
  std::string out = fmt::format(
      "{} path(s) could not be checked out here and are left out of this "
      "workspace (the rest was written):\n",
      rs.size());
  for (const RefusedPath& r : rs) {
    // Names may hold line breaks and terminal codes; escaped, a newline shows as \n and each path
    // stays on its own line.
    out += fmt::format("  {}: {}\n", encoding::EscapeControls(r.path),
                       encoding::EscapeControls(r.message));
    for (size_t i = 0; i < r.untracked.size() && i < kUntrackedShown; ++i)
      out += fmt::format("    untracked: {}\n",
                         encoding::EscapeControls(r.untracked[i]));
    if (r.untracked.size() > kUntrackedShown) out += "    untracked: ...\n";
  }
  return out;
}

}  // namespace vn::workspace
