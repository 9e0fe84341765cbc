// The backup of local files before a sync or hydration writes over them
// (.vn/sync-backup and its pruning), and the checks for a file system that
// ignores letter case and for paths that differ only in it: workspace
// utilities on the same footing as the confined reads and writes.
#include "cli/internal/workspace/confined_backup.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <clocale>
#include <ctime>
#include <cwctype>
#include <map>

#include "cli/internal/workspace/confined.h"
#include "core/encoding/quote.h"
#include "core/encoding/utf8.h"
#include "platform/fs.h"

namespace vn::workspace {

namespace {

// Whether a copy of each of the files at rels (those that stand in the
// workspace) can be written under dir: nothing stands at the copy's path and
// nothing but folders at its parents. Two backups in the same second share
// their folder unless the earlier holds something where the later writes (the
// same file backed up twice, or a folder of the user's replaced by a file of
// the same name).
bool BackupFits(const std::string& root, const std::string& dir,
                const std::vector<std::string>& rels) {
  if (!platform::Lstat(dir)) return true;
  for (const auto& rel : rels) {
    if (rel.empty() || !platform::Lstat(platform::Join(root, rel))) continue;
    // Anything at the copy's path already (the same file backed up twice in
    // one second) is an earlier copy, never written over.
    if (platform::Lstat(platform::Join(dir, rel))) return false;
    for (size_t slash = rel.find('/'); slash != std::string::npos;
         slash = rel.find('/', slash + 1)) {
      auto parent = platform::Lstat(platform::Join(dir, rel.substr(0, slash)));
      if (!parent) break;
      if (!parent->IsDir()) return false;
    }
  }
  return true;
}

}  // namespace

Result<std::string> BackupUncommittedEdits(
    const std::string& root, const std::vector<std::string>& paths) {
  std::time_t now = std::time(nullptr);
  std::tm tm;
  ::gmtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
  std::vector<std::string> rels;
  rels.reserve(paths.size());
  for (const auto& p : paths) {
    std::string_view rel = p;
    if (!rel.empty() && rel.front() == '/') rel.remove_prefix(1);
    auto clean = CleanConfinedRelPath(rel);
    rels.push_back(clean ? *clean : std::string());
  }
  // The second's folder, or where an earlier backup of the same second
  // leaves no room for these copies, the first free "<stamp>-N" beside it:
  // no earlier copy is ever removed to make room.
  std::string rel_dir = std::string(".vn/sync-backup/") + stamp;
  for (int n = 2; !BackupFits(root, platform::Join(root, rel_dir), rels); ++n) {
    rel_dir = fmt::format(".vn/sync-backup/{}-{}", stamp, n);
  }
  const std::string dir = platform::Join(root, rel_dir);
  VN_CHECK_OK(platform::MkdirAll(dir, 0700));
  auto checkout = platform::RootDir::Open(root);
  for (size_t i = 0; i < paths.size(); ++i) {
    const std::string& p = paths[i];
    std::string_view rel = p;
    if (!rel.empty() && rel.front() == '/') rel.remove_prefix(1);
    // A link is copied as the link it is: its target may be a folder, or
    // lie outside the checkout.
    auto info = checkout ? checkout->Lstat(rel)
                         : Result<platform::FileInfo>(Fail(checkout.error()));
    if (info && info->IsSymlink()) {
      VN_TRY(target, checkout->Readlink(rel));
      VN_TRY(clean, CleanConfinedRelPath(rel));
      const std::string copy = platform::Join(dir, clean);
      VN_CHECK_OK(platform::MkdirAll(platform::Dir(copy), 0700));
      (void)platform::Remove(copy);
      VN_CHECK_OK(platform::Symlink(target, copy));
      continue;
    }
    auto data = ReadConfinedFile(root, rel);
    if (!data) {
      if (platform::IsNotExist(data.error())) continue;
      return Fail(data.error().Wrap("back up " + p));
    }
    VN_TRY(clean, CleanConfinedRelPath(rel));
    platform::AtomicWriteOptions opts;
    opts.mode = 0600;
    opts.dir_mode = 0700;
    VN_CHECK_OK(
        platform::WriteFileAtomic(platform::Join(dir, clean), *data, opts));
  }
  // A failed pruning keeps the old backups; the new one is made either way.
  (void)PruneSyncBackups(root, static_cast<int64_t>(now));
  return rel_dir;
}

Status BackupSavedWhileWriting(const std::string& root,
                               const std::vector<std::string>& paths,
                               std::ostream& err) {
  if (paths.empty()) return Ok();
  VN_TRY(dir, BackupUncommittedEdits(root, paths));
  for (const std::string& p : paths) {
    err << "warning: " << encoding::EscapeControls(p)
        << " changed while it was being replaced and was left as it is; a "
           "copy is in "
        << dir << "\n";
  }
  return Ok();
}

namespace {

// The bytes of the files below path (the path itself when it is a file).
int64_t TreeBytes(const std::string& path) {
  auto info = platform::Lstat(path);
  if (!info) return 0;
  if (!info->IsDir()) return info->IsRegular() ? info->size : 0;
  int64_t total = 0;
  auto names = platform::ReadDirNames(path);
  if (!names) return 0;
  for (const auto& n : *names) total += TreeBytes(platform::Join(path, n));
  return total;
}

Status RemoveTree(const std::string& path) {
  auto info = platform::Lstat(path);
  if (!info) {
    if (platform::IsNotExist(info.error())) return Ok();
    return Fail(info.error());
  }
  if (info->IsDir()) {
    VN_TRY(names, platform::ReadDirNames(path));
    for (const auto& n : names)
      VN_CHECK_OK(RemoveTree(platform::Join(path, n)));
  }
  return platform::Remove(path);
}

// The time a backup folder's name gives ("<stamp>", or "<stamp>-N" for a
// later backup of the same second), or -1 when it is not one; *seq is 1 for
// the plain stamp and N otherwise.
int64_t StampTime(std::string_view name, int64_t* seq) {
  std::tm tm{};
  const std::string s(name);
  const char* end = ::strptime(s.c_str(), "%Y%m%dT%H%M%SZ", &tm);
  if (end == nullptr) return -1;
  *seq = 1;
  if (*end == '-') {
    const char* digits = end + 1;
    int64_t n = 0;
    for (end = digits; *end >= '0' && *end <= '9' && end - digits < 9; ++end) {
      n = n * 10 + (*end - '0');
    }
    if (end == digits || n < 2) return -1;
    *seq = n;
  }
  if (*end != '\0') return -1;
  return static_cast<int64_t>(::timegm(&tm));
}

}  // namespace

Status PruneSyncBackups(const std::string& root, int64_t now_unix) {
  const std::string dir = platform::Join(root, ".vn/sync-backup");
  auto names = platform::ReadDirNames(dir);
  if (!names) {
    if (platform::IsNotExist(names.error())) return Ok();
    return Fail(names.error());
  }
  struct Backup {
    std::string name;
    int64_t time;
    int64_t seq;
    int64_t bytes;
  };
  std::vector<Backup> backups;
  for (const auto& n : *names) {
    int64_t seq = 0;
    const int64_t t = StampTime(n, &seq);
    if (t < 0) continue;  // not a backup this program made
    backups.push_back({n, t, seq, TreeBytes(platform::Join(dir, n))});
  }
  std::sort(backups.begin(), backups.end(),
            [](const Backup& a, const Backup& b) {
              return a.time != b.time ? a.time < b.time : a.seq < b.seq;
            });
  if (backups.size() < 2) return Ok();
  int64_t total = 0;
  for (const auto& b : backups) total += b.bytes;
  const int64_t max_age = int64_t{kSyncBackupMaxAgeDays} * 24 * 3600;
  for (size_t i = 0; i + 1 < backups.size(); ++i) {
    const Backup& b = backups[i];
    if (now_unix - b.time <= max_age && total <= kSyncBackupMaxBytes) continue;
    VN_CHECK_OK(RemoveTree(platform::Join(dir, b.name)));
    total -= b.bytes;
  }
  return Ok();
}

bool IsCaseInsensitiveDir(const std::string& dir) {
  const std::string base =
      platform::Join(dir, ".vn-case-probe-" + platform::RandomHex(6));
  auto f = platform::Open(base + "-a", platform::OpenIntent::kCreateNew, 0600);
  if (!f) return false;
  f->Close();
  bool insensitive = static_cast<bool>(platform::Lstat(base + "-A"));
  (void)platform::Remove(base + "-a");
  return insensitive;
}

namespace {
// Lower-cases every letter that has a lower-case form, through the C library's
// Unicode tables.
std::string FoldCase(std::string_view s) {
  static locale_t loc =
      newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    auto d = encoding::DecodeRune(s);
    char32_t r = d.rune;
    if (d.size <= 1 && static_cast<unsigned char>(s.front()) >= 0x80) {
      out += s.front();  // an invalid byte stays as it is
      s.remove_prefix(1);
      continue;
    }
    if (loc != static_cast<locale_t>(nullptr)) {
      r = static_cast<char32_t>(towlower_l(static_cast<wint_t>(r), loc));
    } else if (r < 0x80) {
      r = static_cast<char32_t>(std::tolower(static_cast<int>(r)));
    }
    encoding::AppendRune(out, r);
    s.remove_prefix(std::max<size_t>(d.size, 1));
  }
  return out;
}
}  // namespace

std::vector<std::vector<std::string>> FindCaseCollisions(
    const std::vector<std::string>& paths) {
  std::vector<std::vector<std::string>> out;
  if (paths.size() < 2) return out;
  std::map<std::string, std::vector<std::string>> groups;
  for (const auto& p : paths) groups[FoldCase(p)].push_back(p);
  for (auto& [key, g] : groups) {
    if (g.size() < 2) continue;
    std::sort(g.begin(), g.end());
    g.erase(std::unique(g.begin(), g.end()), g.end());
    if (g.size() >= 2) out.push_back(std::move(g));
  }
  std::sort(out.begin(), out.end(),
            [](const auto& a, const auto& b) { return a.front() < b.front(); });
  return out;
}

}  // namespace vn::workspace
