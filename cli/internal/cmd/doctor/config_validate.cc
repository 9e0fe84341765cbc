// The configuration validation engine: request parsing, discovery of the
// .vornwell files and standalone templates, local validation with the script
// check, the server's opinion merged in, and the report.
#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>

#include "cli/clibase/error.h"
#include "cli/internal/cmd/doctor/internal.h"
#include "contracts/configvalidate/configvalidate.h"
#include "core/encoding/quote.h"
#include "core/encoding/utf8.h"
#include "core/paths/paths.h"
#include "core/strings/strings.h"
#include "platform/dynlib.h"
#include "platform/fs.h"

namespace vn::cmd::doctor {
namespace {

// Turns the raw flag strings and targets into one report. The flags are parsed first, then the
// files are discovered and read into memory, a record is made for each, and the local and server
// passes write into those records, which they look up by display path. The order matters: local
// issues must be in the records before the server's are merged, and the tally comes last because
// it moves the records into the report. A broken config file is a finding inside a successful
// result, while a bad flag, an unreadable file or an empty search is returned as an error.
constexpr auto kServerTimeout = std::chrono::seconds(15);

Error InvalidArgument(std::string message, std::string hint) {
  return clibase::UserError("invalid_argument", std::move(message),
                            std::move(hint));
}

bool IsAbs(std::string_view p) { return p.starts_with("/"); }

// The second part is appended even if it starts with a slash, so both callers deal with absolute
// paths before they come here.
std::string JoinClean(std::string_view a, std::string_view b) {
  return paths::Clean(std::string(a) + "/" + std::string(b));
}

// Takes the text from the last dot of the base name, dot included and lower-cased, so
// "a/Deploy.YML" gives ".yml" and a name without a dot gives an empty string.
std::string Ext(std::string_view path) {
  std::string base = platform::Base(path);
  size_t dot = base.rfind('.');
  return dot == std::string::npos ? "" : strings::TrimLower(base.substr(dot));
}

// The collection of found files: each cleaned path once.
class Found {
 public:
  // The working directory is cleaned here because Display compares it, character by character,
  // with cleaned file paths. A limit of CONFIG_KIND_UNSPECIFIED means no limit.
  Found(std::string cwd, cfgpb::ConfigKind limit, bool template_mode)
      : cwd_(paths::Clean(cwd)), limit_(limit), template_mode_(template_mode) {}

  // The first call for a path wins. If a file is reached again, say by its own name after its
  // folder was walked, the kind and template flag of the later call are dropped.
  void Add(const std::string& path, cfgpb::ConfigKind kind, bool tmpl) {
    std::string clean = paths::Clean(path);
    if (!seen_.insert(clean).second) return;
    files_.push_back({clean, Display(clean), kind, tmpl});
  }

  // A file named on the command line.
  void AddNamed(const std::string& path) {
    // Template mode is tested before the kind limit, and a named file is taken at the user's word:
    // its content is not checked as it is during a walk.
    if (template_mode_) return Add(path, cfgpb::CONFIG_KIND_UNSPECIFIED, true);
    auto k = configvalidate::KindFromPath(path);
    if (limit_ == cfgpb::CONFIG_KIND_UNSPECIFIED) {
      // With no limit a file of unknown kind is still kept, so naming it on the command line never
      // makes it vanish silently. RecordsOf may yet recognise it as a template by its content.
      return Add(path, k.value_or(cfgpb::CONFIG_KIND_UNSPECIFIED), false);
    }
    // A path that tells no kind is assumed to be of the limit's kind. One that clearly belongs to
    // another kind is left out, and if nothing else was named the search ends in NothingFound.
    if (!k || *k == limit_) Add(path, limit_, false);
  }

  // Every entry below start, the start included; the first error stops it.
  Status Walk(const std::string& start) {
    VN_TRY(info, platform::Lstat(start));
    return Visit(start, info);
  }

  bool empty() const { return files_.empty(); }
  std::vector<discoveredConfigFile> Take() {
    // Sorting makes the report's order independent of the order of the targets. The absolute path
    // breaks ties. The list is moved out, so the collection is spent after this call.
    std::sort(files_.begin(), files_.end(), [](const auto& a, const auto& b) {
      if (a.displayPath != b.displayPath) return a.displayPath < b.displayPath;
      return a.absPath < b.absPath;
    });
    return std::move(files_);
  }

