// Confined workspace I/O: every file the program places into a workspace, or
// reads back from it, goes through a handle rooted at the workspace root that
// neither ".." nor a symbolic link can leave. Paths into .vn are refused,
// directories are never traversed through links, and links are only created or
// followed when they point inside the root.
#ifndef VN_CLI_INTERNAL_WORKSPACE_CONFINED_H_
#define VN_CLI_INTERNAL_WORKSPACE_CONFINED_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "cli/internal/workspace/checkout_temps.h"
#include "cli/internal/workspace/confined_backup.h"
#include "cli/internal/workspace/confined_links.h"
#include "cli/internal/workspace/confined_names.h"
#include "core/base/error.h"
#include "platform/fs.h"

namespace vn::workspace {

// What stands in a checkout where a file is to be placed and keeps it out: a
// link or a file where a folder of its path must be, or a folder where the
// file itself goes.
inline constexpr ErrorKind kErrPathBlocked{
    "something in the checkout stands where the path's folder must be"};
inline constexpr ErrorKind kErrFolderInTheWay{
    "a folder stands where the file must be written"};
// What the tree gives a path that no file of the checkout can hold as
// given: a link whose target is longer than the file system allows, or a
// file mode with set-user-id, set-group-id or sticky bits. Placed any other
// way (a file holding the target, the mode without those bits) it would
// read as the user's edit of the path, so the path is refused instead.
inline constexpr ErrorKind kErrNotWritableAsGiven{
    "the path cannot be written as the tree gives it"};

// Creates the directories of a cleaned relative path below the open root,
// refusing links and non-directories on the way.
Status MkdirAllNoSymlinksInRoot(const platform::RootDir& root,
                                std::string_view rel_dir);
// The same walk without creating anything; a missing directory is a not-found
// failure.
Status EnsureNoAncestorSymlinksInRoot(const platform::RootDir& root,
                                      std::string_view rel_dir);

// A placed file: its absolute path, its information after the write, the bytes
// written, and whether it was made as a copy-on-write clone.
struct PlacedFile {
  std::string abs_path;
  platform::FileInfo info;
  int64_t written = 0;
  bool cloned = false;
};

// What a command read at a path before it writes over it or removes it:
// the file or link its scan found there (content hash, git-style mode and
// size), or nothing. A writer given one looks again right before its rename
// over the path (or the removal): anything else there now was put by
// someone else meanwhile, such as an editor's save while a sync runs, and
// the write or removal is not made; it fails with kErrChangedSinceRead and
// leaves the file as it is.
struct ReadBefore {
  bool present = false;
  std::string_view content_hash;
  uint32_t mode = 0;
  int64_t size = -1;  // unknown when negative
};
inline constexpr ErrorKind kErrChangedSinceRead{
    "the file changed after it was read"};
// Ok when rel (below the opened root) still holds what was read.
Status CheckStillHolds(const platform::RootDir& root, std::string_view rel,
                       const ReadBefore& before);

// One-shot operations; each opens and closes its own handle on the root.
// before, when given, is what the caller read at rel (see ReadBefore).
Result<std::string> EnsureConfinedDir(const std::string& root,
                                      std::string_view rel_dir);
Result<PlacedFile> WriteConfinedFile(const std::string& root,
                                     std::string_view rel, uint32_t mode,
                                     std::string_view content,
                                     const ReadBefore* before = nullptr);
Status RemoveConfinedFile(const std::string& root, std::string_view rel,
                          const ReadBefore* before = nullptr);
Result<std::string> ReadConfinedFile(const std::string& root,
                                     std::string_view rel);

// A reader of content to place: fills the buffer, giving 0 at the end.
using ContentReader = std::function<Result<size_t>(char* buf, size_t n)>;
ContentReader ReaderOf(std::string_view data);

// Keeps the root open for the many writes of a checkout; safe for concurrent
// use.
class ConfinedWriter {
 public:
  // clone false places every file as a copy (the run forces copies).
  static Result<std::unique_ptr<ConfinedWriter>> New(const std::string& root,
                                                     bool clone);

  Status Close();
  // The caller promises the root was empty when writing began: placed files
  // need no look at what is at their path, and anything found at one that
  // this writer did not place there was saved since, and is left as it is
  // (kErrChangedSinceRead).
  void SetFreshRoot(bool fresh) { fresh_root_ = fresh; }
  bool CowUnsupported() const { return cow_unsupported_; }
  const std::string& root() const { return abs_root_; }

  Result<std::string> EnsureDir(std::string_view rel_dir);
  // Git-style modes: 0120000 places a link whose target is the content (a
  // regular file holding the target when the link would be unsafe); anything
  // else a regular file, 0755 when any execute bit is set, else 0644.
  // before: what the caller read at rel (see ReadBefore).
  Result<PlacedFile> WriteFromReader(std::string_view rel, uint32_t mode,
                                     const ContentReader& content,
                                     const ReadBefore* before = nullptr);
  // Places the file src (an object of the content cache) at rel: cloned where
  // the file system shares extents and the writer may clone, else copied.
  Result<PlacedFile> CloneFromFile(std::string_view rel, uint32_t mode,
                                   const std::string& src);
  // before: what the caller read at rel (see ReadBefore).
  Result<PlacedFile> CloneFromFileWithInfo(std::string_view rel, uint32_t mode,
                                           const std::string& src,
                                           const platform::FileInfo* src_info,
                                           const ReadBefore* before = nullptr);

 private:
  ConfinedWriter() = default;
  Result<PlacedFile> WritePrepared(const std::string& rel, uint32_t mode,
                                   const ContentReader& content,
                                   const ReadBefore* before);
  std::string Abs(std::string_view rel) const;
  // Fills the open file; gives whether its extents were cloned.
  using Fill = std::function<Result<bool>(platform::File&)>;
  // A regular file at clean (a clean path whose folder exists) written by
  // fill: at its own name when the root is fresh and nothing is there, else
  // through a temporary file renamed over what before says is there.
  Result<PlacedFile> PlaceRegular(const std::string& clean, uint32_t mode,
                                  const ReadBefore* before, const Fill& fill);
  // What a write at clean in a fresh root takes as read there, when the
  // caller read nothing (before == nullptr): nothing, unless this writer
  // placed clean itself (then what stands there is its own, replaced as it
  // is). Elsewhere before as it is.
  const ReadBefore* FreshBefore(const std::string& clean,
                                const ReadBefore* before);
  // placed, with clean noted as this writer's own in a fresh root when it
  // was placed.
  Result<PlacedFile> Made(const std::string& clean, Result<PlacedFile> placed);

  std::string abs_root_;
  platform::RootDir root_;
  std::shared_mutex mu_;
  std::unordered_set<std::string> ensured_dirs_;
  std::atomic<bool> cow_unsupported_{false};
  std::atomic<bool> fresh_root_{false};
  std::mutex made_mu_;
  std::unordered_set<std::string> made_;  // placed in a fresh root
};

}  // namespace vn::workspace

#endif  // VN_CLI_INTERNAL_WORKSPACE_CONFINED_H_
