/*
 * Turns the text of a hooks file into checked Hook records and picks the ones that apply to an
 * event. Parse decodes the YAML into RawFile and RawHook, which hold the values as written, then
 * hands each entry to ParseHook, which trims, validates and fills in defaults; the first bad entry
 * ends the parse with an error. The set of names lives in Parse and is shared by the ParseHook
 * calls, so duplicates are found across the file. File::Match works on the finished records and
 * relies on the canonical event names and relative globs that ParseHook produces.
 */
#include "contracts/hooks/hooks.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <set>

#include "contracts/vornwellcfg/open.h"
#include "contracts/vornwellcfg/text.h"
#include "core/glob/glob.h"
#include "core/strings/strings.h"
#include "core/yaml/decode.h"

namespace vn::hooks {
namespace {

using encoding::Quote;
using vornwellcfg::ReplaceAll;

// Used when a hook gives no timeout. The maximum below is inclusive: 15m passes, 15m500ms does
// not.
constexpr auto kDefaultTimeout = std::chrono::seconds(60);
constexpr auto kMaxTimeout = std::chrono::minutes(15);

// Compiled on first use and shared by later calls. A name has 1 to 64 characters: a letter or
// digit, then up to 63 more that may also be dot, underscore or hyphen.
const RE2& NameRE() {
  static const RE2 re("^[A-Za-z0-9][A-Za-z0-9._-]{0,63}$");
  return re;
}

struct RawHook {
  std::string name;
  std::vector<std::string> events;
  std::vector<std::string> paths;
  std::string run;
  std::string working_dir;
  std::string timeout;
  bool autofix = false;
  static const yaml::Record<RawHook>& YamlRecord() {
    static const yaml::Record<RawHook> r{
        "hooks.rawHook",
        {yaml::F("name", &RawHook::name), yaml::F("events", &RawHook::events),
         yaml::F("paths", &RawHook::paths), yaml::F("run", &RawHook::run),
         yaml::F("working_dir", &RawHook::working_dir),
         yaml::F("timeout", &RawHook::timeout),
         yaml::F("autofix", &RawHook::autofix)}};
    return r;
  }
};

struct RawFile {
  int version = 0;
  std::vector<RawHook> hooks;
  // The record's name string shows up in decode errors, as in "field hook not found in type
  // hooks.rawFile", so changing it changes user-visible text.
  static const yaml::Record<RawFile>& YamlRecord() {
    static const yaml::Record<RawFile> r{"hooks.rawFile",
                                         {yaml::F("version", &RawFile::version),
                                          yaml::F("hooks", &RawFile::hooks)}};
    return r;
  }
};

// n is the one-based position in the file. It identifies the hook in messages until the name has
// been accepted; after that the quoted name does.
Result<Hook> ParseHook(int n, const RawHook& raw,
                       std::set<std::string>& names) {
  Hook h;
  h.name = strings::Trim(raw.name);
  if (!RE2::FullMatch(h.name, NameRE())) {
    return Fail(fmt::format(
        "hook {}: name {} must match ^[A-Za-z0-9][A-Za-z0-9._-]{{0,63}}$", n,
        Quote(raw.name)));
  }
  // The trimmed name is what gets inserted, so "lint" and " lint" collide.
  if (!names.insert(h.name).second)
    return Fail(
        fmt::format("hook {}: duplicate hook name {}", n, Quote(h.name)));
  std::string qn = Quote(h.name);
  h.run = strings::Trim(raw.run);
  if (h.run.empty()) return Fail(fmt::format("hook {}: run is required", qn));
  if (h.run.find('\0') != std::string::npos)
    return Fail(fmt::format("hook {}: run contains NUL byte", qn));
  // A hook runs for commit-msg only when it names that event; leaving events out selects the two
  // changeset events.
  if (raw.events.empty()) {
    h.events = {std::string(kPreCreate), std::string(kPreModify)};
  }
  for (const std::string& e : raw.events) {
    auto ev = ParseEvent(e);
    if (!ev) {
      return Fail(
          fmt::format("hook {}: unknown event {} (expected pre-create, "
                      "pre-modify, or commit-msg)",
                      qn, Quote(e)));
    }
    // Keeps the first mention of an event and its order: [Pre-Modify, pre-modify, commit-msg]
    // becomes pre-modify, commit-msg.
    if (std::find(h.events.begin(), h.events.end(), *ev) == h.events.end())
      h.events.push_back(*ev);
  }
  for (const std::string& p : raw.paths) {
    std::string g = strings::Trim(p);
    // Match compares globs with folder-relative paths, so a glob with a leading slash is refused
    // here instead of silently matching nothing later.
    if (g.empty() || !glob::ValidPattern(g) || g.starts_with("/")) {
      return Fail(fmt::format(
          "hook {}: invalid path glob {} (use relative globs such as **/*.go)",
          qn, Quote(g)));
    }
    h.paths.push_back(g);
  }
  std::string wd = strings::Trim(raw.working_dir);
  if (!wd.empty()) {
    // Backslashes are turned round and the path cleaned before the test, so a/../.. is seen as
    // ".." and refused, while ./tools passes as "tools".
    std::string c = paths::Clean(ReplaceAll(wd, "\\", "/"));
    if (c.starts_with("/") || c == ".." || c.starts_with("../")) {
      return Fail(fmt::format(
          "hook {}: working_dir {} must be a relative path inside the folder",
          qn, Quote(raw.working_dir)));
    }
    h.working_dir = c == "." ? "" : c;
  }
  std::string t = strings::Trim(raw.timeout);
  h.timeout = kDefaultTimeout;
  if (!t.empty()) {
    auto d = encoding::ParseDuration(t);
    // Refuses zero and negative values along with unparsable text; the count is in nanoseconds, so
    // 1ns is the least accepted.
    if (!d || d->count() < 1) {
      return Fail(
          fmt::format("hook {}: invalid timeout {} (use a positive duration "
                      "such as 30s or 2m)",
                      qn, Quote(raw.timeout)));
    }
    if (*d > kMaxTimeout) {
      return Fail(fmt::format("hook {}: timeout {} exceeds maximum {}", qn,
                              encoding::FormatDuration(*d),
                              encoding::FormatDuration(kMaxTimeout)));
    }
    h.timeout = *d;
  }
  h.autofix = raw.autofix;
  return h;
}

// The path's form relative to dir, or nullopt when it is not inside. The
// path is taken as it stands: a backslash or a blank is a byte of a name.
std::optional<std::string> Inside(std::string_view dir, std::string_view path) {
  std::string p(path);
  if (p.empty()) return std::nullopt;
  if (dir.empty()) return p.starts_with("/") ? p.substr(1) : p;
  std::string prefix = std::string(dir) + "/";
  // The prefix ends in a slash, so acme/application/x is not inside acme/app. Equal sizes mean the
  // path is only the folder plus a slash, with no name left to match.
  if (!p.starts_with(prefix) || p.size() == prefix.size()) return std::nullopt;
  return p.substr(prefix.size());
}

}  // namespace

std::optional<Event> ParseEvent(std::string_view text) {
  std::string e = strings::TrimLower(text);
  if (e == kPreCreate || e == kPreModify || e == kCommitMsg) return e;
  return std::nullopt;
}

Result<File> Parse(std::string_view folder, std::string_view bytes) {
  const std::string name =
      vornwellcfg::ConfigFileName(folder, ".vornwell/hooks.yaml");
  RawFile raw;
  VN_CHECK_OK(vornwellcfg::OpenConfigFile(name, bytes, raw));
  File file;
  file.dir = vornwellcfg::FolderOf(folder);
  std::set<std::string> names;
  for (size_t i = 0; i < raw.hooks.size(); i++) {
    VN_TRY(h, ParseHook(static_cast<int>(i + 1), raw.hooks[i], names));
    file.hooks.push_back(std::move(h));
  }
  return file;
}

// Paths outside the folder are dropped first. A hook with globs then needs at least one matching
// path; a hook without globs takes all the kept ones.
std::vector<MatchedHook> File::Match(
    std::string_view event, const std::vector<std::string>& paths) const {
  std::vector<std::pair<std::string, std::string>>
      kept;  // caller's text, relative form
  for (const std::string& p : paths) {
    if (auto rel = Inside(dir, p)) kept.emplace_back(p, *rel);
  }
  std::vector<MatchedHook> out;
  for (const Hook& h : hooks) {
    if (std::find(h.events.begin(), h.events.end(), event) == h.events.end())
      continue;
    MatchedHook m{dir, h, {}};
    bool applies = false;
    if (!h.paths.empty()) {
      for (const auto& [text, rel] : kept) {
        for (const std::string& g : h.paths) {
          auto hit = glob::Match(g, rel);
          if (hit && *hit) {
            m.matched_paths.push_back(text);
            // One matching glob is enough; stopping here keeps a path from being listed once per
            // glob.
            break;
          }
        }
      }
      applies = !m.matched_paths.empty();
    } else {
      for (const auto& kp : kept) m.matched_paths.push_back(kp.first);
      // A commit message can be checked with no paths at all, so a hook without globs still
      // applies then. If paths were given but all lie outside the folder, it does not.
      applies = !kept.empty() || (event == kCommitMsg && paths.empty());
    }
    if (applies) out.push_back(std::move(m));
  }
  return out;
}

}  // namespace vn::hooks
