// The local side of an upload: which files and empty folders a source holds
// and under which remote paths (with the exclude patterns), their hashes
// computed in parallel, and their classification against the remote tree.
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "cli/clibase/error.h"
#include "cli/clibase/progress.h"
#include "cli/internal/cmd/fs/fs.h"
#include "cli/internal/transfer/transfer.h"
#include "core/objectid/objectid.h"
#include "core/paths/paths.h"
#include "core/strings/strings.h"
#include "platform/fs.h"

namespace vn::cmd::fs {

using clibase::UserError;

namespace {

// One execute bit for owner, group or other is enough, and the remaining permission bits are
// dropped: 0750 becomes 0100755 and 0640 becomes 0100644.
uint32_t uploadFileMode(uint32_t st_mode) {
  return (st_mode & 0111) != 0 ? 0100755 : 0100644;
}

std::string joinRemoteUploadPath(std::string_view dest, std::string_view rel) {
  // An empty or "." relative path names the destination itself, which comes back with its trailing
  // slashes as given.
  if (rel.empty() || rel == ".") return std::string(dest);
  std::string out(dest);
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  // The loop above leaves a lone "/" standing, and that must not gain a second slash: "/" with "a"
  // gives "/a", and "/docs//" with "a" gives "/docs/a".
  if (out != "/") out += "/";
  out += rel;
  return out;
}

Error unsupported(std::string message, std::string hint) {
  return UserError("unsupported_local_file", std::move(message),
                   std::move(hint));
}

constexpr std::string_view kTreeHint =
    "Upload regular files or directories, or skip it with --exclude.";

// One segment against one pattern segment: `*`, `?`, `[...]` with ranges and
// `^` for negation; everything else matches itself. A malformed pattern (an
// unclosed class) matches nothing.
bool matchSegment(std::string_view pat, std::string_view s) {
  // p and i walk the pattern and the text. star_p and star_i remember the latest `*` and where the
  // text after it starts, so a mismatch can be retried with the star one character longer. For
  // "a*c" on "abcc" the star first takes nothing, then "b", then "bc", and the last "c" matches.
  size_t p = 0, i = 0;
  size_t star_p = std::string_view::npos, star_i = 0;
  // The class at pat[p] ('['): whether c is in it; *end gets the index after
  // it, or npos when it is unclosed.
  auto classMatch = [&pat](size_t at, char c, size_t* end) {
    size_t k = at + 1;
    bool negate = k < pat.size() && pat[k] == '^';
    if (negate) ++k;
    bool hit = false;
    // A `]` in first place, also right after `^`, is a member and does not close the class: "[]a]"
    // holds `]` and `a`.
    bool first = true;
    while (k < pat.size() && (pat[k] != ']' || first)) {
      first = false;
      char lo = pat[k];
      // A range needs an end other than `]` after the dash, so "[a-]" holds `a` and a plain dash.
      // Both ends of a range belong to it.
      if (k + 2 < pat.size() && pat[k + 1] == '-' && pat[k + 2] != ']') {
        char hi = pat[k + 2];
        if (lo <= c && c <= hi) hit = true;
        k += 3;
      } else {
        if (lo == c) hit = true;
        ++k;
      }
    }
    if (k >= pat.size()) {
      *end = std::string_view::npos;
      return false;
    }
    *end = k + 1;
    return hit != negate;
  };
  while (i < s.size()) {
    if (p < pat.size() && pat[p] == '*') {
      // The star starts out covering nothing; text is given to it only when what follows fails to
      // match.
      star_p = p++;
      star_i = i;
      continue;
    }
    if (p < pat.size()) {
      if (pat[p] == '?') {
        ++p;
        ++i;
        continue;
      }
      if (pat[p] == '[') {
        size_t end = 0;
        bool hit = classMatch(p, s[i], &end);
        // An unclosed class ends the match at once, without the star retry below.
        if (end == std::string_view::npos) return false;
        if (hit) {
          p = end;
          ++i;
          continue;
        }
      } else if (pat[p] == s[i]) {
        ++p;
        ++i;
        continue;
      }
    }
    // With no star seen so far a mismatch is final. Otherwise the latest star takes one more
    // character and matching resumes right behind it; star_i grows each time, so the loop ends.
    if (star_p == std::string_view::npos) return false;
    p = star_p + 1;
    i = ++star_i;
  }
  while (p < pat.size() && pat[p] == '*') ++p;
  // The text is used up here, so the pattern matches only if nothing but stars was left: "a*"
  // matches "a", "a?" does not.
  return p == pat.size();
}

bool matchGlobSegments(const std::vector<std::string>& pat, size_t pi,
                       const std::vector<std::string>& path, size_t si) {
  if (pi == pat.size()) return si == path.size();
  if (pat[pi] == "**") {
    // k may reach path.size(), which lets a trailing `**` match with no segment left.
    for (size_t k = si; k <= path.size(); ++k) {
      if (matchGlobSegments(pat, pi + 1, path, k)) return true;
    }
    return false;
  }
  // Segments of the pattern remain but the path has ended; this also keeps path[si] below in
  // range.
  if (si == path.size()) return false;
  return matchSegment(pat[pi], path[si]) &&
         matchGlobSegments(pat, pi + 1, path, si + 1);
}

// Walks dir (relative path rel below the source) in lexical order without
// following symbolic links.
struct PlanWalk {
  // home and exclude are held by reference, so the caller's objects must outlive the walk.
  const v1::Slice& home;
  std::string source;
  std::string dest;
  const std::vector<std::string>& exclude;
  std::vector<LocalUploadFile> files;
  std::set<std::string> dirs;         // relative paths of walked folders
  std::set<std::string> has_content;  // relative folders with an entry
  // Set once an entry at any depth survives the excludes; the plan uses it to tell an empty source
  // from one with content.
  bool any = false;

