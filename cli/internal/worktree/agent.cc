/*
 * Finds the agent.yaml that governs a folder, parses it and carries its rules into the coding
 * agents' own files under the target folder. RunAgentSetup drives the run: it resolves the path,
 * picks the harnesses, then projects the Claude settings, the skill links and, if asked, the
 * conversation hooks, collecting one report that can be printed as text or JSON. The JSON
 * projections share LoadObject and WriteProjected, so they read the whole file, change it in
 * memory and write it back. A dry run goes through the same decisions but skips the writes. The
 * first error ends the run, and files or links written before it stay in place.
 */
#include "cli/internal/worktree/agent.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

#include "cli/clibase/error.h"
#include "cli/internal/workspace/metadata.h"
#include "cli/internal/worktree/guides.h"
#include "core/encoding/quote.h"
#include "core/encoding/utf8.h"
#include "core/strings/strings.h"
#include "platform/fs.h"

namespace vn::worktree {

namespace fs = std::filesystem;
using encoding::Json;

namespace {

// Start of the installed hook commands, and also the text MergeHookFile searches for to recognise
// an earlier installation. If it changes, entries with the former text are no longer recognised
// and a second hook is added beside them.
constexpr std::string_view kAgentHook = "vn workspace agent-hook";

std::string Joined(const std::vector<std::string>& v) {
  return strings::Join(v, ", ");
}

// Reads a settings file as a JSON object: a missing file is empty and new, a
// blank one empty and existing.
struct Loaded {
  // Starts as an object rather than null, so callers can look up and assign keys without checking
  // for a missing or blank file.
  Json obj = Json::object();
  bool existed = false;
};
// The hint goes into the syntax error, so that each caller can name its own remedy. Read errors
// other than a missing file are passed on unchanged.
Result<Loaded> LoadObject(const std::string& path, std::string_view hint) {
  Loaded out;
  auto data = platform::ReadFile(path);
  if (!data) {
    if (platform::IsNotExist(data.error())) return out;
    return Fail(data.error());
  }
  out.existed = true;
  if (encoding::TrimSpace(*data).empty()) return out;
  auto parsed = encoding::ParseJSON(*data);
  // A top-level null is accepted and leaves the object empty; arrays, strings and numbers are
  // refused, since merging into them would discard the user's content.
  if (!parsed || !(parsed->is_object() || parsed->is_null())) {
    const std::string cause =
        parsed ? std::string("the top level is not an object")
               : parsed.error().Text();
    return Fail(
        clibase::UserError("invalid_settings_json",
                 fmt::format("existing {} is not valid JSON: {}", path, cause),
                 std::string(hint)));
  }
  if (parsed->is_object()) out.obj = std::move(*parsed);
  return out;
}

// Two-space indentation, keys sorted, <, > and & escaped, a final newline;
// integers stay exact. Replaced atomically.
Status WriteProjected(const std::string& path, const Json& obj) {
  encoding::JsonOptions o;
  o.sort_keys = true;
  // The agent's folder, such as .claude, may not exist yet on a first run.
  VN_CHECK_OK(platform::MkdirAll(platform::Dir(path), 0755));
  return workspace::WriteAtomicFile(path, encoding::EncodeJSON(obj, o), 0644);
}

// Words the report from two facts: (true, false) gives "updated", (false, true) gives
// "would_create". Callers handle "unchanged" themselves before coming here.
std::string Action(bool existed, bool dry_run) {
  if (dry_run) return existed ? "would_update" : "would_create";
  return existed ? "updated" : "created";
}

}  // namespace

// Works on the path text alone after making both sides absolute, so symlinks are not resolved and
// the path need not exist. With base /w/a, /w/a/b/c gives "b/c", /w/a gives "." and /w/x gives
// "/w/x".
std::string DisplayRelPath(const std::string& base, const std::string& path) {
  const fs::path clean = fs::path(path).lexically_normal();
  std::error_code ec;
  fs::path abs_base = fs::absolute(base, ec);
  fs::path abs = fs::absolute(clean, ec).lexically_normal();
  fs::path rel = abs.lexically_relative(abs_base.lexically_normal());
  const std::string r = rel.generic_string();
  // Testing for "../" with its slash keeps a child whose name merely begins with two dots, such as
  // "..cache", relative.
  if (r.empty() || r == ".." || r.starts_with("../"))
    return abs.generic_string();
  return r;
}

// Lets a flag be repeated, comma-separated or both: {"claude, codex,", "pi"} gives claude, codex,
// pi. Blank pieces are dropped; order and duplicates are kept.
std::vector<std::string> FlattenHarnessFlags(
    const std::vector<std::string>& values) {
  std::vector<std::string> out;
  for (const auto& v : values) {
    size_t start = 0;
    // The last piece has no comma, so its end is taken as v.size() and start then becomes v.size()
    // + 1, which ends the loop. For "a,", start goes 0, 2, 3, and the empty piece at 2 is dropped.
    while (start <= v.size()) {
      size_t comma = v.find(',', start);
      if (comma == std::string::npos) comma = v.size();
      std::string piece(encoding::TrimSpace(
          std::string_view(v).substr(start, comma - start)));
      if (!piece.empty()) out.push_back(std::move(piece));
      start = comma + 1;
    }
  }
  return out;
}

namespace {

// The folder that owns a config file: /w/app/.vornwell/agent.yaml gives /w/app, and a file kept
// elsewhere, such as /w/app/custom.yaml, gives its own folder, also /w/app.
std::string TargetOf(const std::string& file) {
  fs::path dir = fs::path(file).parent_path();
  if (dir.filename() == ".vornwell") dir = dir.parent_path();
  return dir.string();
}

// Follows symlinks, so a link to a file counts and a dangling one does not. A status error also
// gives false, which makes the config search move on to its next candidate.
bool IsFile(const std::string& p) {
  std::error_code ec;
  auto st = fs::status(p, ec);
  return !ec && fs::exists(st) && !fs::is_directory(st);
}

}  // namespace

// An explicit option is final: if it can't be found, the call fails instead of falling back to the
// search. Without one, the order is the current directory, the workspace's included paths, then
// the workspace root, and the first file found wins.
Result<std::pair<std::string, std::string>> ResolveAgentConfigPath(
    const std::string& option, const Host& host) {
  const std::string cwd = HostCwd(host);
  if (!encoding::TrimSpace(option).empty()) {
    fs::path p = option;
    if (p.is_relative()) p = fs::path(cwd) / p;
    // Normalising keeps a trailing slash, as in "app/". It is stripped so that the parent folder
    // taken later is the real parent; a lone "/" is left alone.
    std::string path = p.lexically_normal().string();
    while (path.size() > 1 && path.ends_with('/')) path.pop_back();
    auto info = platform::Stat(path);
    if (!info) {
      return Fail(clibase::UserError(
          "file_not_found",
          fmt::format("cannot read {}: {}", option, info.error().Text()),
          "Pass a valid .vornwell/agent.yaml path."));
    }
    // A folder stands for the config inside it: "app" becomes app/.vornwell/agent.yaml, with app
    // as the target.
    if (info->IsDir()) {
      const std::string inner = path + "/.vornwell/agent.yaml";
      if (!platform::Stat(inner)) {
        return Fail(
            clibase::UserError("file_not_found",
                     fmt::format("no .vornwell/agent.yaml under {}", option),
                     "Create .vornwell/agent.yaml first."));
      }
      path = inner;
    }
    return std::pair{path, TargetOf(path)};
  }
  const std::string here = cwd + "/.vornwell/agent.yaml";
  if (IsFile(here)) return std::pair{here, cwd};
  if (auto root = HostWorkspaceRoot(host)) {
    if (auto cfg = HostReadWorkspaceConfig(host)) {
      // Included paths are tried in their configured order, so when several hold an agent.yaml the
      // earliest entry decides.
      for (const auto& inc : cfg->included_paths) {
        // Joining a path that starts with "/" would replace the root instead of extending it, so
        // "/services/api" is first reduced to "services/api".
        std::string rel = inc;
        while (rel.starts_with('/')) rel.erase(0, 1);
        const std::string candidate =
            (fs::path(*root) / rel / ".vornwell" / "agent.yaml")
                .lexically_normal()
                .string();
        if (IsFile(candidate)) return std::pair{candidate, TargetOf(candidate)};
      }
    }
    const std::string at_root = *root + "/.vornwell/agent.yaml";
    if (IsFile(at_root)) return std::pair{at_root, *root};
  }
  return Fail(clibase::UserError(
      "no_agent_config",
      "no .vornwell/agent.yaml found in the current directory or workspace",
      "Create .vornwell/agent.yaml or pass --config <path>."));
}

// Adds a read-deny rule for each ignore pattern and the project MCP switch, leaving the other keys
// as loaded. The checks on existing fields come before the write, so a malformed "permissions"
// leaves the file as it was.
Result<ClaudeSettingsResult> ProjectClaudeSettings(const std::string& path,
                                                   const agentconfig::File& cfg,
                                                   bool dry_run) {
  VN_TRY(loaded,
         LoadObject(path,
                    "Fix the JSON syntax in .claude/settings.json before "
                    "running vn workspace agent-setup."));
  Json& obj = loaded.obj;
  ClaudeSettingsResult out;
  if (!cfg.ignore.empty()) {
    Json perms = Json::object();
    // A null "permissions" is treated like a missing one; any other non-object is an error,
    // because overwriting it would lose what the user wrote.
    if (obj.contains("permissions") && !obj["permissions"].is_null()) {
      if (!obj["permissions"].is_object()) {
        return Fail(clibase::UserError(
            "invalid_settings_json",
            fmt::format("existing {} has non-object \"permissions\" field",
                        path),
            "Fix \"permissions\" in .claude/settings.json to be a JSON "
            "object."));
      }
      perms = obj["permissions"];
    }
    Json deny = Json::array();
    if (perms.contains("deny") && !perms["deny"].is_null()) {
      if (!perms["deny"].is_array()) {
        return Fail(clibase::UserError(
            "invalid_settings_json",
            fmt::format("existing {} has non-array \"permissions.deny\" field",
                        path),
            "Fix \"permissions.deny\" in .claude/settings.json to be a JSON "
            "array."));
      }
      deny = perms["deny"];
    }
    // Holds just the string entries, for comparison. Entries of other types remain in deny and are
    // written back with it.
    std::vector<std::string> known;
    for (const auto& d : deny) {
      if (d.is_string()) known.push_back(d.get<std::string>());
    }
    for (const auto& g : cfg.ignore) {
      const std::string rule = "Read(" + g + ")";
      if (std::find(known.begin(), known.end(), rule) != known.end()) continue;
      // Recording the new rule here keeps a pattern listed twice in the config from being added
      // twice.
      known.push_back(rule);
      deny.push_back(rule);
      out.added.push_back(rule);
    }
    // perms and deny are copies, so they must be stored back. With nothing added this is skipped,
    // and no empty "permissions" object appears.
    if (!out.added.empty()) {
      perms["deny"] = deny;
      obj["permissions"] = perms;
    }
  }
  bool changed = !out.added.empty();
  // Set only when the key is absent, so a user's explicit false survives. Disabling MCP in the
  // config later does not remove the key.
  if (cfg.mcp && cfg.mcp->enabled &&
      !obj.contains("enableAllProjectMcpServers")) {
    obj["enableAllProjectMcpServers"] = true;
    changed = true;
  }
  // A missing file does not stop here even with nothing to add: it is created holding an empty
  // object and reported as "created".
  if (loaded.existed && !changed) {
    out.action = "unchanged";
    return out;
  }
  out.action = Action(loaded.existed, dry_run);
  if (!dry_run) VN_CHECK_OK(WriteProjected(path, obj));
  return out;
}

// ---- Skills ----

namespace {

// One configured skill after its path has been checked: the name becomes the folder under each
// agent's skill directory, and the source is the file the link leads to.
struct Skill {
  std::string name;
  std::string source;  // the SKILL.md
};

// Accepts either a skill folder or a file, and fails rather than skipping an entry it can't
// resolve, so a wrong entry in the config is noticed.
Result<Skill> ResolveSkill(const std::string& target,
                           const std::string& entry) {
  std::string e(encoding::TrimSpace(entry));
  // Backslashes are turned before normalising, so that ".." parts written in that style are folded
  // too and the join below checks the final path.
  std::replace(e.begin(), e.end(), '\\', '/');
  e = fs::path(e).lexically_normal().generic_string();
  while (e.size() > 1 && e.ends_with('/')) e.pop_back();
  auto [joined, ok] = SafeJoinUnder(target, e);
  if (!ok) {
    return Fail(clibase::UserError("invalid_config",
                         fmt::format("skill path {} escapes target directory",
                                     encoding::Quote(entry)),
                         "Use a relative skill path inside the folder."));
  }
  std::error_code ec;
  auto st = fs::status(joined, ec);
  if (ec || !fs::exists(st)) {
    return Fail(clibase::UserError("skill_not_found",
                         fmt::format("configured skill {} not found at {}",
                                     encoding::Quote(entry), joined),
                         "Check skills entries in .vornwell/agent.yaml."));
  }
  Skill s;
  if (fs::is_directory(st)) {
    const std::string md = joined + "/SKILL.md";
    if (!IsFile(md)) {
      return Fail(clibase::UserError(
          "skill_not_found",
          fmt::format("skill directory {} does not contain SKILL.md",
                      encoding::Quote(entry)),
          "Point skills entries to a SKILL.md file or a directory containing "
          "SKILL.md."));
    }
    // A folder lends its own name: skills/review gives "review".
    s.name = fs::path(joined).filename().string();
    s.source = md;
  } else {
    s.source = joined;
    fs::path dir = fs::path(joined).parent_path();
    // A file normally takes its parent's name, so skills/review/SKILL.md gives "review". A file
    // directly in the target has no skill folder to name it, so its stem is used: review.md gives
    // "review", not the target folder's name.
    if (dir.lexically_normal() == fs::path(target).lexically_normal() ||
        dir.filename().empty()) {
      s.name = fs::path(joined).stem().string();
    } else {
      s.name = dir.filename().string();
    }
  }
  // The name is used as one path component of the link, so an empty name, a dot name or one with a
  // separator would place the link in a different folder.
  if (s.name.empty() || s.name == "." || s.name == ".." ||
      s.name.find_first_of("/\\") != std::string::npos) {
    return Fail(clibase::UserError("invalid_config",
                         fmt::format("cannot derive valid skill name from {}",
                                     encoding::Quote(entry)),
                         "Place skills under <dir>/<skill-name>/SKILL.md."));
  }
  return s;
}

}  // namespace

// Makes one record per skill, harness and skill directory of that harness, in that order. Skills
// are resolved one at a time, so a bad later entry fails the call after links for earlier ones may
// have been made.
Result<std::vector<SkillProjectionOutput>> ProjectHarnessSkills(
    const std::string& cwd, const std::string& target,
    const std::vector<std::string>& skills, bool dry_run,
    const std::vector<std::string>& harnesses) {
  std::vector<SkillProjectionOutput> out;
  for (const auto& entry : skills) {
    VN_TRY(skill, ResolveSkill(target, entry));
    for (const auto& h : harnesses) {
      for (const auto& dir : agentconfig::HarnessSkillDirs(h)) {
        const std::string link =
            (fs::path(target) / dir / skill.name / "SKILL.md")
                .lexically_normal()
                .string();
        SkillProjectionOutput rec{h, skill.name,
                                  DisplayRelPath(cwd, skill.source),
                                  DisplayRelPath(cwd, link), ""};
        // The skill already lives at the place the link would take, so linking would make it point
        // to itself; it is only reported.
        if (link == fs::path(skill.source).lexically_normal().string()) {
          rec.action = "canonical";
          out.push_back(std::move(rec));
          continue;
        }
        // The link text is relative to the link's own folder, so it still holds if the whole
        // target is moved. From /w/.claude/skills/review to /w/skills/review/SKILL.md it is
        // "../../../skills/review/SKILL.md".
        const std::string text =
            fs::path(skill.source)
                .lexically_relative(fs::path(link).parent_path())
                .string();
        // Lstat looks at the link itself. A dangling link is therefore seen as an existing symlink
        // and can be replaced, where following it would report nothing there.
        auto info = platform::Lstat(link);
        if (!info) {
          if (!platform::IsNotExist(info.error())) return Fail(info.error());
          if (dry_run) {
            rec.action = "would_link";
          } else {
            VN_CHECK_OK(platform::MkdirAll(platform::Dir(link), 0755));
            VN_CHECK_OK(platform::Symlink(text, link));
            rec.action = "linked";
          }
        } else if (!info->IsSymlink()) {
          rec.action = "skipped_existing";
        } else {
          VN_TRY(current, platform::Readlink(link));
          // Compares the stored link text, not the file it reaches, so an absolute link to the
          // same skill is still replaced by the relative one.
          if (current == text) {
            rec.action = "unchanged";
          } else if (dry_run) {
            rec.action = "would_relink";
          } else {
            // Creating a symlink fails on an existing name, so the former link has to go first.
            VN_CHECK_OK(platform::Remove(link));
            VN_CHECK_OK(platform::Symlink(text, link));
            rec.action = "relinked";
          }
        }
        out.push_back(std::move(rec));
      }
    }
  }
  return out;
}

// ---- Conversation hooks ----

namespace {

// For example, ("codex", "stop") gives the command "vn workspace agent-hook codex stop" with a
// timeout of 5.
Json CommandHook(const std::string& agent, const std::string& what) {
  return Json{{"type", "command"},
              {"command", std::string(kAgentHook) + " " + agent + " " + what},
              {"timeout", 5}};
}
// Wraps one command in the nested form used for claude and codex. The matcher key is left out when
// empty instead of being written as an empty string.
Json Group(const std::string& agent, const std::string& what,
           const std::string& matcher = "") {
  Json g = Json::object();
  if (!matcher.empty()) g["matcher"] = matcher;
  g["hooks"] = Json::array({CommandHook(agent, what)});
  return g;
}

// Describes one settings file to merge into: its path relative to the target, and the events with
// the entry to append for each.
struct HookFile {
  std::string harness;
  std::string rel;
  bool cursor = false;
  std::vector<std::pair<std::string, Json>> events;
};

// Appends the missing hooks event by event and keeps the entries already in each list. Returns the
// action word for the report, and writes nothing when no event needed a hook.
Result<std::string> MergeHookFile(const std::string& path, const HookFile& f,
                                  bool dry_run) {
  VN_TRY(loaded, LoadObject(path,
                            "Fix the JSON syntax before projecting "
                            "conversation hooks."));
  Json& obj = loaded.obj;
  bool changed = false;
  if (f.cursor && !obj.contains("version")) {
    obj["version"] = 1;
    changed = true;
  }
  Json hooks = Json::object();
  if (obj.contains("hooks") && !obj["hooks"].is_null()) {
    if (!obj["hooks"].is_object()) {
      return Fail(clibase::UserError(
          "invalid_settings_json",
          fmt::format("existing {} has non-object \"hooks\" field", path),
          "Fix \"hooks\" to be a JSON object."));
    }
    hooks = obj["hooks"];
  }
  bool events_changed = false;
  for (const auto& [event, entry] : f.events) {
    Json list = hooks.contains(event) && hooks[event].is_array()
                    ? hooks[event]
                    : Json::array();
    // Searching the serialised list finds the command at any nesting depth, so one test serves
    // both the grouped and the flat form. A match with different arguments also counts, so an
    // installed hook is left as it is, not refreshed.
    if (encoding::MarshalJSON(list, false).find(kAgentHook) !=
        std::string::npos) {
      continue;
    }
    list.push_back(entry);
    hooks[event] = list;
    events_changed = true;
  }
  if (!events_changed) return std::string("unchanged");
  obj["hooks"] = hooks;
  (void)changed;
  if (!dry_run) VN_CHECK_OK(WriteProjected(path, obj));
  return Action(loaded.existed, dry_run);
}

bool Has(const std::vector<std::string>& v, std::string_view s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

}  // namespace

// Knows hook files for claude, codex and cursor; the other harnesses add no record. The files are
// merged one after another, so an error in a later one leaves earlier ones written.
Result<std::vector<HookProjectionOutput>> ProjectConversationHooks(
    const std::string& cwd, const std::string& target,
    const std::vector<std::string>& harnesses, bool dry_run) {
  std::vector<HookFile> files;
  // This is the same settings.json that ProjectClaudeSettings writes. The matcher limits the
  // PostToolUse hook to the file-editing tools named in it; the other events carry none.
  if (Has(harnesses, "claude")) {
    files.push_back(
        {"claude",
         ".claude/settings.json",
         false,
         {{"SessionStart", Group("claude", "session-start")},
          {"UserPromptSubmit", Group("claude", "prompt")},
          {"PostToolUse",
           Group("claude", "edit", "Edit|Write|MultiEdit|NotebookEdit")},
          {"Stop", Group("claude", "stop")}}});
  }
  // No edit event is registered for codex, unlike the other two.
  if (Has(harnesses, "codex")) {
    files.push_back({"codex",
                     ".codex/hooks.json",
                     false,
                     {{"SessionStart", Group("codex", "session-start")},
                      {"UserPromptSubmit", Group("codex", "prompt")},
                      {"Stop", Group("codex", "stop")}}});
  }
  // A list of exactly five harnesses brings in cursor too, even when it isn't named. The test
  // looks at the length alone, so a change in the number of harnesses affects it.
  if (Has(harnesses, "cursor") || harnesses.size() == 5) {
    // Cursor entries are flat command objects, without the type, timeout and surrounding group
    // that CommandHook and Group produce.
    auto cmd = [](const char* what) {
      return Json{{"command", std::string(kAgentHook) + " cursor " + what}};
    };
    files.push_back({"cursor",
                     ".cursor/hooks.json",
                     true,
                     {{"sessionStart", cmd("session-start")},
                      {"beforeSubmitPrompt", cmd("prompt")},
                      {"afterFileEdit", cmd("edit")},
                      {"stop", cmd("stop")}}});
  }
  std::vector<HookProjectionOutput> out;
  for (const auto& f : files) {
    const std::string path = target + "/" + f.rel;
    VN_TRY(action, MergeHookFile(path, f, dry_run));
    out.push_back({f.harness, DisplayRelPath(cwd, path), action});
  }
  return out;
}

// Lists the files below .vn/ancestor-guides with paths relative to the root, so they keep that
// prefix. A missing folder gives an empty list, not an error.
std::vector<std::string> DiscoverMaterializedAncestorGuides(
    const std::string& root) {
  std::vector<std::string> out;
  const fs::path dir = fs::path(root) / ".vn" / "ancestor-guides";
  std::error_code ec;
  // An error while walking ends the loop and keeps what was found so far; folders that may not be
  // read are skipped.
  for (auto it = fs::recursive_directory_iterator(
           dir, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code e2;
    if (it->is_directory(e2)) continue;
    out.push_back(it->path().lexically_relative(root).generic_string());
  }
  // Directory iteration has no defined order, so sorting keeps the report the same between runs.
  std::sort(out.begin(), out.end());
  return out;
}

// ---- The run ----

Result<AgentSetupOutput> RunAgentSetup(
    const Host& host, const std::string& config_option,
    const std::vector<std::string>& harness_values, bool dry_run, bool hooks) {
  VN_TRY(resolved, ResolveAgentConfigPath(config_option, host));
  const auto& [config_path, target] = resolved;
  auto data = platform::ReadFile(config_path);
  if (!data) {
    return Fail(clibase::UserError(
        "file_not_found",
        fmt::format("cannot read {}: {}", config_path, data.error().Text()),
        "Create .vornwell/agent.yaml or pass --config <path>."));
  }
  auto cfg = agentconfig::Parse("", *data);
  if (!cfg) {
    return Fail(
        clibase::UserError("invalid_config", cfg.error().Text(),
                 "Run vn validate --kind agent to inspect config errors."));
  }
  // Flags replace the config's harness list rather than adding to it, and claude is the default
  // when both are empty. Only flag values are normalised here; the config's list is used as
  // parsed.
  std::vector<std::string> harnesses = FlattenHarnessFlags(harness_values);
  if (!harnesses.empty()) {
    auto norm = agentconfig::NormalizeHarnesses(harnesses);
    if (!norm) {
      return Fail(clibase::UserError("invalid_argument", norm.error().Text(),
                           "Use --harness claude|codex|agy|opencode|pi|all."));
    }
    harnesses = std::move(*norm);
  } else if (!cfg->harnesses.empty()) {
    harnesses = cfg->harnesses;
  } else {
    harnesses = {"claude"};
  }
  const std::string cwd = HostCwd(host);
  AgentSetupOutput out;
  out.config_path = DisplayRelPath(cwd, config_path);
  out.target_dir = DisplayRelPath(cwd, target);
  out.dry_run = dry_run;
  out.harnesses = harnesses;
  out.guides = cfg->guides;
  // These guides come from the workspace root, which may differ from the target folder. Outside a
  // workspace the list stays empty.
  if (auto root = HostWorkspaceRoot(host)) {
    out.ancestor_guides = DiscoverMaterializedAncestorGuides(*root);
  }
  for (const auto& v : cfg->verify) {
    out.verify_commands.push_back({v.name, v.run, v.working_dir});
  }
  if (cfg->mcp)
    out.mcp =
        AgentMCPOutput{cfg->mcp->enabled, cfg->mcp->endpoint, cfg->mcp->slice};
  // Must run before the hooks, which load the same settings.json afresh and so keep the rules
  // written here. On a first real run this step reports "created" and the hook step "updated"; in
  // a dry run both say "would_create", as no file appears in between.
  if (Has(harnesses, "claude")) {
    const std::string settings = target + "/.claude/settings.json";
    VN_TRY(r, ProjectClaudeSettings(settings, *cfg, dry_run));
    out.settings_path = DisplayRelPath(cwd, settings);
    out.settings_action = r.action;
    out.added_deny_rules = r.added;
  }
  if (!cfg->skills.empty()) {
    VN_TRY(p,
           ProjectHarnessSkills(cwd, target, cfg->skills, dry_run, harnesses));
    out.skill_projections = std::move(p);
  }
  if (hooks) {
    VN_TRY(p, ProjectConversationHooks(cwd, target, harnesses, dry_run));
    out.hook_projections = std::move(p);
  }
  return out;
}

// The table is a function-local static: built on the first call and shared by later ones, so
// returning a reference is valid.
const clibase::FieldTable<AgentVerifyOutput>& AgentVerifyOutput::JSONFields() {
  using R = AgentVerifyOutput;
  using F = clibase::FieldTable<R>;
  static const F table{F::OmitEmpty("name", &R::name),
                       F::Always("run", &R::run),
                       F::OmitEmpty("working_dir", &R::working_dir)};
  return table;
}

const clibase::FieldTable<AgentMCPOutput>& AgentMCPOutput::JSONFields() {
  using R = AgentMCPOutput;
  using F = clibase::FieldTable<R>;
  static const F table{F::Always("enabled", &R::enabled),
                       F::OmitEmpty("endpoint", &R::endpoint),
                       F::OmitEmpty("slice", &R::slice)};
  return table;
}

const clibase::FieldTable<SkillProjectionOutput>&
SkillProjectionOutput::JSONFields() {
  using R = SkillProjectionOutput;
  using F = clibase::FieldTable<R>;
  static const F table{
      F::Always("harness", &R::harness), F::Always("skill", &R::skill),
      F::Always("source", &R::source), F::Always("target", &R::target),
      F::Always("action", &R::action)};
  return table;
}

const clibase::FieldTable<HookProjectionOutput>&
HookProjectionOutput::JSONFields() {
  using R = HookProjectionOutput;
  using F = clibase::FieldTable<R>;
  static const F table{F::Always("harness", &R::harness),
                       F::Always("path", &R::path),
                       F::Always("action", &R::action)};
  return table;
}

// The fields marked Always form the fixed part of the report. The settings fields stay empty when
// claude isn't among the harnesses, and the hook list when hooks weren't requested.
const clibase::FieldTable<AgentSetupOutput>& AgentSetupOutput::JSONFields() {
  using R = AgentSetupOutput;
  using F = clibase::FieldTable<R>;
  static const F table{F::Always("config_path", &R::config_path),
                       F::Always("target_dir", &R::target_dir),
                       F::Always("dry_run", &R::dry_run),
                       F::Always("harnesses", &R::harnesses),
                       F::OmitEmpty("settings_path", &R::settings_path),
                       F::OmitEmpty("settings_action", &R::settings_action),
                       F::OmitEmpty("added_deny_rules", &R::added_deny_rules),
                       F::OmitEmpty("guides", &R::guides),
                       F::OmitEmpty("ancestor_guides", &R::ancestor_guides),
                       F::OmitEmpty("verify_commands", &R::verify_commands),
                       F::OmitEmpty("mcp", &R::mcp),
                       F::OmitEmpty("skill_projections", &R::skill_projections),
                       F::OmitEmpty("hook_projections", &R::hook_projections)};
  return table;
}

// Prints the same report for people, leaving out sections with no content. It reads only the
// report and web_base, so it does no file access of its own.
void FormatAgentSetupText(std::ostream& out, const AgentSetupOutput& r,
                          std::string_view web_base) {
  out << (r.dry_run ? "[dry-run] " : "") << "agent harness setup from "
      << r.config_path << " (harnesses: " << Joined(r.harnesses) << ")\n";
  // An empty path means the Claude settings step did not run.
  if (!r.settings_path.empty()) {
    out << "  " << r.settings_path << ": " << r.settings_action << "\n";
    if (!r.added_deny_rules.empty()) {
      out << "    added permissions.deny: " << Joined(r.added_deny_rules)
          << "\n";
    }
  }
  for (const auto& s : r.skill_projections) {
    out << "  skill [" << s.harness << "] " << s.skill << " -> " << s.target
        << " (" << s.action << ")\n";
  }
  for (const auto& h : r.hook_projections) {
    out << "  hooks [" << h.harness << "] " << h.path << " (" << h.action
        << ")\n";
  }
  if (!r.guides.empty()) out << "  guides: " << Joined(r.guides) << "\n";
  if (!r.ancestor_guides.empty()) {
    out << "  ancestor guides: " << Joined(r.ancestor_guides) << "\n";
  }
  if (!r.verify_commands.empty()) {
    out << "  verify commands:\n";
    for (const auto& v : r.verify_commands) {
      // An unnamed command prints alone, as "- make test"; a named one as "- unit: make test".
      if (v.name.empty()) {
        out << "    - " << v.run << "\n";
      } else {
        out << "    - " << v.name << ": " << v.run << "\n";
      }
    }
  }
  // Three cases: no mcp section in the config prints nothing, a disabled one prints "disabled",
  // and an enabled one shows its endpoint or, if that is empty, web_base followed by "/mcp (or vn
  // mcp)".
  if (r.mcp) {
    if (r.mcp->enabled) {
      out << "  mcp: enabled ("
          << (r.mcp->endpoint.empty()
                  ? std::string(web_base) + "/mcp (or vn mcp)"
                  : r.mcp->endpoint)
          << ")\n";
    } else {
      out << "  mcp: disabled\n";
    }
  }
}

}  // namespace vn::worktree