 private:
  Status Visit(const std::string& path, const platform::FileInfo& info) {
    if (info.IsDir()) {
      std::string name = platform::Base(path);
      // The test covers the start of a walk as well as the folders below it, so naming .git as a
      // target finds nothing. In template mode .vornwell is pruned too, as its files are not
      // standalone templates.
      if (name == ".vn" || name == ".git" || name == ".tmp" ||
          name == "node_modules" || (template_mode_ && name == ".vornwell")) {
        return Ok();
      }
      VN_TRY(names, platform::ReadDirNames(path));
      // Visiting in name order makes it predictable which files were already added when an error
      // ends the walk early.
      std::sort(names.begin(), names.end());
      for (const std::string& n : names) {
        std::string child = platform::Join(path, n);
        // Lstat does not follow links, so a linked folder below the start is not entered and a
        // cycle of links cannot make the recursion endless.
        VN_TRY(ci, platform::Lstat(child));
        VN_CHECK_OK(Visit(child, ci));
      }
      return Ok();
    }
    if (template_mode_) {
      // The extension is tested before the content is read, which spares reading every other file
      // in the tree.
      std::string ext = Ext(path);
      if (ext != ".yaml" && ext != ".yml") return Ok();
      auto content = platform::ReadRegularFile(path);
      // A file that cannot be read is passed over here and does not stop the walk.
      if (content && configvalidate::DetectStandaloneTemplate(path, *content)) {
        Add(path, cfgpb::CONFIG_KIND_UNSPECIFIED, true);
      }
      return Ok();
    }
    auto k = configvalidate::KindFromPath(path);
    if (k && (limit_ == cfgpb::CONFIG_KIND_UNSPECIFIED || *k == limit_)) {
      Add(path, *k, false);
    }
    return Ok();
  }

  // Relative to the working directory when the file lies inside it.
  std::string Display(const std::string& clean) const {
    // The root already ends in the slash that the test below looks for after the prefix, so it
    // needs its own case: "/srv/a.yaml" is shown as "srv/a.yaml".
    if (cwd_ == "/") return clean.size() > 1 ? clean.substr(1) : clean;
    // The slash after the prefix must be checked as well. With "/work/app" as working directory,
    // "/work/app/x.yaml" becomes "x.yaml", but "/work/app2/x.yaml" shares the prefix and must stay
    // absolute.
    if (clean.size() > cwd_.size() && clean.starts_with(cwd_) &&
        clean[cwd_.size()] == '/') {
      return clean.substr(cwd_.size() + 1);
    }
    return clean;
  }

