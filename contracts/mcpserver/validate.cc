// validate_changeset: checks a changeset, or edits about to be sent, without
// changing anything on the server: the touched paths against the slice's
// bounds, the touched folder-configuration files against their validators,
// overlaps with path intents and open drafts, and an existing changeset's
// submit readiness.
#include <fmt/format.h>

#include "contracts/configvalidate/configvalidate.h"
#include "contracts/mcpserver/args.h"
#include "contracts/mcpserver/backend.h"
#include "core/encoding/quote.h"
#include "core/paths/paths.h"
#include "core/strings/strings.h"

namespace vn::mcpserver {

namespace cfgpb = ::vornwell::config::v1;

// Pairs the JSON shown to the user with the flag the overall verdict needs. The flag starts as
// true because a run with no configuration files returns early without setting it.
struct Backend::ConfigReport {
  Json report;
  bool valid = true;
};

namespace {

constexpr size_t kMaxValidateEdits = 500;

// Looks at the last path segment only and ignores case: "/x/Config.YML" gives ".yml" and matches,
// while "/a.yaml/readme" has no dot in "readme" and does not.
bool YAMLExtension(std::string_view path) {
  size_t slash = path.rfind('/');
  std::string_view base =
      slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = base.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string ext = strings::ToLower(base.substr(dot));
  return ext == ".yaml" || ext == ".yml";
}

// Carries the same keys as the report built from real results, so a reader of the output need not
// handle a second shape when no configuration file was touched.
Json EmptyConfigReport() {
  Json r = Json::object();
  r["valid"] = true;
  r["schema_version"] = "v1";
  r["error_count"] = 0;
  r["warning_count"] = 0;
  r["files"] = Json::array();
  r["issues"] = Json::array();
  return r;
}

// Gives each path at most one violation, with the shape of the path tested before the slice. With
// "/app" included, "app/x" is an invalid_path for want of a leading slash, and "/lib/x" is
// outside_slice_bounds. The result is valid when no violation was recorded.
Json PathBounds(const Slice& slice, const std::vector<std::string>& paths) {
  Json violations = Json::array();
  for (const std::string& p : paths) {
    Json v = Json::object();
    // The ".." test works on whole segments: "/a/../b" and "/a/.." are refused, but "/a..b"
    // passes.
    if (p.empty() || !p.starts_with("/") || p == "/" ||
        p.find("/../") != std::string::npos || p.ends_with("/..")) {
      v["path"] = p;
      v["code"] = "invalid_path";
      // The path is quoted here because it may be empty or malformed, and would otherwise be hard
      // to see in the message.
      v["message"] = fmt::format("path {} is not a valid repository path",
                                 encoding::Quote(p));
    } else if (!slice.included.empty() &&
               !paths::InAnyPrefix(slice.included, p)) {
      v["path"] = p;
      v["code"] = "outside_slice_bounds";
      v["message"] =
          fmt::format("path {} is outside slice {}/{} included paths ({})", p,
                      slice.ref.account(), slice.ref.slice(),
                      strings::Join(slice.included, ", "));
    } else {
      // A path within bounds leaves v unused and skips the push below.
      continue;
    }
    violations.push_back(std::move(v));
  }
  Json included = Json::array();
  for (const std::string& p : slice.included) included.push_back(p);
  Json out = Json::object();
  out["valid"] = violations.empty();
  out["included_paths"] = std::move(included);
  out["violations"] = std::move(violations);
  return out;
}

}  // namespace

Result<Backend::ConfigReport> Backend::ValidateTouchedConfigs(
    const Context& ctx, const Slice& slice, std::string base_commit,
    std::string_view tree_id, const std::vector<pb::FileEdit>& prior,
    const std::vector<std::string>& paths,
    const std::map<std::string, std::string>& written,
    const std::set<std::string>& deleted) const {
  // Gathers the content each file would have after the edits, looking first at the candidate
  // writes, then at the prior edits, then at the server. The files are validated together in one
  // call afterwards.
  std::vector<cfgpb::ConfigFileInput> inputs;
  for (const std::string& p : paths) {
    if (deleted.contains(p)) continue;
    std::optional<cfgpb::ConfigKind> kind = configvalidate::KindFromPath(p);
    // A YAML file of no known kind stays in the running, since only its content can show whether
    // it is a standalone template. Other files are dropped before anything is read.
    if (!kind && !YAMLExtension(p)) continue;
    std::optional<std::string> content;
    if (auto it = written.find(p); it != written.end()) {
      content = it->second;
    } else {
      PriorRead r;
      // Prior edits are replayed only when there is no tree id; with one, the read below is given
      // that tree instead.
      if (tree_id.empty() && !prior.empty()) {
        r = ReadFromPriorEdits(deps_.read_cached, prior, p);
      }
      // A decided answer is final even when nothing was found: content stays unset, the file is
      // skipped, and the server is not asked for a version that the prior edits have replaced.
      if (r.decided) {
        if (r.found) content = std::move(r.bytes);
      } else {
        // base_commit is this method's own copy, so the head is looked up at most once, and only
        // if a read needs it. Later files in the loop then read the same commit, even if the head
        // moves meanwhile.
        if (tree_id.empty() && base_commit.empty()) {
          VN_TRY(head, Head(ctx));
          base_commit = head;
        }
        VN_TRY(read, FetchSingle(ctx, slice.ref, base_commit, tree_id, p));
        content = std::move(read);
      }
    }
    // A touched path with no content anywhere is passed over silently. Empty content is different:
    // it is a set value and goes on to be validated.
    if (!content) continue;
    if (!kind) {
      if (!configvalidate::DetectStandaloneTemplate(p, *content)) continue;
      // The path gave no kind, so the template is passed on with the unspecified one.
      kind = cfgpb::CONFIG_KIND_UNSPECIFIED;
    }
    cfgpb::ConfigFileInput in;
    in.set_path(p);
    in.set_kind(*kind);
    in.set_content(std::move(*content));
    inputs.push_back(std::move(in));
  }
  ConfigReport out;
  // Returns with out.valid still at its default of true.
  if (inputs.empty()) {
    out.report = EmptyConfigReport();
    return out;
  }
  cfgpb::ValidateConfigResponse resp = configvalidate::ValidateFiles(
      inputs, cfgpb::VALIDATION_SEVERITY_UNSPECIFIED, false);
  int errors = 0, warnings = 0;
  Json files = Json::array(), issues = Json::array();
  for (const cfgpb::FileValidationResult& f : resp.files()) {
    bool file_valid = true;
    Json entries = Json::array();
    for (const std::string& e : f.entries()) entries.push_back(e);
    for (const cfgpb::ValidationIssue& i : f.issues()) {
      // Only the warning severity is treated as a warning. An issue with another severity, the
      // unspecified one included, counts as an error and makes its file invalid.
      bool warning = i.severity() == cfgpb::VALIDATION_SEVERITY_WARNING;
      if (warning) {
        ++warnings;
      } else {
        ++errors;
        file_valid = false;
      }
      Json ij = Json::object();
      ij["path"] = i.path();
      ij["kind"] = configvalidate::KindName(i.kind());
      ij["code"] = i.code();
      ij["severity"] = warning ? "warning" : "error";
      ij["message"] = i.message();
      if (!i.entry().empty()) ij["entry"] = i.entry();
      if (i.line() > 0) ij["line"] = i.line();
      issues.push_back(std::move(ij));
    }
    Json fj = Json::object();
    fj["path"] = f.path();
    fj["kind"] = configvalidate::KindName(f.kind());
    fj["valid"] = file_valid;
    fj["entry_count"] = f.entry_count();
    fj["entries"] = std::move(entries);
    files.push_back(std::move(fj));
  }
  // Warnings do not affect the verdict: 0 errors and 3 warnings is still valid.
  out.valid = errors == 0;
  out.report = Json::object();
  out.report["valid"] = out.valid;
  out.report["schema_version"] = resp.schema_version();
  out.report["error_count"] = errors;
  out.report["warning_count"] = warnings;
  out.report["files"] = std::move(files);
  out.report["issues"] = std::move(issues);
  return out;
}

namespace {

// What is validated: the slice, the tree the edits apply to (base commit,
// tree and prior edits) and the changesets whose own paths are no overlap;
// cs and current when an existing changeset is validated.
struct ValidationTarget {
  Slice slice;
  // All empty for a dry run without a parent, in which case the slice's head is looked up when a
  // file has to be read.
  std::string base, tree_id;
  std::vector<pb::FileEdit> prior;
  // Ids handed to the overlap search as exclusions, so that a changeset is not reported as
  // overlapping with itself or the parent it stacks on.
  std::vector<std::string> own;
  std::unique_ptr<pb::Changeset> cs;
  // Not owned: it is obtained from the changeset held in cs, so cs must stay in place while this
  // is used. Null when there is no current patchset.
  const pb::Patchset* current = nullptr;
};

// An existing changeset at its current patchset, in its authoring slice
// (else the slice argument).
Status LoadChangesetTarget(const Backend& backend, const Context& ctx,
                           pb::ChangesetServiceClient& client,
                           const std::string& changeset,
                           const std::string& slice_arg, ValidationTarget& t) {
  pb::GetChangesetRequest get;
  get.set_changeset_id(changeset);
  VN_TRY(got, client.GetChangeset(backend.Ctx(ctx), get));
  // The response is moved into the target before any reference is taken, so that cs and t.current
  // refer to the object that lives on after this function.
  t.cs = std::move(got);
  const pb::Changeset& cs = *t.cs;
  t.current = CurrentPatchset(cs);
  t.own.push_back(cs.id());
  if (!strings::TrimSpace(cs.parent_changeset_id()).empty()) {
    t.own.emplace_back(strings::TrimSpace(cs.parent_changeset_id()));
  }
  // Either part of the reference is enough to prefer it. The slice argument is then not looked at,
  // even if it names another slice.
  if (cs.has_authoring_slice() && (!cs.authoring_slice().account().empty() ||
                                   !cs.authoring_slice().slice().empty())) {
    VN_TRY(s, backend.SliceFromRef(ctx, &cs.authoring_slice()));
    t.slice = std::move(s);
  } else {
    VN_TRY(s, backend.ResolveSlice(ctx, slice_arg));
    t.slice = std::move(s);
  }
  // Base, tree and edits are taken from the same patchset so that they fit together. Without a
  // patchset only the changeset's own base commit is known, and the tree and prior edits stay
  // empty.
  if (t.current != nullptr) {
    t.base = FirstNonBlank({t.current->base_commit_id(), cs.base_commit_id()});
    t.tree_id = t.current->result_tree_id();
    t.prior.assign(t.current->file_edits().begin(),
                   t.current->file_edits().end());
  } else {
    t.base = FirstNonBlank({cs.base_commit_id()});
  }
  return Ok();
}

// Edits about to be sent: on the slice's head, or on the current patchset of
// the parent changeset they would stack on.
Status LoadDryRunTarget(const Backend& backend, const Context& ctx,
                        pb::ChangesetServiceClient& client,
                        const std::string& slice_arg,
                        const std::string& parent_arg, ValidationTarget& t) {
  VN_TRY(s, backend.ResolveSlice(ctx, slice_arg));
  t.slice = std::move(s);
  std::string parent(strings::TrimSpace(parent_arg));
  // Leaves base, tree_id and prior empty, which later steps take to mean the slice's head.
  if (parent.empty()) return Ok();
  pb::GetChangesetRequest get;
  get.set_changeset_id(parent);
  VN_TRY(p, client.GetChangeset(backend.Ctx(ctx), get));
  t.own.push_back(p->id());
  const pb::Patchset* pps = CurrentPatchset(*p);
  // Without a patchset the parent has no tree or edits to stack on, so this fails instead of
  // validating against the head.
  if (pps == nullptr) {
    return FailUser(
        "parent_has_no_patchset",
        fmt::format("parent changeset {} has no patchset yet", parent));
  }
  t.tree_id = pps->result_tree_id();
  t.prior.assign(pps->file_edits().begin(), pps->file_edits().end());
  t.base = FirstNonBlank({pps->base_commit_id(), p->base_commit_id()});
  return Ok();
}

// The paths the existing changeset touches, and those its current patchset
// leaves deleted.
void TouchedByChangeset(const ValidationTarget& t,
                        std::set<std::string>& touched,
                        std::set<std::string>& deleted) {
  // The three sources are merged into a set, so a path named by several of them is checked once.
  for (const std::string& p : t.cs->affected_paths()) touched.insert(p);
  if (t.current == nullptr) return;
  for (const std::string& p : t.current->changed_paths()) touched.insert(p);
  // Edits are replayed in order and the last one decides: a delete of "/a" followed by an add of
  // "/a" leaves it present. A rename from "/a" to "/b" marks "/a" deleted and "/b" present, with
  // both touched.
  for (const pb::FileEdit& e : t.current->file_edits()) {
    if (!e.path().empty()) touched.insert(e.path());
    if (!e.old_path().empty()) touched.insert(e.old_path());
    const std::string& op = e.op();
    if (op == "add" || op == "copy" || op == "mkdir" || op == "update" ||
        op == "upsert") {
      deleted.erase(e.path());
    } else if (op == "delete") {
      deleted.insert(e.path());
    } else if (op == "rename") {
      deleted.insert(e.old_path());
      deleted.erase(e.path());
    }
  }
}

// The candidate edits applied in memory: the paths they touch, write and
// delete. Edits that cannot be built give their error (as JSON) and still
// count the paths they name as touched.
Result<Json> ApplyCandidateEdits(const Backend& backend, const Context& ctx,
                                 const ValidationTarget& t,
                                 const std::vector<EditSpec>& edits,
                                 std::set<std::string>& touched,
                                 std::map<std::string, std::string>& written,
                                 std::set<std::string>& deleted) {
  auto built = backend.BuildFileEdits(ctx, t.slice, t.base, t.tree_id, t.prior,
                                      false, true, edits);
  if (built) {
    touched.insert(built->touched_paths.begin(), built->touched_paths.end());
    // Deletions go in before writes, so a path in both lists ends up as written. Each loop also
    // clears the opposite record, which may come from the changeset's current patchset, so no path
    // handled here stays both written and deleted.
    for (const std::string& p : built->deleted_paths) {
      deleted.insert(p);
      written.erase(p);
    }
    for (auto& [p, bytes] : built->written_bytes) {
      written[p] = bytes;
      deleted.erase(p);
    }
    // A null value means that the edits were built; the caller tests for it with is_null.
    return Json();
  }
  // Only a user error becomes part of the report. Other errors, such as a failed server call, end
  // the whole validation.
  const UserError* ue = built.error().As<UserError>();
  if (ue == nullptr) return std::unexpected(built.error());
  Json e = Json::object();
  e["code"] = ue->code;
  e["message"] = ue->message;
  if (!ue->hint.empty()) e["hint"] = ue->hint;
  // No write or delete is recorded in this case, but the bounds and overlap checks still get the
  // paths. A path that cannot be resolved in the slice is left out.
  for (const EditSpec& spec : edits) {
    if (auto p = t.slice.RepoPath(spec.path); p && !p->empty())
      touched.insert(*p);
    if (!strings::TrimSpace(spec.from).empty()) {
      if (auto p = t.slice.RepoPath(spec.from); p && !p->empty()) {
        touched.insert(*p);
      }
    }
  }
  return Json::array({std::move(e)});
}

}  // namespace

ToolResult Backend::ValidateChangeset(const Context& ctx,
                                      std::string_view args) const {
  std::string changeset_arg, slice_arg, parent_arg;
  std::vector<EditSpec> edits;
  VN_CHECK_OK(DecodeArguments(
      args,
      {StringField("changeset", &changeset_arg),
       StringField("slice", &slice_arg),
       StringField("parent_changeset", &parent_arg), EditSpecsField(&edits)}));
  std::string changeset(strings::TrimSpace(changeset_arg));
  // Counts a blank changeset argument as absent, since it was trimmed above.
  if (changeset.empty() && edits.empty()) {
    return FailUser("target_required",
                    "validate_changeset requires changeset, edits, or both",
                    "Pass an existing changeset id/handle, a candidate edits "
                    "array for dry-run validation, or both.");
  }
  if (edits.size() > kMaxValidateEdits) {
    return FailUser("invalid_edits",
                    fmt::format("pass at most {} edits", kMaxValidateEdits));
  }
  VN_TRY(client, ChangesetClient());

  ValidationTarget t;
  // A given changeset settles the target, so parent_changeset is used only for a dry run without
  // one.
  if (!changeset.empty()) {
    VN_CHECK_OK(
        LoadChangesetTarget(*this, ctx, *client, changeset, slice_arg, t));
  } else {
    VN_CHECK_OK(
        LoadDryRunTarget(*this, ctx, *client, slice_arg, parent_arg, t));
  }
  const std::string mode = t.cs && !edits.empty() ? "changeset_overlay_dry_run"
                           : t.cs                 ? "changeset"
                                                  : "dry_run";

  // Ordered sets, so checked_paths is sorted and free of duplicates however the edits were listed.
  std::set<std::string> touched;
  std::map<std::string, std::string> written;
  std::set<std::string> deleted;
  // Must come before the candidate edits, which are layered on top. If the patchset deletes "/a"
  // and a candidate edit writes it, the write takes "/a" out of deleted and its new content is
  // validated.
  if (t.cs) TouchedByChangeset(t, touched, deleted);
  Json edit_errors;
  if (!edits.empty()) {
    VN_TRY(errors, ApplyCandidateEdits(*this, ctx, t, edits, touched, written,
                                       deleted));
    edit_errors = std::move(errors);
  }
  std::vector<std::string> checked(touched.begin(), touched.end());
  Json bounds = PathBounds(t.slice, checked);
  VN_TRY(config, ValidateTouchedConfigs(ctx, t.slice, t.base, t.tree_id,
                                        t.prior, checked, written, deleted));
  // Overlaps are only reported; they have no part in the verdict below.
  Json overlaps = CollectValidationOverlaps(ctx, &t.slice.ref, checked, t.own);
  // Worked out before bounds is moved into the output further down, as a moved value could no
  // longer be read.
  const bool valid =
      edit_errors.is_null() && bounds["valid"].get<bool>() && config.valid;

  Json out = Json::object();
  out["mode"] = mode;
  out["valid"] = valid;
  out["checked_paths"] = checked;
  out["path_bounds"] = std::move(bounds);
  out["config_validation"] = std::move(config.report);
  out["overlaps"] = std::move(overlaps);
  if (!t.slice.ref.account().empty() || !t.slice.ref.slice().empty()) {
    out["slice"] = t.slice.ref.account() + "/" + t.slice.ref.slice();
  }
  if (!edit_errors.is_null()) out["edit_errors"] = std::move(edit_errors);
  if (t.cs) {
    // Header keys are copied into the top level and replace an equal key set earlier. The patchset
    // keys are set afterwards and win in turn.
    Json header = ChangesetHeader(t.cs.get());
    for (const auto& item : header.items()) out[item.key()] = item.value();
    if (t.current != nullptr) {
      out["patchset"] = t.current->number();
      if (!t.current->id().empty()) out["patchset_id"] = t.current->id();
    }
    Json readiness = BuildSubmitReadiness(ctx, *t.cs, t.current, valid);
    // The reason is repeated at the top level, and copied before readiness is moved away.
    if (readiness.contains("submit_blocked_reason")) {
      out["submit_blocked_reason"] = readiness["submit_blocked_reason"];
    }
    out["readiness"] = std::move(readiness);
  }
  return out;
}

}  // namespace vn::mcpserver
