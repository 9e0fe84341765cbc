/*
 * Reads a scanned file's current bytes, or counts its lines, by opening its name beneath a root
 * folder instead of opening the absolute path. Both calls split that path into root and name, open
 * the root through the caller's WorkingRoot or a temporary one, then open the name. A record
 * without an absolute path is read from the object cache, and so is one whose root or file fails
 * to open because it no longer exists, if the cache has its hash. Counting streams regular files
 * and leaves links and failed opens to the whole-file read.
 */
#include "cli/internal/worktree/working_read.h"

#include <fmt/format.h>

#include <algorithm>

#include "cli/internal/workspace/confined.h"
#include "cli/internal/worktree/host.h"
#include "core/diffutil/diff.h"

namespace vn::worktree {

namespace {

// The root and the name below it: the file's relative path when the absolute
// path ends with it, else the folder and the last element.
std::pair<std::string, std::string> SplitConfinedWorkingPath(
    const WorkingFile& f) {
  if (auto rel = workspace::CleanConfinedRelPath(f.rel_path); rel) {
    const std::string suffix = "/" + *rel;
    // The slash at the front of the suffix makes the match start at a whole path element.
    // "/w/src/a.c" with "src/a.c" gives "/w" and "src/a.c", while "/w/xsrc/a.c" does not match and
    // falls through to "/w/xsrc" and "a.c".
    if (f.abs_path.size() > suffix.size() && f.abs_path.ends_with(suffix)) {
      std::string root(f.abs_path.substr(0, f.abs_path.size() - suffix.size()));
      return {root.empty() ? "/" : root, *rel};
    }
  }
  const std::string abs(f.abs_path);
  return {platform::Dir(abs), platform::Base(abs)};
}

}  // namespace

// The pointer leads to the member itself, so opening another path changes what an earlier result
// refers to. A failed open returns before the assignment and leaves the kept root as it was.
Result<const platform::RootDir*> WorkingRoot::Open(const std::string& path) {
  if (!dir_.valid() || dir_.path() != path) {
    VN_TRY(dir, platform::RootDir::Open(path));
    dir_ = std::move(dir);
  }
  return &dir_;
}

Result<std::string> ReadWorkingFile(cache::ObjectCache* cache,
                                    const WorkingFile& f, WorkingRoot* root) {
  if (f.abs_path.empty()) {
    if (cache == nullptr) return Fail("object cache is required");
    return cache->Read(f.content_hash);
  }
  auto [root_path, name] = SplitConfinedWorkingPath(f);
  // Only a not-found error turns to the cache; others, such as denied access, are passed on. The
  // lookup comes first so that a hash the cache lacks yields the original error.
  auto from_cache = [&](const vn::Error& e) -> Result<std::string> {
    if (platform::IsNotExist(e) && !f.content_hash.empty() &&
        cache != nullptr && cache->Lookup(f.content_hash)) {
      return cache->Read(f.content_hash);
    }
    return Fail(e);
  };
  // Declared outside the call because dir points into it and is used until the end.
  WorkingRoot own;
  auto dir = (root != nullptr ? root : &own)->Open(root_path);
  if (!dir) return from_cache(dir.error());
  if (IsSymlinkMode(f.mode)) {
    // Only the folders above the link are checked, since the last element is meant to be a
    // symlink: "a/b/l" checks "a/b".
    if (size_t slash = name.rfind('/'); slash != std::string::npos) {
      VN_CHECK_OK(workspace::EnsureNoAncestorSymlinksInRoot(
          **dir, name.substr(0, slash)));
    }
    return (*dir)->Readlink(name);
  }
  auto file = (*dir)->OpenFile(name, platform::OpenIntent::kRead);
  if (!file) return from_cache(file.error());
  VN_TRY(info, file->Info());
  if (!info.IsRegular()) {
    return Fail(
        fmt::format("working file {} is not a regular file", f.abs_path));
  }
  // A negative size would become a huge number in the unsigned cast, hence the floor of 0.
  return file->ReadAll(static_cast<uint64_t>(std::max<int64_t>(info.size, 0)));
}

namespace {

// Counts lines over pieces of a file, as LineStats counts a whole addition.
class LineCounter {
 public:
  void Add(std::string_view piece) {
    // The sniffed range runs across pieces: with a limit of 8000 and 5000 bytes seen, only the
    // first 3000 of the next piece are searched.
    if (seen_ < diffutil::kBinarySniffBytes &&
        piece.substr(0, diffutil::kBinarySniffBytes - seen_).find('\0') !=
            std::string_view::npos) {
      binary_ = true;
    }
    seen_ += piece.size();
    newlines_ += std::count(piece.begin(), piece.end(), '\n');
    if (!piece.empty()) last_ = piece.back();
  }
  LineCount Result() const {
    if (binary_) return {0, true};
    // "a\nb" has one newline and an unfinished last line, so 2; "a\n" gives 1 and an empty file 0.
    return {newlines_ + (seen_ > 0 && last_ != '\n' ? 1 : 0), false};
  }

 private:
  size_t seen_ = 0;
  int64_t newlines_ = 0;
  char last_ = '\n';
  bool binary_ = false;
};

}  // namespace

Result<LineCount> CountWorkingFileLines(cache::ObjectCache* cache,
                                        const WorkingFile& f,
                                        WorkingRoot* root) {
  LineCounter counter;
  if (f.abs_path.empty() || IsSymlinkMode(f.mode)) {
    VN_TRY(data, ReadWorkingFile(cache, f, root));
    counter.Add(data);
    return counter.Result();
  }
  auto [root_path, name] = SplitConfinedWorkingPath(f);
  WorkingRoot own;
  auto dir = (root != nullptr ? root : &own)->Open(root_path);
  Result<platform::File> file =
      dir ? (*dir)->OpenFile(name, platform::OpenIntent::kRead)
          : Result<platform::File>(std::unexpected(dir.error()));
  if (!file) {
    // A file gone since the scan is read from the cache, as ReadWorkingFile
    // does.
    VN_TRY(data, ReadWorkingFile(cache, f, root));
    counter.Add(data);
    return counter.Result();
  }
  VN_TRY(info, file->Info());
  if (!info.IsRegular()) {
    return Fail(
        fmt::format("working file {} is not a regular file", f.abs_path));
  }
  std::string buf(1 << 16, '\0');
  for (;;) {
    VN_TRY(n, file->Read(buf.data(), buf.size()));
    if (n == 0) break;
    // A short read does no harm, as the counter carries its state from piece to piece.
    counter.Add(std::string_view(buf.data(), n));
  }
  return counter.Result();
}

}  // namespace vn::worktree