  std::string cwd_;
  cfgpb::ConfigKind limit_;
  bool template_mode_;
  // Holds cleaned paths, so two spellings such as "/w/a/../b.yaml" and "/w/b.yaml" count as one
  // file.
  std::set<std::string> seen_;
  std::vector<discoveredConfigFile> files_;
};

// The legacy case is tested first and therefore wins over template mode and over a chosen kind,
// with an error code of its own.
Error NothingFound(cfgpb::ConfigKind kind, bool template_mode, bool legacy) {
  if (legacy) {
    return clibase::UserError(
        "no_automation_files", "no .vornwell/automations.yaml files found",
        "Pass a path to .vornwell/automations.yaml or a folder containing "
        "one.");
  }
  if (template_mode) {
    return clibase::UserError(
        "no_config_files", "no standalone automation template YAML files found",
        "Pass a template file path or directory (for example: vn validate "
        "--kind template templates/).");
  }
  if (kind == cfgpb::CONFIG_KIND_UNSPECIFIED) {
    return clibase::UserError(
        "no_config_files", "no .vornwell/ configuration files found",
        "Pass an explicit path or directory containing "
        ".vornwell/{agent,automations,checks,hooks,owners,merge}.yaml files.");
  }
  return clibase::UserError(
      "no_config_files",
      fmt::format("no .vornwell/{}.yaml files found",
                  configvalidate::KindName(kind)),
      "Pass an explicit path or directory containing .vornwell/ config files.");
}

Error CannotRead(std::string_view what, const Error& e) {
  return clibase::UserError("file_not_found",
                            fmt::format("cannot read {}: {}", what, e.Text()));
}

// Adds a server issue to a file's issues unless one with the same entry,
// code, line and message is there; a local one it matches is marked as found
// by both.
void MergeServerIssue(ConfigValidateFileOutput& file,
                      ConfigValidateIssueOutput issue) {
  // Severity is not part of the comparison, so when both sides report the same issue the local
  // severity stands.
  for (auto& have : file.Issues) {
    if (have.Entry == issue.Entry && have.Code == issue.Code &&
        have.Line == issue.Line && have.Message == issue.Message) {
      // Only a purely local issue changes its source. A repeat of one that came from the server,
      // or that is already marked as found by both, is dropped without a trace.
      if (have.Source == "local") have.Source = "local+server";
      return;
    }
  }
  file.Issues.push_back(std::move(issue));
}

}  // namespace

// Both spellings of the warning level become "warn", the name ApplyServerAnswer tests for. Issues
// use the word "warning" instead, so the two must not be mixed up. Empty text means "error".
Result<ParsedSeverity> parseValidateSeverity(std::string_view text) {
  std::string s = strings::TrimLower(text);
  if (s.empty() || s == "error")
    return ParsedSeverity{"error", cfgpb::VALIDATION_SEVERITY_ERROR};
  if (s == "warn" || s == "warning")
    return ParsedSeverity{"warn", cfgpb::VALIDATION_SEVERITY_WARNING};
  return Fail(InvalidArgument("invalid --severity " + encoding::Quote(text),
                              "Use error or warn."));
}

// The result is exactly "both", "local" or "server", and later stages compare it as plain text. A
// new target needs a branch in each of those places.
Result<std::string> parseValidateTarget(std::string_view text) {
  std::string s = strings::TrimLower(text);
  if (s.empty() || s == "both") return std::string("both");
  if (s == "local" || s == "server") return s;
  return Fail(InvalidArgument("invalid --target " + encoding::Quote(text),
                              "Use both, server, or local."));
}

// Singular and plural forms are accepted. Templates have no kind number of their own: they are
// marked by the flag, with the number left at CONFIG_KIND_UNSPECIFIED.
Result<ParsedKind> parseValidateKind(std::string_view text) {
  std::string s = strings::TrimLower(text);
  if (s.empty()) return ParsedKind{};
  if (s == "automation" || s == "automations")
    return ParsedKind{cfgpb::CONFIG_KIND_AUTOMATIONS, false};
  if (s == "owner" || s == "owners")
    return ParsedKind{cfgpb::CONFIG_KIND_OWNERS, false};
  if (s == "merge") return ParsedKind{cfgpb::CONFIG_KIND_MERGE, false};
  if (s == "hook" || s == "hooks")
    return ParsedKind{cfgpb::CONFIG_KIND_HOOKS, false};
  if (s == "agent") return ParsedKind{cfgpb::CONFIG_KIND_AGENT, false};
  if (s == "template" || s == "templates")
    return ParsedKind{cfgpb::CONFIG_KIND_UNSPECIFIED, true};
  return Fail(InvalidArgument(
      "invalid --kind " + encoding::Quote(text),
      "Use agent, automations, hooks, owners, merge, or template."));
}

// Without targets the working directory is searched, and the workspace root only if that gave
// nothing. With targets nothing else is searched, and a target that cannot be read fails the whole
// call.
Result<std::vector<discoveredConfigFile>> discoverConfigFiles(
    const std::string& cwd, const std::vector<std::string>& targets,
    cfgpb::ConfigKind kind, bool template_mode, bool legacy_automation_mode) {
  Found found(cwd, kind, template_mode);
  if (targets.empty()) {
    // Walk errors are passed over: what was found before one still counts.
    (void)found.Walk(cwd);
    if (found.empty()) {
      // Both sides are cleaned before comparing, so a root that is the working directory itself is
      // not walked a second time.
      if (auto root = workspace::FindRoot(cwd);
          root && paths::Clean(*root) != paths::Clean(cwd)) {
        (void)found.Walk(paths::Clean(*root));
      }
    }
  }
  for (const std::string& target : targets) {
    std::string p = IsAbs(target) ? target : JoinClean(cwd, target);
    auto info = platform::Stat(p);
    // The message shows the target as the user typed it, not the joined path.
    if (!info) return Fail(CannotRead(target, info.error()));
    if (info->IsDir()) {
      // Unlike in the search without targets, an error inside a folder the user named is returned,
      // since part of what was asked for could not be looked at.
      VN_CHECK_OK(found.Walk(paths::Clean(p)));
    } else {
      found.AddNamed(p);
    }
  }
  // This is also reached when targets were given but the kind limit or the template check left
  // none of them.
  if (found.empty())
    return Fail(NothingFound(kind, template_mode, legacy_automation_mode));
  return found.Take();
}

// Adds a "missing_script" issue for each relative script path that does not lead to an existing
// file. Paths are resolved against the folder that holds the config file, not against the working
// directory. Results without automations are left untouched.
void checkLocalAutomationScripts(const std::string& abs_path,
                                 cfgpb::FileValidationResult& result,
                                 cfgpb::ValidationSeverity severity) {
  if (!result.has_automations()) return;
  std::string base = platform::Dir(abs_path);
  auto check = [&](const std::string& id, const std::string& label,
                   const std::string& value) {
    std::string v(encoding::TrimSpace(value));
    // Steps without a script and absolute paths are not checked.
    if (v.empty() || v.starts_with("/")) return;
    std::string_view rest = v;
    if (rest.starts_with("./")) rest.remove_prefix(2);
    std::string clean = paths::Clean(rest);
    // Cleaning comes first so that a hidden climb is seen too: "a/../../run.sh" becomes
    // "../run.sh". Values that lead to the folder itself or out of it raise no issue.
    if (clean == "." || clean == ".." || clean.starts_with("../")) return;
    std::string joined = JoinClean(base, clean);
    // A folder is no script: the check that names it cannot run.
    auto st = platform::Stat(joined);
    if (st && !st->IsDir()) return;
    cfgpb::ValidationIssue* issue = result.add_issues();
    issue->set_path(result.path());
    issue->set_kind(cfgpb::CONFIG_KIND_AUTOMATIONS);
    issue->set_entry(id);
    issue->set_code("missing_script");
    issue->set_severity(severity);
    // A successful Stat at this point can only mean a folder, because the return above took care
    // of files.
    issue->set_message(
        st ? fmt::format("{}: script {} is a folder at {}", label, v, joined)
           : fmt::format("{}: script {} not found at {}", label, v, joined));
    // This changes only the validation result. The flag shown in the report is worked out again
    // from the issue severities in TallyIssues.
    if (severity == cfgpb::VALIDATION_SEVERITY_ERROR) result.set_valid(false);
  };
  auto check_action = [&](const std::string& id, const std::string& label,
                          const cfgpb::Action& action) {
    // The worker and the bash script are checked independently, so one action can yield two issues
    // with the same label.
    check(id, label, action.worker());
    if (action.has_bash()) check(id, label, action.bash().script());
  };
  // A protobuf map has no defined iteration order. Sorting the ids keeps the issues in the same
  // order from run to run.
  std::vector<std::string> ids;
  for (const auto& [id, a] : result.automations().automations())
    ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  for (const std::string& id : ids) {
    const cfgpb::Automation& a = result.automations().automations().at(id);
    check_action(id, "automation " + id, a.action());
    for (const cfgpb::Step& step : a.action().steps()) {
      check_action(id, fmt::format("automation {}: step {}", id, step.id()),
                   step.action());
    }
  }
}

// Any severity other than a warning, an unset one included, comes out as "error" and so makes its
// file invalid in the tally.
ConfigValidateIssueOutput protoIssueToOutput(const cfgpb::ValidationIssue& in,
                                             std::string_view source) {
  ConfigValidateIssueOutput out;
  out.Path = in.path();
  out.Kind = configvalidate::KindName(in.kind());
  out.Entry = in.entry();
  out.Code = in.code();
  out.Severity =
      in.severity() == cfgpb::VALIDATION_SEVERITY_WARNING ? "warning" : "error";
  out.Message = in.message();
  out.Line = in.line();
  out.Source = std::string(source);
  return out;
}

namespace {

// The files read for validation: their inputs in discovery order, the path
// each was read from, and the display paths of templates.
struct ConfigInputs {
  std::vector<cfgpb::ConfigFileInput> inputs;
  // Maps display path to absolute path. Results come back under the display path, but the script
  // check needs the real location on disk.
  std::map<std::string, std::string> abs_of;
  // RecordsOf adds to this set, so it is complete only after that call.
  std::set<std::string> templates;
};

Result<ConfigInputs> ReadConfigInputs(
    const std::vector<discoveredConfigFile>& found) {
  ConfigInputs out;
  for (const auto& f : found) {
    // The content is read once and kept, so the local and the server pass judge the same bytes
    // even if the file changes meanwhile. One unreadable file fails the whole run.
    auto content = platform::ReadRegularFile(f.absPath);
    if (!content) return Fail(CannotRead(f.displayPath, content.error()));
    cfgpb::ConfigFileInput& in = out.inputs.emplace_back();
    in.set_path(f.displayPath);
    in.set_kind(f.template_file ? cfgpb::CONFIG_KIND_UNSPECIFIED : f.kind);
    in.set_content(std::move(*content));
    out.abs_of[f.displayPath] = f.absPath;
    if (f.template_file) out.templates.insert(f.displayPath);
  }
  return out;
}

// One record per file, in input order, found by path; files that read as
// standalone templates join the templates.
struct FileRecords {
  std::vector<ConfigValidateFileOutput> files;
  // Stores positions, not pointers, because the vector may move its elements while it grows.
  std::map<std::string, size_t> index;

