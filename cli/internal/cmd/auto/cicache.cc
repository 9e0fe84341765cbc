// The local CI results and their cache, .vn/local-ci-cache.json: the results
// of the last `vn ci` under a fingerprint of the workspace's base commit and
// edits, from which an upload attaches the container results while the
// fingerprint holds.
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "cli/internal/cmd/auto/internal.h"
#include "core/encoding/time.h"
#include "core/objectid/objectid.h"
#include "core/strings/strings.h"
#include "platform/fs.h"

namespace vn::cmd::autocmd {

namespace {

// The stored form of a WorkspaceCheckResult. It has no out_of_slice, since such results are not
// saved. SaveLocalCICache fills it by position, so the order of the fields matters: swapping two
// of the same type would still compile and store values under the wrong keys.
struct CachedResult {
  std::string name, status;
  int32_t exit_code = 0;
  std::string summary, log;
  int64_t setup_ms = 0, run_ms = 0;
  bool cached = false;
  std::string runtime, dockerfile_hash, via_runner;
  bool unrunnable = false;
  static const clibase::FieldTable<CachedResult>& JSONFields() {
    using F = clibase::FieldTable<CachedResult>;
    using O = CachedResult;
    // LoadLocalCICacheWithStatus reads these keys by literal name, so a key renamed here must be
    // renamed there too. Its defaults stand in for the ones left out when empty.
    static const F t{F::Always("name", &O::name),
                     F::Always("status", &O::status),
                     F::Always("exit_code", &O::exit_code),
                     F::OmitEmpty("summary", &O::summary),
                     F::OmitEmpty("log", &O::log),
                     F::OmitEmpty("setup_ms", &O::setup_ms),
                     F::OmitEmpty("run_ms", &O::run_ms),
                     F::OmitEmpty("cached", &O::cached),
                     F::OmitEmpty("runtime", &O::runtime),
                     F::OmitEmpty("dockerfile_hash", &O::dockerfile_hash),
                     F::OmitEmpty("via_runner", &O::via_runner),
                     F::OmitEmpty("unrunnable", &O::unrunnable)};
    return t;
  }
};

std::string CachePath(const std::string& root) {
  return root + "/.vn/local-ci-cache.json";
}

// One edit with its strings trimmed, so stray whitespace around a value does not change the
// fingerprint.
struct NormEdit {
  std::string op, path, old_path, hash;
  uint32_t mode = 0;
};

// The runs without the time each took: what a later run that came out the
// same differs in alone.
Json Untimed(Json runs) {
  // Works on its own copy, so the caller's runs keep their times. Erasing a missing key does
  // nothing, so a run stored without setup_ms, because it was 0, still equals one that took 40 ms.
  for (Json& r : runs) {
    if (!r.is_object()) continue;
    r.erase("setup_ms");
    r.erase("run_ms");
  }
  return runs;
}

// Whether the cache file holds these runs under this fingerprint already,
// apart from when it was saved and how long each run took. A vn ci whose
// checks came out as the last one's leaves the file as it stands rather
// than writing and syncing a new one on every run.
bool HoldsRuns(const std::string& path, std::string_view fingerprint,
               const Json& runs) {
  auto text = platform::ReadFile(path);
  if (!text) return false;
  const Json held = encoding::ParseJSONOrDiscarded<Json>(*text);
  // Every doubt about the file, be it unreadable, malformed, of another version or lacking a key,
  // answers false, which makes the caller write a fresh one.
  if (held.is_discarded() || !held.is_object()) return false;
  auto version = held.find("version");
  auto print = held.find("fingerprint");
  auto stored = held.find("runs");
  if (version == held.end() || !version->is_number_integer() ||
      version->get<int64_t>() != 1 || !held.contains("created_at") ||
      print == held.end() || *print != fingerprint || stored == held.end() ||
      !stored->is_array()) {
    return false;
  }
  return Untimed(*stored) == Untimed(runs);
}

}  // namespace

const clibase::FieldTable<WorkspaceCheckResult>&
WorkspaceCheckResult::JSONFields() {
  using F = clibase::FieldTable<WorkspaceCheckResult>;
  using O = WorkspaceCheckResult;
  // Built once, on the first call, and shared by all later ones, so the returned reference stays
  // valid.
  static const F t{F::Always("name", &O::name),
                   F::Always("status", &O::status),
                   F::Always("exit_code", &O::exit_code),
                   F::OmitEmpty("summary", &O::summary),
                   F::OmitEmpty("log", &O::log),
                   F::OmitEmpty("setup_ms", &O::setup_ms),
                   F::OmitEmpty("run_ms", &O::run_ms),
                   F::OmitEmpty("cached", &O::cached),
                   F::OmitEmpty("runtime", &O::runtime),
                   F::OmitEmpty("dockerfile_hash", &O::dockerfile_hash),
                   F::OmitEmpty("via_runner", &O::via_runner),
                   F::OmitEmpty("out_of_slice", &O::out_of_slice),
                   F::OmitEmpty("unrunnable", &O::unrunnable)};
  return t;
}

// The commit recorded in the workspace state wins; the fallback serves when the file cannot be
// read or its commit is blank. Both are trimmed.
std::string ReadWorkspaceBaseCommit(const std::string& root,
                                    std::string_view fallback) {
  workspace::State st;
  if (workspace::ReadJSONFile(root + "/.vn/state.json", &st)) {
    std::string b = strings::Trim(st.base_commit_id);
    if (!b.empty()) return b;
  }
  return strings::Trim(fallback);
}

// A hash over the base commit and the edits, each reduced to its op, paths, content hash and mode.
// File contents count only through content_hash.
std::string WorkspaceEditsFingerprint(std::string_view base,
                                      const std::vector<v1::FileEdit>& edits) {
  std::vector<NormEdit> norm;
  for (const auto& e : edits) {
    norm.push_back({strings::Trim(e.op()), strings::Trim(e.path()),
                    strings::Trim(e.old_path()),
                    strings::Trim(e.content_hash()), e.mode()});
  }
  // Sorted so that the same edits listed in another order give the same fingerprint.
  std::sort(norm.begin(), norm.end(), [](const NormEdit& a, const NormEdit& b) {
    return std::tie(a.path, a.op, a.old_path) <
           std::tie(b.path, b.op, b.old_path);
  });
  // This prefix and the layout below are part of the hash: changing either changes every
  // fingerprint, and caches saved earlier no longer match.
  std::string data = "vornwell-local-ci-v1\nbase:" + strings::Trim(base) + "\n";
  for (const auto& e : norm) {
    data += e.op;
    // The NUL ends each field, so that "ab" then "c" cannot hash like "a" then "bc".
    data += '\0';
    data += e.path;
    data += '\0';
    data += e.old_path;
    data += '\0';
    data += e.hash;
    data += '\0';
    // The mode is written in octal, 0644 as "644", and the newline closes the edit.
    data += fmt::format("{:o}\n", e.mode);
  }
  // The project's own SHA-256: OpenSSL's one-shot digest sets up its
  // providers and reads its configuration file on first use, which cost
  // more than the rest of a cached vn ci.
  return objectid::RawContentHash(data);
}

// Replaces the saved results with those of this run. A blank root or fingerprint saves nothing and
// still returns Ok.
Status SaveLocalCICache(const std::string& root, std::string_view fingerprint,
                        const std::vector<WorkspaceCheckResult>& results) {
  if (strings::Trim(root).empty() || strings::Trim(fingerprint).empty())
    return Ok();
  Json runs = Json::array();
  for (const auto& r : results) {
    // Neither kind ran here, so there is no result to keep.
    if (r.status == "skipped" || r.out_of_slice) continue;
    runs.push_back(CachedResult{r.name, r.status, r.exit_code,
                                OneLineSummary(r.summary), r.log, r.setup_ms,
                                r.run_ms, r.cached, strings::Trim(r.runtime),
                                r.dockerfile_hash, r.via_runner, r.unrunnable});
  }
  const std::string path = CachePath(root);
  std::error_code ec;
  // With nothing to keep, the old file goes too, so an earlier run's results do not linger. The
  // error code is ignored, as a file that was never there is no failure.
  if (runs.empty()) {
    std::filesystem::remove(path, ec);
    return Ok();
  }
  // Compared after the runs took their stored form, with one-line summaries and trimmed runtimes,
  // so like is compared with like. On a match the file keeps its earlier created_at and times.
  if (HoldsRuns(path, fingerprint, runs)) return Ok();
  std::filesystem::create_directories(root + "/.vn", ec);
  if (ec) return Fail(fmt::format("create {}/.vn: {}", root, ec.message()));
  Json file = Json::object();
  file["version"] = 1;
  file["fingerprint"] = std::string(fingerprint);
  file["created_at"] = encoding::FormatRFC3339(
      encoding::Time::FromSystem(std::chrono::system_clock::now()).UTC());
  file["runs"] = std::move(runs);
  // Written beside the file and renamed over it.
  platform::AtomicWriteOptions o;
  // Readable by the owner only; the file holds the checks' logs in full.
  o.mode = 0600;
  return platform::WriteFileAtomic(path, encoding::MarshalJSON(file), o);
}

// Returns the container results to attach and, when there are none, a reason for the user. Both
// are empty when there is nothing to explain: a blank argument, a file that does not open, or no
// stored runs.
std::pair<std::vector<v1::BundledCheckRun>, std::string>
LoadLocalCICacheWithStatus(const std::string& root,
                           std::string_view fingerprint) {
  if (strings::Trim(root).empty() || strings::Trim(fingerprint).empty())
    return {};
  std::ifstream in(CachePath(root), std::ios::binary);
  if (!in) return {};
  std::string text((std::istreambuf_iterator<char>(in)),
                   std::istreambuf_iterator<char>());
  auto j = encoding::ParseJSONOrDiscarded<Json>(text);
  if (j.is_discarded() || !j.is_object() || !j.contains("version") ||
      !j["version"].is_number_integer() || j["version"].get<int64_t>() != 1)
    return {{}, "cache file could not be read"};
  // Tested before the fingerprint, so a cache without runs is not reported as outdated.
  if (!j.contains("runs") || !j["runs"].is_array() || j["runs"].empty())
    return {};
  if (j.value("fingerprint", "") != fingerprint)
    return {{}, "workspace edits changed since last vn ci"};
  std::vector<v1::BundledCheckRun> out;
  for (const auto& r : j["runs"]) {
    // Status is not looked at here, so a container check that failed is attached as well. Only
    // runs marked unrunnable, or whose runtime is not "container" after trimming and lowercasing,
    // are passed over.
    if (!r.is_object() || r.value("unrunnable", false)) continue;
    if (strings::TrimLower(r.value("runtime", "")) != "container") continue;
    v1::BundledCheckRun b;
    b.set_name(r.value("name", ""));
    b.set_status(r.value("status", ""));
    b.set_exit_code(r.value("exit_code", 0));
    b.set_summary(r.value("summary", ""));
    b.set_log(r.value("log", ""));
    b.set_runtime("container");
    b.set_dockerfile_hash(r.value("dockerfile_hash", ""));
    out.push_back(std::move(b));
  }
  // The file was good and current, but the filter above left nothing, which gets a reason of its
  // own.
  if (out.empty()) return {{}, std::string(kNoContainerResults)};
  return {out, ""};
}

}  // namespace vn::cmd::autocmd