  // Adds to files, dirs and has_content as it recurses. The first error ends the whole walk, and
  // what was collected until then is partial and must not be used as a plan.
  Status Walk(const std::string& abs, const std::string& rel) {
    VN_TRY(names, platform::ReadDirNames(abs));
    // Sorting makes the result, and the choice of which bad entry is reported first, independent
    // of the order the directory yields its names in.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      const std::string child_abs = abs + "/" + name;
      std::string child_rel = rel.empty() ? name : rel + "/" + name;
      // Only the relative path, used for patterns and remote names, gets forward slashes;
      // child_abs keeps the name as it is on disk so that it can still be opened.
      std::replace(child_rel.begin(), child_rel.end(), '\\', '/');
      VN_TRY(info, platform::Lstat(child_abs));
      const bool is_dir = info.IsDir();
      // Exclusion comes before the type checks, so an excluded symlink or socket does not fail the
      // upload and an excluded folder is never entered. It also comes before has_content, so a
      // folder whose entries are all excluded counts as empty.
      if (MatchesUploadExclude(child_rel, is_dir, exclude)) continue;
      any = true;
      has_content.insert(rel);
      if (info.IsSymlink()) {
        return Fail(unsupported("local source contains a symlink: " + child_abs,
                                std::string(kTreeHint)));
      }
      if (is_dir) {
        // Only children are recorded, so the source folder itself is never in dirs; its empty case
        // is handled through `any`.
        dirs.insert(child_rel);
        VN_CHECK_OK(Walk(child_abs, child_rel));
        continue;
      }
      if (!info.IsRegular()) {
        return Fail(unsupported(
            "local source contains a non-regular file: " + child_abs,
            std::string(kTreeHint)));
      }
      VN_TRY(remote, NormalizeHomePath(
                         home, joinRemoteUploadPath(dest, child_rel), false));
      // The size from Lstat is provisional: hashLocalUploadFiles replaces it with the number of
      // bytes it read, and fills in the content hash.
      files.push_back(
          {child_abs, remote, uploadFileMode(info.mode), info.size, "", ""});
    }
    return Ok();
  }
};

// Hashes one file by streaming it; the byte count goes to *size.
Result<std::string> hashOneFile(const std::string& path, int64_t* size) {
  VN_TRY(f, platform::Open(path, platform::OpenIntent::kRead));
  objectid::Sha256 sha;
  // One 256 KiB buffer is reused, so memory use does not grow with the file.
  std::string buf(256 << 10, '\0');
  int64_t n = 0;
  while (true) {
    VN_TRY(got, f.Read(buf.data(), buf.size()));
    // A read of zero bytes marks the end. An empty file therefore gets the hash of no data and
    // size 0.
    if (got == 0) break;
    sha.Update(std::string_view(buf.data(), got));
    n += static_cast<int64_t>(got);
  }
  *size = n;
  VN_CHECK_OK(f.Close());
  return objectid::FormatHash(sha.Finish());
}

// Whether a remote file below the destination lies where an exclude pattern
// names it or one of its folders.
bool excludedRemote(std::string_view rel,
                    const std::vector<std::string>& exclude) {
  if (exclude.empty()) return false;
  // The path is tried as a file first, then each folder above it as a folder, because a
  // folder-only pattern may name a folder further down. With "build/", the file "a/build/x" is
  // caught only when "a/build" is tested.
  if (MatchesUploadExclude(rel, false, exclude)) return true;
  for (size_t slash = rel.find('/'); slash != std::string_view::npos;
       slash = rel.find('/', slash + 1)) {
    if (MatchesUploadExclude(rel.substr(0, slash), true, exclude)) return true;
  }
  return false;
}

}  // namespace

