/*
 * Downloads SKILL.md, checks it, writes it into skill folders and later refreshes the copies found
 * under the home folder. Install and RefreshInstalled both get the document from
 * FetchMarkdownConditional, so one that fails a check reaches no write. Two JSON files in the
 * home's .vornwell folder carry state between runs: one holds a hash for each written copy, the
 * other the entity tag and check times. RefreshInstalled compares a copy with its recorded hash
 * before replacing it, so new code that writes copies must also call RecordInstalled, or they
 * count as the user's own. Failed writes of the state files are ignored, while a failed skill
 * write ends Install with its error.
 */
#include "cli/internal/cmd/skill/skill.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>

#include "cli/clibase/error.h"
#include "cli/clibase/weburl.h"
#include "cli/internal/httpclient/httpclient.h"
#include "core/encoding/ascii.h"
#include "core/encoding/json.h"
#include "core/encoding/time.h"
#include "core/encoding/utf8.h"
#include "core/objectid/objectid.h"
#include "platform/clock.h"
#include "platform/dynlib.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/net.h"

namespace vn::cmd::skill {

namespace {

// The redirect refusal in FetchMarkdownConditional spells this number out in its text, so the two
// have to change together.
constexpr int kMaxRedirects = 10;

// The plain-http refusal: the document tells agents what to run, so it comes
// only over TLS, except from this machine itself (tests, local servers).
Status CheckTransport(const httpclient::URL& u) {
  // Https passes for any host; http passes only when the host is loopback. The same test runs on
  // the first URL and on each redirect target.
  if (u.scheme == "https") return Ok();
  if (u.scheme == "http" && platform::IsLoopbackHost(u.Hostname())) return Ok();
  return Fail(fmt::format("refusing to download SKILL.md over {} from {}",
                          u.scheme, u.host));
}

// An empty home means the current user's. The result is still empty when that cannot be found, so
// callers test it before building paths from it.
std::string HomeOr(std::string_view home) {
  if (!home.empty()) return std::string(home);
  return platform::HomeDir().value_or("");
}

std::string StateDir(std::string_view home) {
  return platform::Join(home, ".vornwell");
}

// installed-skills.json: the SHA-256 of each copy vn wrote, by path.
std::string InstallRecordPath(std::string_view home) {
  return platform::Join(StateDir(home), "installed-skills.json");
}

// A missing file, broken JSON or an unexpected shape gives an empty map instead of an error. With
// no entry for it, a copy that differs from the new document is kept by RefreshInstalled.
std::map<std::string, std::string> ReadInstallRecord(std::string_view home) {
  std::map<std::string, std::string> out;
  auto data = platform::ReadFile(InstallRecordPath(home));
  if (!data) return out;
  nlohmann::json j = encoding::ParseJSONOrDiscarded(*data);
  auto it = j.is_object() ? j.find("installed") : j.end();
  if (it == j.end() || !it->is_object()) return out;
  for (const auto& [path, hash] : it->items()) {
    if (hash.is_string()) out[path] = hash.get<std::string>();
  }
  return out;
}

// Adds the written copies to the record; a failure only means that the next
// refresh leaves those copies alone.
void RecordInstalled(std::string_view home,
                     const std::vector<std::string>& paths,
                     std::string_view content) {
  if (home.empty() || paths.empty()) return;
  // The file is rewritten whole, so the old entries are read first; without that, recording one
  // copy would forget the others.
  std::map<std::string, std::string> rec = ReadInstallRecord(home);
  // One hash serves all the paths because each of them was given the same content.
  const std::string hash = objectid::RawContentHash(content);
  for (const std::string& p : paths) rec[p] = hash;
  encoding::Json files = encoding::Json::object();
  for (const auto& [p, h] : rec) files[p] = h;
  encoding::Json j = encoding::Json::object();
  j["installed"] = std::move(files);
  platform::AtomicWriteOptions opts;
  opts.mode = 0600;
  opts.dir_mode = 0700;
  (void)platform::WriteFileAtomic(InstallRecordPath(home),
                                  encoding::MarshalIndentJSON(j), opts);
}

// The path is appended after the write has succeeded, so the list names just the copies on disk
// even when a later folder fails. The folder is made first because writeFileAtomically expects it
// to exist.
Status WriteSkill(const std::string& dir, std::string_view content,
                  std::vector<std::string>* written) {
  const std::string folder = platform::Join(dir, kSkillName);
  VN_CHECK_OK(platform::MkdirAll(folder, 0755));
  const std::string file = platform::Join(folder, "SKILL.md");
  VN_CHECK_OK(writeFileAtomically(file, content, 0644));
  written->push_back(file);
  return Ok();
}

}  // namespace

std::string KeptNotice(std::string_view path) {
  return fmt::format(
      "vornwell skill {} was changed since vn installed it; not updating it "
      "(run vn skill install to replace it)",
      path);
}

// Failures come back as user errors: invalid_web_url before any request, skill_fetch_failed for
// transport, status or size, and skill_invalid for the content. On success the content has passed
// the checks, except when not_modified is set; then it is empty and must not be written.
Result<FetchResult> FetchMarkdownConditional(
    const Context& ctx, std::string_view base, std::string_view etag,
    std::chrono::milliseconds timeout) {
  auto url = clibase::WebRouteURL(base, "SKILL.md");
  // Collects three possible failures, building the URL, parsing it and its transport, so that one
  // error below reports them all.
  Status usable = url ? Ok() : Status(std::unexpected(url.error()));
  if (url) {
    auto parsed = httpclient::ParseURL(*url);
    usable = parsed ? CheckTransport(*parsed)
                    : Status(std::unexpected(parsed.error()));
  }
  if (!usable) {
    return Fail(clibase::UserError(
        "invalid_web_url",
        fmt::format("invalid web URL: {}", usable.error().Text()),
        "Pass a valid --web-url or set VN_WEB_URL."));
  }
  httpclient::Client::Options opts;
  opts.timeout = timeout;
  opts.extra_roots_pem = platform::HTTPSExtraRoots();
  // Each hop is checked again, since an https address could otherwise redirect to plain http on
  // another host.
  opts.check_redirect = [](const std::vector<httpclient::URL>& via,
                           const httpclient::URL& target) -> Status {
    if (via.size() >= kMaxRedirects) return Fail("stopped after 10 redirects");
    return CheckTransport(target);
  };
  httpclient::Client client(std::move(opts));
  httpclient::Headers headers = {{"User-Agent", "vornwell-cli"}};
  // A tag that is blank after trimming sends no If-None-Match header, which makes the download
  // unconditional.
  const std::string sent(encoding::TrimSpace(etag));
  if (!sent.empty()) headers.emplace_back("If-None-Match", sent);
  // One byte more than the limit is requested so that the size check below can tell a document of
  // exactly 1048576 bytes, which is accepted, from a longer one.
  auto resp = client.Do(ctx, "GET", *url, kMaxDocument + 1, headers);
  if (!resp) {
    return Fail(clibase::UserError(
        "skill_fetch_failed",
        fmt::format("download {}: {}", *url, resp.error().Text()),
        "Check network connectivity or override the source with --web-url / "
        "VN_WEB_URL."));
  }
  FetchResult out;
  out.source_url = *url;
  out.etag = resp->Header("ETag");
  if (resp->status == 304) {
    // A 304 reply may come without a tag; the one sent is still current then, and returning it
    // keeps callers from losing it.
    if (out.etag.empty()) out.etag = sent;
    out.not_modified = true;
    return out;
  }
  if (resp->status != 200) {
    return Fail(clibase::UserError(
        "skill_fetch_failed",
        fmt::format("download {}: HTTP {}", *url, resp->status),
        "Check that the web server serves /SKILL.md or override with "
        "--web-url / VN_WEB_URL."));
  }
  if (resp->body.size() > kMaxDocument) {
    return Fail(clibase::UserError(
        "skill_fetch_failed",
        fmt::format("{} exceeded {} bytes", *url, kMaxDocument)));
  }
  const std::string& doc = resp->body;
  // Keeps an ordinary web page served with status 200 from being installed as a skill. The opening
  // line must be exactly three dashes and a newline, and the name may stand anywhere in the body.
  if (doc.size() < 4 || !doc.starts_with("---\n") ||
      doc.find("name: vornwell") == std::string::npos) {
    return Fail(clibase::UserError(
        "skill_invalid",
        fmt::format("{} did not return a valid Vornwell SKILL.md document",
                    *url),
        "Verify --web-url / VN_WEB_URL points at the Vornwell web app."));
  }
  // doc refers to this same body, so it must not be read after the move.
  out.content = std::move(resp->body);
  return out;
}

// The target is tried as auto, then as a root name, then as a folder. A root name therefore wins
// over a folder called the same: claude gives .claude/skills under the base, while ./claude gives
// that folder under cwd.
Result<std::vector<std::string>> ResolveTargetDirs(std::string_view home,
                                                   std::string_view cwd,
                                                   std::string_view target,
                                                   bool project) {
  std::string base(project ? cwd : home);
  if (base.empty()) {
    VN_TRY(found, project ? platform::Getwd() : platform::HomeDir());
    base = std::move(found);
  }
  auto root_dir = [&](std::string_view r) {
    return platform::Join(platform::Join(base, "." + std::string(r)), "skills");
  };
  const std::string lower = encoding::ToLowerASCII(target);
  if (lower.empty() || lower == "auto") {
    // A project install does not look for existing roots; it takes .agents alone.
    if (project) return std::vector<std::string>{root_dir("agents")};
    std::vector<std::string> out;
    for (std::string_view r : kRoots) {
      // The test is on the root itself, such as .claude, not on its skills folder, which
      // WriteSkill creates when needed.
      auto info = platform::Stat(platform::Join(base, "." + std::string(r)));
      if (info && info->IsDir()) out.push_back(root_dir(r));
    }
    if (out.empty()) out.push_back(root_dir("agents"));
    return out;
  }
  for (std::string_view r : kRoots) {
    if (lower == r) return std::vector<std::string>{root_dir(r)};
  }
  // Uses the target as typed, not the lower-cased form, because folder names can differ by case.
  // With cwd /w, some/Dir becomes /w/some/Dir, and no skills part is added.
  std::string dir(target);
  if (!dir.starts_with('/')) {
    std::string from(cwd);
    if (from.empty()) {
      VN_TRY(wd, platform::Getwd());
      from = std::move(wd);
    }
    dir = platform::Join(from, dir);
  }
  return std::vector<std::string>{dir};
}

Result<InstallResult> Install(const Context& ctx, std::string_view home,
                              std::string_view cwd, std::string_view target,
                              bool project, std::string_view base) {
  // The download comes before any folder is touched, so a failed fetch leaves the disk as it was.
  VN_TRY(doc, FetchMarkdownConditional(ctx, base, "", kFetchTimeout));
  VN_TRY(dirs,
         ResolveTargetDirs(home, cwd, encoding::TrimSpace(target), project));
  InstallResult out;
  out.skill = std::string(kSkillName);
  out.source_url = doc.source_url;
  const std::string user_home = HomeOr(home);
  for (const std::string& d : dirs) {
    if (Status st = WriteSkill(d, doc.content, &out.installed); !st) {
      // Copies written before the failure stay on disk. Recording them here lets a later refresh
      // recognise and replace them.
      RecordInstalled(user_home, out.installed, doc.content);
      return std::unexpected(st.error());
    }
  }
  RecordInstalled(user_home, out.installed, doc.content);
  // The check state serves the refresh of copies under the home folder, so a project install
  // leaves it alone.
  if (!project) RecordCheckState(user_home, doc.etag);
  return out;
}

// Looks only under the known roots, in their order. Copies installed into a project or a folder
// given by path are not found here, so a refresh does not reach them.
std::vector<std::string> InstalledUserFiles(std::string_view home) {
  std::string h = HomeOr(home);
  std::vector<std::string> out;
  if (h.empty()) return out;
  for (std::string_view r : kRoots) {
    std::string rel = ".";
    rel += r;
    rel += "/skills/";
    rel += kSkillName;
    rel += "/SKILL.md";
    std::string f = platform::Join(h, rel);
    auto info = platform::Stat(f);
    if (info && !info->IsDir()) out.push_back(std::move(f));
  }
  return out;
}

// ok stays false both when no copy is installed and when the fetch fails; in both cases the etag
// handed in is returned unchanged.
RefreshResult RefreshInstalled(std::string_view home, const Context& ctx,
                               std::string_view base, std::string_view etag,
                               std::chrono::milliseconds timeout) {
  RefreshResult out;
  out.etag = std::string(etag);
  const std::string h = HomeOr(home);
  std::vector<std::string> copies = InstalledUserFiles(h);
  if (copies.empty()) return out;
  auto doc = FetchMarkdownConditional(ctx, base, etag, timeout);
  if (!doc) return out;
  out.ok = true;
  out.etag = doc->etag;
  if (doc->not_modified) return out;
  const std::map<std::string, std::string> written = ReadInstallRecord(h);
  for (const std::string& copy : copies) {
    auto current = platform::ReadFile(copy);
    // A copy that already matches is listed neither as rewritten nor as kept, and its record entry
    // is not touched.
    if (current && *current == doc->content) continue;
    // Only a copy whose bytes are still the ones vn wrote is replaced.
    auto rec = written.find(copy);
    if (current && (rec == written.end() ||
                    rec->second != objectid::RawContentHash(*current))) {
      out.kept.push_back(copy);
      continue;
    }
    // A failed write is listed nowhere, and its record entry keeps the old hash, which still
    // describes the bytes on disk.
    if (writeFileAtomically(copy, doc->content, 0644))
      out.rewritten.push_back(copy);
  }
  // Only the rewritten paths get the new hash. Giving it to a kept copy would record bytes that vn
  // did not write there.
  RecordInstalled(h, out.rewritten, doc->content);
  return out;
}

RefreshResult RefreshAndRecord(std::string_view home, const Context& ctx,
                               std::string_view base,
                               std::chrono::milliseconds timeout) {
  // The empty tag forces a full download, so copies are compared with the document even when the
  // server's version has not changed.
  RefreshResult r = RefreshInstalled(home, ctx, base, "", timeout);
  if (r.ok) RecordCheckState(home, r.etag);
  return r;
}

// Reads the old file first because it is written anew as a whole; checked_at and latest belong to
// another check and are carried over.
void RecordCheckState(std::string_view home, std::string_view etag) {
  const std::string h = HomeOr(home);
  if (h.empty()) return;
  const std::string path = platform::Join(StateDir(h), "update-check.json");
  nlohmann::json old;
  if (auto data = platform::ReadFile(path))
    old = encoding::ParseJSONOrDiscarded(*data);
  auto text = [&](const char* key) -> std::string {
    auto it = old.is_object() ? old.find(key) : old.end();
    return it != old.end() && it->is_string() ? it->get<std::string>() : "";
  };
  std::string checked_at = text("checked_at");
  // Without an earlier value the zero time is written, 0001-01-01T00:00:00Z, so the field still
  // holds a valid time that lies far in the past.
  if (checked_at.empty()) checked_at = encoding::FormatRFC3339Nano({});
  std::string stored_etag = text("skill_etag");
  // An empty tag means that none was received, so the stored one stays.
  if (!etag.empty()) stored_etag = std::string(etag);
  encoding::Json j = encoding::Json::object();
  j["checked_at"] = checked_at;
  j["latest"] = text("latest");
  j["skill_checked_at"] = encoding::FormatRFC3339Nano(
      encoding::Time::FromSystem(platform::Now()).UTC());
  if (!stored_etag.empty()) j["skill_etag"] = stored_etag;
  platform::AtomicWriteOptions opts;
  opts.mode = 0600;
  opts.dir_mode = 0700;
  (void)platform::WriteFileAtomic(path, encoding::MarshalIndentJSON(j), opts);
}

Status writeFileAtomically(const std::string& path, std::string_view content,
                           mode_t mode) {
  platform::AtomicWriteOptions opts;
  opts.mode = mode;
  opts.temp_prefix = ".skill-";
  return platform::WriteFileAtomic(path, content, opts);
}

}  // namespace vn::cmd::skill
