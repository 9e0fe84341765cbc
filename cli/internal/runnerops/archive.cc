#include "cli/internal/runnerops/archive.h"

#include <fmt/format.h>

#include <vector>

#include "core/encoding/quote.h"
#include "core/paths/paths.h"
#include "core/strings/strings.h"
#include "platform/dynlib.h"

namespace vn::runnerops {

namespace {

constexpr size_t kErrorBodyBytes = 4096;

bool Escapes(std::string_view clean) {
  return clean == ".." || clean.starts_with("../");
}

// Whether target lies in root or below it, both with links resolved.
bool InsideResolved(const std::string& root_real, const std::string& target) {
  auto real = platform::Realpath(target);
  if (!real) return false;
  if (*real == root_real) return true;
  std::string prefix = root_real == "/" ? "/" : root_real + "/";
  return real->starts_with(prefix);
}

struct ArchiveCloser {
  const platform::ArchiveApi* api;
  void operator()(struct archive* a) const { api->read_free(a); }
};

}  // namespace

Status RootMkdirAll(const platform::RootDir& root, std::string_view dir,
                    mode_t perm) {
  std::string cleaned = paths::Clean(dir);
  for (char& c : cleaned) {
    if (c == '\\') c = '/';
  }
  std::string prefix;
  for (std::string_view seg : paths::Segments(cleaned)) {
    if (seg.empty() || seg == ".") continue;
    if (!prefix.empty()) prefix += "/";
    prefix += seg;
    Status made = root.Mkdir(prefix, perm);
    if (made || platform::IsExist(made.error())) continue;
    auto info = root.Lstat(prefix);
    if (info && info->IsDir()) continue;
    return made;
  }
  return Ok();
}

Status ExtractRunnerArchive(const std::string& archive_path,
                            const std::string& dest,
                            const ArchiveLimits& limits) {
  VN_TRY(api, platform::Archive());
  VN_TRY(root, platform::RootDir::Open(dest));
  auto dest_real = platform::Realpath(dest);
  std::unique_ptr<struct archive, ArchiveCloser> a(api->read_new(),
                                                   ArchiveCloser{api});
  if (!a) return Fail("archive: out of memory");
  api->read_support_format_tar(a.get());
  api->read_support_filter_gzip(a.get());
  auto archive_error = [&](std::string_view what) {
    const char* text = api->error_string(a.get());
    return Error(std::string(what) + ": " +
                 (text != nullptr ? text : "unreadable archive"));
  };
  if (api->read_open_filename(a.get(), archive_path.c_str(), 64 << 10) !=
      ARCHIVE_OK) {
    return Fail(archive_error("open archive"));
  }
  int64_t total = 0;
  std::vector<char> buf(64 << 10);
  for (;;) {
    struct archive_entry* e = nullptr;
    int rc = api->read_next_header(a.get(), &e);
    if (rc == ARCHIVE_EOF) return Ok();
    if (rc < ARCHIVE_WARN) return Fail(archive_error("read archive"));
    const mode_t type = api->entry_filetype(e);
    const bool regular = type == AE_IFREG && api->entry_hardlink(e) == nullptr;
    const bool symlink = type == AE_IFLNK;
    if (!regular && !symlink) continue;
    const char* raw_name = api->entry_pathname(e);
    std::string_view name = raw_name != nullptr ? raw_name : "";
    if (name.starts_with("/")) name.remove_prefix(1);
    const std::string clean = paths::Clean(name);
    if (clean == "." || Escapes(clean)) continue;
    const std::string parent = paths::Clean(platform::Dir(clean));
    if (parent != ".") VN_CHECK_OK(RootMkdirAll(root, parent, 0755));

    if (symlink) {
      const char* raw_target = api->entry_symlink(e);
      std::string target =
          strings::Trim(raw_target != nullptr ? raw_target : "");
      if (target.empty() || target.starts_with("/")) continue;
      if (Escapes(paths::Clean(parent + "/" + target))) continue;
      (void)root.Remove(clean);
      const std::string link_dir =
          parent == "." ? dest : platform::Join(dest, parent);
      if (!dest_real || !InsideResolved(*dest_real, link_dir)) continue;
      VN_CHECK_OK(root.Symlink(target, clean));
      continue;
    }

    mode_t mode = api->entry_perm(e) & 0777;
    if (mode == 0) mode = 0644;
    (void)root.Remove(clean);
    VN_TRY(file, root.OpenFile(clean, platform::OpenIntent::kReplace, mode));
    int64_t copied = 0;
    Status copy = Ok();
    while (copied <= limits.entry_bytes) {
      size_t want = static_cast<size_t>(std::min<int64_t>(
          static_cast<int64_t>(buf.size()), limits.entry_bytes + 1 - copied));
      la_ssize_t n = api->read_data(a.get(), buf.data(), want);
      if (n < 0) {
        copy = Fail(archive_error("read " + clean));
        break;
      }
      if (n == 0) break;
      copy =
          file.WriteAll(std::string_view(buf.data(), static_cast<size_t>(n)));
      if (!copy) break;
      copied += n;
    }
    Status chmod = copy ? file.Chmod(mode) : Ok();
    Status closed = file.Close();
    VN_CHECK_OK(copy);
    VN_CHECK_OK(chmod);
    VN_CHECK_OK(closed);
    if (copied > limits.entry_bytes) {
      return Fail(fmt::format("archive entry {} exceeds {} MiB limit",
                              encoding::Quote(clean),
                              limits.entry_bytes >> 20));
    }
    total += copied;
    if (total > limits.total_bytes) {
      return Fail(fmt::format("extracted archive exceeds {} MiB limit",
                              limits.total_bytes >> 20));
    }
  }
}

Status FetchAndExtractRunnerArchive(const Context& ctx,
                                    const httpclient::Client& client,
                                    std::string_view base_url,
                                    std::string_view run_token,
                                    const std::string& dest,
                                    const ArchiveLimits& limits) {
  // The whole-request limit of the poller's client would cut large archives;
  // this download is bounded by its own allowance and a stall limit instead.
  httpclient::Client::Options opts = client.options();
  opts.timeout = std::chrono::milliseconds(0);
  opts.low_speed_bytes = 1;
  opts.low_speed_time = kArchiveBaseTime;
  const httpclient::Client download(opts);

  std::string spool_path;
  VN_TRY(spool, platform::CreateTemp(platform::Dir(dest), ".vn-archive-",
                                     ".tar.gz", 0600, &spool_path));
  struct Cleanup {
    std::string path;
    ~Cleanup() { (void)platform::Remove(path); }
  } cleanup{spool_path};

  const auto started = std::chrono::steady_clock::now();
  int64_t received = 0;
  httpclient::Request req;
  req.method = "GET";
  req.url = std::string(base_url) + "/automation-archive";
  req.headers.emplace_back("Authorization", "Bearer " + std::string(run_token));
  req.sink = [&](std::string_view chunk) -> Status {
    received += static_cast<int64_t>(chunk.size());
    auto allowed = kArchiveBaseTime +
                   std::chrono::seconds(received / kArchiveBytesPerSecond);
    if (std::chrono::steady_clock::now() - started > allowed) {
      return Fail(fmt::format(
          "archive download exceeded its time limit ({} bytes in {}s)",
          received,
          std::chrono::duration_cast<std::chrono::seconds>(allowed).count()));
    }
    return spool.WriteAll(chunk);
  };
  VN_TRY(resp, download.Do(ctx, req, kErrorBodyBytes));
  if (resp.status != 200) {
    return Fail(
        fmt::format("HTTP {}: {}", resp.status, strings::Trim(resp.body)));
  }
  VN_CHECK_OK(spool.Close());
  return ExtractRunnerArchive(spool_path, dest, limits);
}

}  // namespace vn::runnerops