// Works on the text of the path alone: "." and ".." are folded without looking at the disk, and
// links are not resolved. "a/../b/" below "/w" gives "/w/b".
std::string localUploadSourcePath(std::string_view cwd, std::string_view arg) {
  std::filesystem::path p(arg);
  if (!p.is_absolute()) p = std::filesystem::path(cwd) / p;
  std::string out = p.lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

bool matchGlobPath(std::string_view pattern, std::string_view path) {
  return matchGlobSegments(strings::Split(pattern, '/'), 0,
                           strings::Split(path, '/'), 0);
}

// One matching pattern is enough, and no pattern can bring a path back in, so their order does not
// matter. The shape of a pattern decides its reach: without a slash it applies at any depth, with
// an inner slash it is matched from the source root, and with a trailing slash it is meant for
// folders.
bool MatchesUploadExclude(std::string_view rel_path, bool is_dir,
                          const std::vector<std::string>& patterns) {
  if (patterns.empty()) return false;
  std::string path(rel_path);
  std::replace(path.begin(), path.end(), '\\', '/');
  if (path.starts_with("./")) path.erase(0, 2);
  const std::vector<std::string> segs = strings::Split(path, '/');
  const std::string& base = segs.back();
  for (const std::string& raw : patterns) {
    std::string pat(raw);
    std::replace(pat.begin(), pat.end(), '\\', '/');
    pat = strings::Trim(pat);
    // Blank patterns are ignored after trimming.
    if (pat.empty()) continue;
    bool dir_only = false;
    if (pat.back() == '/') {
      dir_only = true;
      pat.pop_back();
    }
    if (pat.starts_with("./")) pat.erase(0, 2);
    // A folder-only pattern does not match a file by its own name, only a file below that folder:
    // "build/" covers "build/a.o" but not a file called "build". The prefix is compared literally,
    // without wildcards.
    if (dir_only && !is_dir) {
      if (path.starts_with(pat + "/")) return true;
      continue;
    }
    if (pat.find('/') == std::string::npos) {
      if (matchSegment(pat, base)) return true;
      // Earlier segments count too, so "node_modules" also covers "web/node_modules/x.js" when
      // that path is tested by itself, outside the walk.
      for (const std::string& s : segs) {
        if (matchSegment(pat, s)) return true;
      }
      continue;
    }
    // A pattern with a slash must match the whole path. "docs/old" does not match "docs/old/a"
    // here; the walk leaves that file out because it never enters "docs/old".
    if (matchGlobPath(pat, path)) return true;
  }
  return false;
}

// For a single file remote_arg is the full remote path of that file; for a folder it is the path
// below which the tree is placed. The plan holds no hashes yet, so hashLocalUploadFiles has to run
// before the diff can recognise unchanged files.
Result<LocalUploadPlan> BuildLocalUploadPlan(
    const v1::Slice& home, std::string_view local_path,
    std::string_view remote_arg, bool recursive,
    const std::vector<std::string>& exclude) {
  const std::string source(local_path);
  VN_TRY(info, platform::Lstat(source));
  constexpr std::string_view kHint = "Upload regular files or directories.";
  if (info.IsSymlink()) {
    return Fail(unsupported("local source is a symlink: " + source,
                            std::string(kHint)));
  }
  LocalUploadPlan plan;
  if (!info.IsDir()) {
    if (!info.IsRegular()) {
      return Fail(unsupported("local source is not a regular file: " + source,
                              std::string(kHint)));
    }
    VN_TRY(remote, NormalizeHomePath(home, remote_arg, false));
    plan.RemoteRoot = remote;
    // A single file has no path below a source, so the patterns see its base name. If it is
    // excluded the plan is returned without files and without an error.
    if (!MatchesUploadExclude(platform::Base(source), false, exclude)) {
      plan.Files.push_back(
          {source, remote, uploadFileMode(info.mode), info.size, "", ""});
    }
    return plan;
  }
  if (!recursive) {
    return Fail(UserError("recursive_required",
                          "local source is a directory: " + source,
                          "Pass --recursive to upload directories."));
  }
  VN_TRY(dest, NormalizeHomePath(home, remote_arg, true));
  VN_TRY(root, HomeSliceRoot(home));
  plan.IsDir = true;
  plan.RemoteRoot = dest;
  PlanWalk walk{home, source, dest, exclude, {}, {}, {}, false};
  VN_CHECK_OK(walk.Walk(source, ""));
  if (walk.any) {
    for (const std::string& d : walk.dirs) {
      // Only folders without surviving entries are listed, since the others are implied by what
      // lies in them. With just "a" and "a/b" on disk, has_content holds "" and "a", so "a/b"
      // alone is listed.
      if (walk.has_content.contains(d)) continue;
      VN_TRY(p, NormalizeHomePath(home, joinRemoteUploadPath(dest, d), false));
      plan.EmptyDirs.push_back(p);
    }
  } else if (dest != root) {
    // A source with nothing to upload still creates its destination folder, except when that is
    // the root of the slice.
    VN_TRY(p, NormalizeHomePath(home, dest, false));
    plan.EmptyDirs.push_back(p);
  }
  plan.Files = std::move(walk.files);
  // The walk order is not the order of full paths: it visits folder "a" before "a.txt", yet
  // "a.txt" sorts before "a/b" because a dot is less than a slash.
  std::sort(plan.Files.begin(), plan.Files.end(),
            [](const LocalUploadFile& a, const LocalUploadFile& b) {
              return a.RemotePath < b.RemotePath;
            });
  return plan;
}

// Fills in hash and size in place. After an error some elements are filled and others not, so the
// list must not be used further.
Status hashLocalUploadFiles(const Context& ctx,
                            std::vector<LocalUploadFile>& files, int workers) {
  clibase::ProgressReporter progress = clibase::StartProgress(
      ctx, "hashing", "files", static_cast<int64_t>(files.size()));
  // Returning here also keeps the upper bound of the clamp below at 1 or more.
  if (files.empty()) return Ok();
  workers = std::clamp<int>(workers, 1, static_cast<int>(files.size()));
  // Hands out each index once, so that no two workers share an element and the vector needs no
  // lock.
  std::atomic<size_t> next{0};
  std::atomic<bool> stop{false};
  std::mutex mu;
  // Keeps the first error stored; later ones are dropped. Workers touch it only under mu.
  std::optional<Error> first;
  {
    // The threads join when pool is destroyed at the end of this block. That must happen before
    // `first` is read without the lock and before the captured locals go away.
    std::vector<std::jthread> pool;
    for (int w = 0; w < workers; ++w) {
      pool.emplace_back([&] {
        // The flag is looked at between files only, so a worker that is busy hashing finishes its
        // file first.
        while (!stop.load()) {
          size_t i = next.fetch_add(1);
          if (i >= files.size()) return;
          if (auto err = ctx.Err(); !err) {
            std::lock_guard lock(mu);
            if (!first) first = err.error();
            stop.store(true);
            return;
          }
          int64_t size = 0;
          auto hash = hashOneFile(files[i].LocalPath, &size);
          if (!hash) {
            std::lock_guard lock(mu);
            if (!first) first = hash.error();
            stop.store(true);
            return;
          }
          // Only this worker touches element i.
          files[i].ContentHash = std::move(*hash);
          // Hash and size now describe the same bytes, even if the file changed after the plan
          // took its size.
          files[i].Size = size;
          progress.Add(1);
        }
      });
    }
  }
  if (first) return Fail(*first);
  // Catches a cancellation that came after the workers' last check.
  VN_CHECK_OK(ctx.Err());
  progress.Finish();
  return Ok();
}

// Pure comparison of paths, hashes and modes, with no reads from disk or server. Uploads and
// Mkdirs say what to do, while Added, Modified and Deleted are the sorted path lists.
UploadDiff ComputeUploadDiff(bool is_dir, std::string_view destination,
                             const std::vector<LocalUploadFile>& files,
                             const std::vector<std::string>& empty_dirs,
                             const std::map<std::string, v1::TreeEntry>& remote,
                             bool force, bool delete_missing,
                             const std::vector<std::string>& exclude) {
  UploadDiff d;
  // An unset mode counts as a plain file, so a 0 on one side and 0100644 on the other is no
  // change.
  auto norm = [](uint32_t m) { return m == 0 ? 0100644u : m; };
  std::set<std::string> local;
  for (const LocalUploadFile& f : files) {
    // Recorded before the comparison, so that an unchanged file is also kept from deletion below.
    local.insert(f.RemotePath);
    auto it = remote.find(f.RemotePath);
    if (it != remote.end() && it->second.kind() == v1::ENTRY_KIND_FILE) {
      const v1::TreeEntry& r = it->second;
      // An empty hash on either side means the content is unknown, and the file is uploaded. A
      // changed mode alone is enough for an upload too.
      if (!force && !r.content_hash().empty() && !f.ContentHash.empty() &&
          r.content_hash() == f.ContentHash && norm(r.mode()) == norm(f.Mode)) {
        ++d.Unchanged;
        continue;
      }
      d.Uploads.push_back(f);
      d.Modified.push_back(f.RemotePath);
      continue;
    }
    // Also reached when the remote holds something other than a file at this path; that still
    // counts as added.
    d.Uploads.push_back(f);
    d.Added.push_back(f.RemotePath);
  }
  for (const std::string& dir : empty_dirs) {
    auto it = remote.find(dir);
    if (force || it == remote.end() ||
        it->second.kind() != v1::ENTRY_KIND_DIRECTORY) {
      d.Mkdirs.push_back(dir);
      d.Added.push_back(dir);
    }
  }
  if (delete_missing && is_dir && !remote.empty()) {
    std::string dest(destination);
    while (dest.size() > 1 && dest.back() == '/') dest.pop_back();
    // The closing slash keeps neighbours out: for "/docs" the file "/docs2/a" does not match
    // "/docs/".
    const std::string prefix = dest == "/" ? "/" : dest + "/";
    for (const auto& [path, entry] : remote) {
      // Only files are deleted; remote folders stay, even if their last file goes.
      if (entry.kind() != v1::ENTRY_KIND_FILE || !path.starts_with(prefix) ||
          local.contains(path)) {
        continue;
      }
      // What the user excluded from the upload is not the upload's to
      // remove: a remote file the patterns name stays where it is.
      if (excludedRemote(std::string_view(path).substr(prefix.size()),
                         exclude)) {
        continue;
      }
      d.Deleted.push_back(path);
    }
  }
  std::sort(d.Added.begin(), d.Added.end());
  std::sort(d.Modified.begin(), d.Modified.end());
  std::sort(d.Deleted.begin(), d.Deleted.end());
  return d;
}

// Builds one upsert per file and uploads the contents those edits refer to. Every file must have
// been hashed before. The edits are returned for the caller to submit.
Result<std::vector<v1::FileEdit>> uploadHashedLocalFiles(
    clibase::Session& session, const v1::SliceRef& slice,
    const std::vector<LocalUploadFile>& files, int concurrency) {
  std::vector<v1::FileEdit> edits;
  std::vector<transfer::LocalFileRef> refs;
  edits.reserve(files.size());
  for (const LocalUploadFile& f : files) {
    v1::FileEdit e;
    e.set_op("upsert");
    e.set_path(f.RemotePath);
    e.set_content_hash(f.ContentHash);
    e.set_mode(f.Mode);
    edits.push_back(std::move(e));
    refs.push_back({f.ContentHash, f.LocalPath, f.Size});
  }
  transfer::BlobUploadSources sources = transfer::BlobLocalFileSources(refs);
  transfer::Manager m;
  m.blob = &session.Blob();
  m.slice_ref = &slice;
  std::vector<v1::FileEdit*> ptrs;
  // The pointers lead into edits, so nothing may be added to that vector from here on.
  for (v1::FileEdit& e : edits) ptrs.push_back(&e);
  transfer::UploadStats stats;
  VN_CHECK_OK(m.AttachAndUploadBlobs(session.Ctx(), ptrs, &sources, nullptr,
                                     concurrency, &stats));
  return edits;
}

}  // namespace vn::cmd::fs