  // Returns null for an unknown path. The pointer holds only as long as no record is added to or
  // removed from the vector.
  ConfigValidateFileOutput* Find(const std::string& path) {
    auto it = index.find(path);
    return it == index.end() ? nullptr : &files[it->second];
  }
};

// The inputs are taken by mutable reference because templates found by content are added to their
// set. This must run before ValidateLocally, which uses that set to choose the validator.
FileRecords RecordsOf(ConfigInputs& in) {
  FileRecords out;
  for (const auto& input : in.inputs) {
    ConfigValidateFileOutput rec;
    rec.Path = input.path();
    cfgpb::ConfigKind k = input.kind();
    if (k == cfgpb::CONFIG_KIND_UNSPECIFIED)
      k = configvalidate::KindFromPath(input.path())
              .value_or(cfgpb::CONFIG_KIND_UNSPECIFIED);
    rec.Kind = configvalidate::KindName(k);
    // Content is examined only when neither the input nor its path gave a kind, so a file with a
    // known config path is not mistaken for a template.
    if (in.templates.contains(input.path()) ||
        (k == cfgpb::CONFIG_KIND_UNSPECIFIED &&
         configvalidate::DetectStandaloneTemplate(input.path(),
                                                  input.content()))) {
      in.templates.insert(input.path());
      rec.Kind = "template";
    }
    // The index entry is made before the record is pushed, when the vector's size is still the
    // position the record will get, and before the path is moved away.
    out.index.emplace(rec.Path, out.files.size());
    out.files.push_back(std::move(rec));
  }
  return out;
}

// Validates the files here (templates one by one, the rest together), and
// checks the scripts their automations name beside them.
void ValidateLocally(const ConfigInputs& in, const ParsedSeverity& severity,
                     FileRecords& records, ConfigValidateOutput& report) {
  // Templates come before the other files in this list, whatever the input order. That does not
  // affect the report, since each result is matched to its record by path.
  std::vector<cfgpb::FileValidationResult> results;
  std::vector<cfgpb::ConfigFileInput> others;
  for (const auto& input : in.inputs) {
    if (in.templates.contains(input.path())) {
      results.push_back(configvalidate::ValidateTemplateFile(
          input.path(), input.content(), severity.number, true));
    } else {
      others.push_back(input);
    }
  }
  if (!others.empty()) {
    cfgpb::ValidateConfigResponse resp =
        configvalidate::ValidateFiles(others, severity.number, true);
    if (!resp.schema_version().empty())
      report.SchemaVersion = resp.schema_version();
    for (auto& r : *resp.mutable_files()) results.push_back(std::move(r));
  }
  for (auto& r : results) {
    // The script check adds to the result's issues, so it has to run before they are copied into
    // the record below.
    auto abs = in.abs_of.find(r.path());
    checkLocalAutomationScripts(abs != in.abs_of.end() ? abs->second : r.path(),
                                r, severity.number);
    ConfigValidateFileOutput* rec = records.Find(r.path());
    if (rec == nullptr) continue;
    rec->Kind = in.templates.contains(r.path())
                    ? "template"
                    : configvalidate::KindName(r.kind());
    // Tells ApplyServerAnswer to keep the kind and entries set here and take only issues from the
    // server.
    rec->LocalValidated = true;
    rec->EntryCount = r.entry_count();
    rec->Entries.assign(r.entries().begin(), r.entries().end());
    for (const auto& issue : r.issues())
      rec->Issues.push_back(protoIssueToOutput(issue, "local"));
  }
}

// The server's answer, when signed in and it answered; without one the
// report (and each file) carries the warning, unless the target or
// --strict-server make its absence a failure.
Result<std::optional<serverValidateResult>> AskServer(
    const Context& ctx, clibase::App& app, const Deps& deps,
    const clibase::Options& opts, const ConfigValidateParams& params,
    const std::string& target, const ParsedSeverity& severity,
    const ConfigInputs& in, FileRecords& records,
    ConfigValidateOutput& report) {
  // A config that cannot be read counts as not signed in. Its own error is returned only for the
  // target "server"; otherwise the run goes on as if there were no login.
  auto cfg = app.ReadUserConfig();
  bool signed_in = cfg && !encoding::TrimSpace(cfg->token).empty() &&
                   !encoding::TrimSpace(cfg->server_addr).empty();
  if (!signed_in) {
    if (target == "server") {
      if (!cfg) return Fail(cfg.error());
      return Fail(clibase::UserError(
          "not_logged_in", "not logged in; cannot run server validation",
          "Run vn auth login or use --target=local."));
    }
    if (params.StrictServer) {
      return Fail(clibase::UserError(
          "server_validation_unavailable",
          params.LegacyAutomationMode
              ? "not logged in; cannot verify compatibility with server"
              : "not logged in; skipped server schema validation",
          "Run vn auth login or drop --strict-server."));
    }
    // In legacy mode the server pass is skipped without a warning.
    if (!params.LegacyAutomationMode)
      report.ServerWarning = "not logged in; skipped server schema validation";
    // An empty optional means there is no answer but the run may continue, which is distinct from
    // a failed Result.
    return std::optional<serverValidateResult>();
  }
  std::string base =
      deps.serverHTTPBaseURL(cfg->server_addr, opts.insecure || deps.Insecure);
  auto client = NewHTTPClient(kServerTimeout, platform::HTTPSExtraRoots());
  auto answer = validateConfigsOnServer(ctx, *client, base,
                                        encoding::TrimSpace(cfg->token),
                                        severity.number, in.inputs);
  if (answer) return std::optional<serverValidateResult>(std::move(*answer));
  std::string text = answer.error().Text();
  if (target == "server") {
    return Fail(
        clibase::UserError("server_validation_failed", text,
                           "Check server connectivity or use --target=local."));
  }
  if (params.StrictServer) {
    return Fail(clibase::UserError(
        "server_validation_failed", text,
        "Check server connectivity or drop --strict-server."));
  }
  // Only the target "both" without --strict-server gets this far, so the local findings still make
  // a useful report.
  for (auto& rec : records.files) rec.ServerWarning = text;
  report.ServerWarning = text;
  return std::optional<serverValidateResult>();
}

// Merges the server's findings into the records. Files the server could not
// confirm carry its warning, which fails the run for --target=server and
// --strict-server.
Status ApplyServerAnswer(const serverValidateResult& server, bool local,
                         const ConfigValidateParams& params,
                         const std::string& target,
                         const ParsedSeverity& severity, FileRecords& records,
                         ConfigValidateOutput& report) {
  // After a local pass the schema version is left alone, even if the server names another.
  if (!local && !server.resp.schema_version().empty())
    report.SchemaVersion = server.resp.schema_version();
  for (const auto& r : server.resp.files()) {
    ConfigValidateFileOutput* rec = records.Find(r.path());
    if (rec == nullptr) continue;
    // Being listed in the response is not enough: a file counts as confirmed only if its path is
    // among the validated ones. One such file is enough to set the report's flag.
    rec->ServerValidated = server.validatedPaths.contains(r.path());
    if (rec->ServerValidated) report.ServerValidated = true;
    if (!rec->LocalValidated) {
      rec->Kind = configvalidate::KindName(r.kind());
      rec->EntryCount = r.entry_count();
      rec->Entries.assign(r.entries().begin(), r.entries().end());
    }
    for (const auto& issue : r.issues()) {
      ConfigValidateIssueOutput out = protoIssueToOutput(issue, "server");
      // At "warn" the server's errors are lowered here, so they are counted as warnings and do not
      // make the file invalid.
      if (severity.name == "warn") out.Severity = "warning";
      MergeServerIssue(*rec, std::move(out));
    }
  }
  if (server.warning.empty()) return Ok();
  bool unconfirmed = false;
  for (auto& rec : records.files) {
    // With three files of which the server confirmed two, only the third carries the warning, and
    // that one is enough to fail a strict run. If all are confirmed, the warning appears on the
    // report alone.
    if (rec.ServerValidated) continue;
    rec.ServerWarning = server.warning;
    unconfirmed = true;
  }
  report.ServerWarning = server.warning;
  if (unconfirmed && target == "server") {
    return Fail(clibase::UserError(
        "server_validation_unavailable", server.warning,
        "Deploy an updated server supporting /config/validate or use "
        "--target=local."));
  }
  if (unconfirmed && params.StrictServer) {
    return Fail(clibase::UserError(
        "server_validation_unavailable", server.warning,
        "Deploy an updated server supporting /config/validate or drop "
        "--strict-server."));
  }
  return Ok();
}

// Counts the issues into the report and marks the invalid files.
void TallyIssues(FileRecords& records, ConfigValidateOutput& report) {
  // The records are moved into the report, so they must not be used after this call, and no issue
  // may be added later. A file with two warnings and one error adds 2 and 1 to the counters and is
  // invalid; with the warnings alone it stays valid.
  for (auto& rec : records.files) {
    rec.Valid = true;
    for (const auto& issue : rec.Issues) {
      report.Issues.push_back(issue);
      if (issue.Severity == "warning") {
        report.WarningCount++;
      } else {
        report.ErrorCount++;
        rec.Valid = false;
      }
    }
    if (!rec.Valid) report.Valid = false;
    report.Files.push_back(std::move(rec));
  }
}

}  // namespace

Result<ConfigValidateOutput> EvaluateConfigValidation(
    const Context& ctx, clibase::App& app, const Deps& deps,
    const clibase::Options& opts, const ConfigValidateParams& params) {
  // The flags are checked before the disk is touched, so a mistyped value is reported at once.
  VN_TRY(severity, parseValidateSeverity(params.Severity));
  VN_TRY(target, parseValidateTarget(params.Target));
  VN_TRY(kind, parseValidateKind(params.Kind));
  const std::string cwd = app.Cwd();
  VN_TRY(found,
         discoverConfigFiles(cwd, params.Targets, kind.kind, kind.template_mode,
                             params.LegacyAutomationMode));
  VN_TRY(in, ReadConfigInputs(found));

  ConfigValidateOutput report;
  report.Target = target;
  report.Severity = severity.name;
  FileRecords records = RecordsOf(in);
  const bool local = target == "local" || target == "both";
  if (local) ValidateLocally(in, severity, records, report);
  if (target == "server" || target == "both") {
    // The server is asked after the local pass so that a matching issue can be marked as found by
    // both.
    VN_TRY(server, AskServer(ctx, app, deps, opts, params, target, severity, in,
                             records, report));
    if (server) {
      VN_CHECK_OK(ApplyServerAnswer(*server, local, params, target, severity,
                                    records, report));
    }
  }
  report.LocalValidated = local;
  TallyIssues(records, report);
  return report;
}

}  // namespace vn::cmd::doctor
