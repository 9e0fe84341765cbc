/*
 * Builds the typed errors for damaged workspaces and refused paths, finds the workspace root, and
 * moves JSON records to and from disk. Reading goes from raw bytes through a depth check and the
 * parser to a tree that the record readers consume. Writing marshals first, then replaces the
 * target in one call or in the separate steps of PreparedFile, whose members track how far the
 * temporary file has come. Typed paths are reshaped, while paths of the tree are checked as they
 * stand and matched against the slice binding.
 */
#include "cli/internal/workspace/metadata.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <limits>

#include "core/encoding/quote.h"
#include "core/encoding/utf8.h"
#include "core/paths/paths.h"
#include "platform/fs.h"

namespace vn::workspace {
namespace {

using nlohmann::json;

}  // namespace

// The test is on the text of the path: "/repo/.vn/state.json" and the relative ".vn/state.json"
// match, while "/repo/my.vn/state.json" does not, because the slash before .vn is part of the
// pattern.
Error DamagedRecord(const std::string& path, const Error& cause) {
  if (path.find("/.vn/") == std::string::npos && !path.starts_with(".vn/")) {
    return cause;
  }
  Error e = cause.Wrap(kErrInvalidArgument, path + " is damaged");
  e.With(std::make_shared<const DamagedRecordError>(path, cause.Text()));
  return e;
}

Error NewDamagedError(std::string vn_dir) {
  Error e(
      &kErrWorkspaceDamaged,
      "found " + vn_dir +
          " without slice.json, so this workspace has lost its slice binding");
  // The message above has already copied vn_dir, so it can be moved now; moving it earlier would
  // leave the message without the directory.
  e.With(std::make_shared<const DamagedError>(std::move(vn_dir)));
  return e;
}

Error NewReservedPathError(std::string path) {
  Error e(&kErrReservedPath, "path refers to reserved .vn metadata: " + path);
  e.With(std::make_shared<const ReservedPathError>(std::move(path)));
  return e;
}

Error NewGitFolderPathError(std::string path) {
  Error e(&kErrReservedPath,
          "path holds a .git folder, which is never written into a checkout: " +
              path);
  // The kind is shared with the .vn error, so a test by kind matches both; the true flag tells a
  // .git refusal apart.
  e.With(std::make_shared<const ReservedPathError>(std::move(path), true));
  return e;
}

namespace {

// The what text goes into the message and the why text into the detail. The path is moved only
// after Quote has read it.
Error InvalidPath(std::string path, std::string_view what, std::string why) {
  Error e(&kErrInvalidPath, fmt::format("{}: {}", what, encoding::Quote(path)));
  e.With(std::make_shared<const InvalidPathError>(std::move(path),
                                                  std::move(why)));
  return e;
}

}  // namespace

Error NewInvalidPathError(std::string path) {
  return InvalidPath(std::move(path), "path holds a NUL byte",
                     "the path holds a NUL byte, which no file name can hold");
}

Status CheckPathBytes(std::string_view path) {
  if (!paths::HasForbiddenPathByte(path)) return Ok();
  return Fail(NewInvalidPathError(std::string(path)));
}

Status CheckPlainGlobalPath(std::string_view path) {
  // Bytes are checked first, so a path with both a forbidden byte and a ".." name is reported for
  // the byte.
  VN_CHECK_OK(CheckPathBytes(path));
  // The size test comes before front(), which must not be called on an empty view, and it also
  // refuses a lone "/".
  bool plain = path.size() > 1 && path.front() == '/';
  for (size_t start = 1; plain;) {
    const size_t slash = path.find('/', start);
    const std::string_view seg = path.substr(
        start, slash == std::string_view::npos ? slash : slash - start);
    // For "/a//b" the names are "a" and then "", which ends the loop. A trailing slash fails too:
    // "/a/" yields an empty last name.
    plain = !seg.empty() && seg != "." && seg != "..";
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (plain) return Ok();
  return Fail(InvalidPath(
      std::string(path), "path names no single file as it stands",
      "the path has an empty, \".\" or \"..\" name, so it would name "
      "another place than the one the tree holds"));
}

Error NewOutsideSliceError(std::string path) {
  Error e(&kErrOutsideSlice, "path is outside the workspace slice: " + path);
  e.With(std::make_shared<const OutsideSliceError>(std::move(path)));
  return e;
}

Result<std::string> FindRoot(const std::string& start) {
  std::string cur = start;
  for (;;) {
    const std::string vn = platform::Join(cur, ".vn");
    auto marker = platform::Stat(platform::Join(vn, "slice.json"));
    if (marker) return cur;
    // A failure other than "does not exist" ends the search. Climbing on could pick an outer
    // workspace while a nearer one is merely unreadable.
    if (!platform::IsNotExist(marker.error())) return Fail(marker.error());
    // When this second stat fails or finds something other than a directory, the search goes on to
    // the parent.
    if (auto d = platform::Stat(vn); d && d->IsDir())
      return Fail(NewDamagedError(vn));
    std::string parent = platform::Dir(cur);
    // A directory that is its own parent is the top, so this is what ends the loop.
    if (parent == cur) return Fail(Error::Of(kErrNotInWorkspace));
    cur = std::move(parent);
  }
}

std::optional<int64_t> JsonInt(const nlohmann::json& v, int64_t min,
                               int64_t max) {
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    // The comparison is unsigned because converting first would turn 18446744073709551615 into -1.
    // It relies on max >= 0, since a negative max would become a huge bound.
    if (u > static_cast<uint64_t>(max)) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (!v.is_number_integer()) return std::nullopt;
  int64_t i = v.get<int64_t>();
  if (i < min || i > max) return std::nullopt;
  return i;
}

std::optional<int64_t> JsonIntField(const nlohmann::json& obj, const char* key,
                                    int64_t min, int64_t max) {
  auto it = obj.find(key);
  // The 0 for a missing field is not held to the range, so a caller passing min = 1 can still get
  // 0. An obj that is no JSON object reads as lacking the field.
  if (it == obj.end() || it->is_null()) return 0;
  return JsonInt(*it, min, max);
}

std::string JsonStringField(const nlohmann::json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>()
                                            : std::string();
}

bool JsonBoolField(const nlohmann::json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_boolean() && it->get<bool>();
}

namespace internal {
Result<std::string> ReadWholeFile(const std::string& path) {
  return platform::ReadFile(path);
}
}  // namespace internal

Status ReadJSONBytes(std::string_view data, json* out) {
  // The depth check works on the raw text, so input it refuses never reaches the parser.
  if (auto st = encoding::CheckJSONDepth(data); !st) {
    return Fail(
        Error::New(kErrInvalidArgument, "decode json: " + st.error().Text()));
  }
  // The parser reports bad input by throwing, which is turned into a Status here. The assignment
  // happens after a successful parse, so *out keeps its old value on failure.
  try {
    *out = json::parse(data);
  } catch (const json::exception& e) {
    return Fail(Error::New(kErrInvalidArgument,
                           std::string("decode json: ") + e.what()));
  }
  return Ok();
}

Status WriteJSONFile(const std::string& path, const encoding::Json& v,
                     mode_t mode) {
  return WriteAtomicFile(path, encoding::MarshalIndentJSON(v), mode);
}

Status WriteCompactJSONFile(const std::string& path, const encoding::Json& v,
                            mode_t mode) {
  return WriteAtomicFile(path, encoding::MarshalJSON(v) + "\n", mode);
}

Status WriteAtomicFile(const std::string& path, std::string_view data,
                       mode_t mode) {
  platform::AtomicWriteOptions opts;
  opts.mode = mode;
  // Mode 0644 has group and other bits (044), giving 0755; mode 0600 has none, giving 0700.
  opts.dir_mode = (mode & 077) != 0 ? 0755 : 0700;
  opts.chmod_by_name = true;
  return platform::WriteFileAtomic(path, data, opts);
}

Result<PreparedFile> PreparedFile::Prepare(const std::string& path,
                                           std::string_view data, mode_t mode) {
  // The temporary file goes into the target's own directory because a rename is atomic only within
  // one filesystem.
  const std::string dir = platform::Dir(path);
  VN_CHECK_OK(platform::MkdirAll(dir, (mode & 077) != 0 ? 0755 : 0700));
  PreparedFile out;
  out.path_ = path;
  out.mode_ = mode;
  std::string prefix;
  prefix.append(".").append(platform::Base(path)).append(".tmp-");
  // For "state.json" the prefix is ".state.json.tmp-". The file starts as 0600, so others cannot
  // read the data before the final mode is set.
  VN_TRY(f, platform::CreateTemp(dir, prefix, "", 0600, &out.tmp_));
  // From here an early return destroys out, whose destructor closes and removes the temporary
  // file.
  out.file_ = std::move(f);
  if (auto s = out.file_.WriteAll(data); !s)
    return Fail(s.error().Wrap("write " + out.tmp_));
  if (auto s = out.file_.Chmod(mode); !s)
    return Fail(s.error().Wrap("chmod " + out.tmp_));
  return out;
}

PreparedFile::PreparedFile(PreparedFile&& o) noexcept
    : path_(std::move(o.path_)),
      tmp_(std::move(o.tmp_)),
      mode_(o.mode_),
      file_(std::move(o.file_)),
      flushed_(o.flushed_),
      done_(o.done_) {
  // The new object now owns the temporary file. Without this the moved-from destructor would
  // remove it.
  o.done_ = true;
}

PreparedFile::~PreparedFile() {
  // A failed Commit leaves done_ false up to the rename, so the temporary file is still removed
  // here. Results are dropped because a destructor cannot return them.
  if (done_) return;
  (void)file_.Close();
  (void)platform::Remove(tmp_);
}

Status PreparedFile::Flush() {
  // The flag is a plain bool without a lock, so a Flush on another thread must have finished
  // before Commit is called.
  if (flushed_) return Ok();
  if (auto s = file_.Sync(); !s) return Fail(s.error().Wrap("sync " + tmp_));
  flushed_ = true;
  return Ok();
}

Status PreparedFile::Commit() {
  // The data must be on stable storage before the rename, or a crash could leave the target name
  // pointing at incomplete content.
  VN_CHECK_OK(Flush());
  if (auto s = file_.Close(); !s) return Fail(s.error().Wrap("close " + tmp_));
  VN_CHECK_OK(platform::Chmod(tmp_, mode_));
  VN_CHECK_OK(platform::Rename(tmp_, path_));
  // After the rename tmp_ no longer names our file, so the destructor must not touch it. If the
  // directory sync below fails, Commit returns an error although the new content is already in
  // place.
  done_ = true;
  return platform::SyncDir(platform::Dir(path_));
}

Result<PreparedFile> PrepareJSONFile(const std::string& path,
                                     const encoding::Json& v, mode_t mode) {
  // The bytes are marshalled and written during this call, so later changes to v do not reach the
  // file.
  return PreparedFile::Prepare(path, encoding::MarshalIndentJSON(v), mode);
}

namespace {

// Whether the path is already in the form CleanGlobalPath gives: rooted, no
// surrounding space (the last byte is plain ASCII and not a space, so no
// multi-byte space ends it either), no backslash and no empty, "." or ".."
// segment. Paths from the server and the scan almost always are, and they
// come by the hundred thousand.
bool IsCleanGlobalPath(std::string_view p) {
  if (p.size() < 2 || p.front() != '/') return false;
  // std::isspace needs a value in the unsigned char range. A path ending in a multi-byte
  // character, such as "/café", simply takes the slower route.
  const unsigned char last = static_cast<unsigned char>(p.back());
  if (last >= 0x80 || std::isspace(last) != 0) return false;
  size_t start = 1;
  for (;;) {
    const size_t slash = p.find('/', start);
    const std::string_view seg = p.substr(
        start, slash == std::string_view::npos ? slash : slash - start);
    if (seg.empty() || seg == "." || seg == ".." ||
        seg.find('\\') != std::string_view::npos) {
      return false;
    }
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

}  // namespace

std::string CleanGlobalPath(std::string_view path) {
  if (IsCleanGlobalPath(path)) return std::string(path);
  // For example " src\app/../lib " becomes "src\app/../lib", then "src/app/../lib", then
  // "/src/app/../lib" and finally "/src/lib".
  std::string p(encoding::TrimSpace(path));
  std::replace(p.begin(), p.end(), '\\', '/');
  p = std::string(encoding::TrimSpace(p));
  if (p.empty()) return "/";
  if (p.front() != '/') p.insert(p.begin(), '/');
  return paths::Clean(p);
}

Result<std::string> RelPath(std::string_view path, const Config& cfg) {
  // The root alone names no file; it is outside as before.
  if (path != "/") VN_CHECK_OK(CheckPlainGlobalPath(path));
  // This comes before the slice test, so a .vn path inside an included path is reported as
  // reserved.
  if (HasReservedVnSegment(path)) {
    return Fail(NewReservedPathError(std::string(path)));
  }
  // The result depends on path alone, so the order of the included paths does not matter. An empty
  // list refuses every path.
  for (const auto& inc : cfg.included_paths) {
    if (!paths::Contains(inc, path)) continue;
    // Only the leading "/" is dropped, not the included path: "/src/a.cc" under "/src" gives
    // "src/a.cc".
    std::string rel(path.substr(1));
    // The root has no relative name, so even a binding that includes "/" reports it as outside.
    if (rel.empty()) break;
    return rel;
  }
  return Fail(NewOutsideSliceError(std::string(path)));
}

bool HasReservedVnSegment(std::string_view path) {
  return paths::HasReservedVnSegment(path);
}

}  // namespace vn::workspace
