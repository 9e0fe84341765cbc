// Paths of the base that are not checked out here: a path the confined writer
// refuses (a .vn or .git segment, a name longer than the file system allows,
// a folder of the user's files standing where the file goes, ...) is left out
// of the checkout while the rest is written. The base snapshot keeps such a
// path as the tree has it, and .vn/refused-paths.json names it with the
// reason, so that the scan counts it as the base's file unchanged (never as a
// local deletion a modify would upload), status lists it, and the next move
// tries it again: an entry goes once a later tree no longer has the path or
// the path was written.
#ifndef VN_CLI_INTERNAL_WORKSPACE_REFUSED_H_
#define VN_CLI_INTERNAL_WORKSPACE_REFUSED_H_

#include <initializer_list>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/encoding/json.h"

namespace vn::workspace {

inline constexpr std::string_view kRefusedPathsFile = "refused-paths.json";

// One path left out, by its account-rooted path: a code ("reserved_path",
// "path_too_long", "folder_in_the_way", "path_blocked", "invalid_path",
// "not_writable_as_given"), the
// writer's message, and for a folder in the way the files it still holds.
struct RefusedPath {
  std::string path;
  std::string code;
  std::string message;
  std::vector<std::string> untracked;  // omitted when empty
  // Set only by NotCheckedOutHere: a file or link (not the repository's
  // file) stands at the path.
  bool local_file = false;
};

// Whether a write failed because of the path itself rather than the run:
// the path can never be placed here as it stands, so the others go on.
bool IsRefusedPathError(const Error& err);
// The record of a refused write of the account-rooted path; abs_target (the
// absolute place of the file, may be empty) names the files below a folder
// that stands in the way.
RefusedPath RefusalOf(std::string path, const Error& err,
                      const std::string& abs_target = "");

// Whether something other than a folder stands at abs, the place of a
// recorded refused path, and holds none of the contents whose hashes are
// ours (what the checkout itself may have left there): a file or link of the
// user's, which the scan leaves out and a write of the path must not
// replace.
bool ForeignFileStands(const std::string& abs,
                       std::initializer_list<std::string_view> ours);
// The refusal of a write that would replace such a file.
RefusedPath ForeignFileRefusal(std::string path);

// The recorded paths and their places in the checkout, for the writers: a
// file of the user's at one of them is neither replaced nor removed.
class RefusedPlaces {
 public:
  RefusedPlaces(std::string root, const std::vector<RefusedPath>& record);
  explicit RefusedPlaces(const std::string& root);

  bool Recorded(const std::string& path) const { return paths_.contains(path); }
  // Whether path is recorded and a file of the user's stands at it (see
  // ForeignFileStands; ours are the contents the checkout may have left).
  bool HeldByUser(const std::string& path,
                  std::initializer_list<std::string_view> ours) const;

 private:
  std::string root_;
  std::set<std::string> paths_;
};

// The record; a missing file is none, a damaged one is read as none (the
// paths are then tried again by the next move).
std::vector<RefusedPath> ReadRefusedPaths(const std::string& root);
// The record as status shows it: each entry says whether a file stands at
// its path (the scan leaves such a file out of the workspace's changes).
std::vector<RefusedPath> NotCheckedOutHere(const std::string& root);
// The record's paths, for the scan, which fails on a damaged record (its
// paths would read as deleted) with the error naming the file.
Result<std::set<std::string>> ReadRefusedPathSet(const std::string& root);
// The same paths for a writer after the scan; a damaged record reads as none.
std::set<std::string> RefusedPathSet(const std::string& root);
// Writes the record sorted by path, removing the file when it is empty.
Status WriteRefusedPaths(const std::string& root,
                         std::vector<RefusedPath> paths);

// The same record in a metadata folder named by itself: a lazy workspace's,
// which its mount shows as .vn.
std::vector<RefusedPath> ReadRefusedPathsIn(const std::string& vn_dir);
// The record of vn_dir read with its shape checked: none there is an empty
// list, a damaged one the error naming the file (see ReadRecordFile).
Result<std::vector<RefusedPath>> ReadRefusedPathsRecord(
    const std::string& vn_dir);
Status WriteRefusedPathsIn(const std::string& vn_dir,
                           std::vector<RefusedPath> paths);

// The record after a move: the entries of before whose path the move did not
// try (tried holds the paths it wrote or was refused) and that the tree it
// leaves the workspace on still has (in_tree), and then the refusals of the
// move itself.
template <typename InTree>
std::vector<RefusedPath> UpdatedRefusals(const std::vector<RefusedPath>& before,
                                         const std::set<std::string>& tried,
                                         const std::vector<RefusedPath>& now,
                                         const InTree& in_tree) {
  std::vector<RefusedPath> out;
  for (const RefusedPath& r : before) {
    if (!tried.contains(r.path) && in_tree(r.path)) out.push_back(r);
  }
  out.insert(out.end(), now.begin(), now.end());
  return out;
}

// {"path", "code", "message", "untracked", "local_file"}, the last two only
// when there are any or it is set.
encoding::Json ToJson(const RefusedPath& r);
encoding::Json ToJson(const std::vector<RefusedPath>& rs);
// The lines of a text report, one per path, each "  <path>: <message>"
// (and the untracked files below it), after a heading line.
std::string RefusedPathsText(const std::vector<RefusedPath>& rs);

}  // namespace vn::workspace

#endif  // VN_CLI_INTERNAL_WORKSPACE_REFUSED_H_
