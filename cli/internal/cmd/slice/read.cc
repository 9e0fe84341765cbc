// `vn slice list`, `info`, `paths` and `history`: the read-only subcommands.
#include <fmt/format.h>

#include "cli/clibase/error.h"
#include "cli/clibase/output.h"
#include "cli/clibase/text.h"
#include "cli/internal/cmd/slice/internal.h"
#include "core/encoding/quote.h"
#include "core/strings/strings.h"
#include "proto/core/v1/slice.vnrpc.h"

namespace vn::cmd::slice {

namespace {

// Answers the read-only questions about slices: which exist, what one contains and how its
// definition changed. Each Run function gathers its data through a session, then picks JSON,
// silence or text, testing JSON before quiet so that quiet does not suppress it. RunInfo and
// RunPaths share ResolveSlice, while RunHistory resolves the slice itself because it needs a
// second call in the same session. The small helpers above them turn lists into JSON arrays or
// indented text.
clibase::Json OutputsJSON(const std::vector<Output>& list) {
  clibase::Json a = clibase::Json::array();
  for (const Output& o : list) a.push_back(o);
  return a;
}

clibase::Json SharedJSON(const std::vector<SharedOutput>& list) {
  clibase::Json a = clibase::Json::array();
  for (const SharedOutput& o : list) a.push_back(o);
  return a;
}

void WriteListText(std::ostream& w, std::string_view account,
                   const std::vector<Output>& slices) {
  // An empty result gets a sentence naming the account, so the user can see which account was
  // searched.
  if (slices.empty()) {
    w << "no slices found for account " << account << "\n";
    return;
  }
  w << "slices for account " << account << ":\n";
  for (const Output& o : slices) {
    w << "  " << o.ref << (o.archived ? " (archived)" : "") << "\n";
    w << "    visibility: " << o.visibility << "\n";
    // Missing paths are printed as an empty list here; RunPaths keeps the difference in its JSON.
    w << "    included paths: "
      << clibase::EscapedList(
             o.included_paths.value_or(std::vector<std::string>{}), ", ")
      << "\n";
    w << "    required approvals: " << o.required_approvals << "\n";
    if (o.required_human_approvals > 0) {
      w << "    required human approvals: " << o.required_human_approvals
        << "\n";
    }
    if (!o.approvers.empty()) w << "    approvers: " << o.approvers << "\n";
  }
}

// Opens a session only for the slice's resolution and read; the session is
// closed when it returns.
Result<v1::Slice> ResolveSlice(clibase::App& app, const Context& ctx,
                               std::string_view slice) {
  // Declared outside the callback because the callback can return only a Status. The reply is
  // moved into it, so the slice outlives the session.
  v1::Slice out;
  VN_CHECK_OK(app.WithSession(ctx, [&](clibase::Session& s) -> Status {
    VN_TRY(ref, s.ResolveSliceRef(slice, false));
    v1::ResolveSliceRequest req;
    *req.mutable_ref() = ref;
    VN_TRY(got, s.Slice().ResolveSlice(s.Ctx(), req));
    out = std::move(*got);
    return Ok();
  }));
  return out;
}

}  // namespace

// Has three forms: shared slices alone, one named account, or the default account together with
// what is shared. With shared_only set, the account and archived arguments have no effect on the
// result.
Status RunList(clibase::App& app, const Context& ctx, std::string_view account,
               bool shared_only, bool archived, const clibase::Options& opts) {
  // Trimmed first, so an argument made of spaces counts as no account and selects the default one.
  const std::string given = strings::Trim(account);
  return app.WithSession(ctx, [&](clibase::Session& s) -> Status {
    std::vector<SharedOutput> shared;
    // Skipped when an account is named, which saves the lookup because nothing shared would be
    // printed.
    if (shared_only || given.empty()) {
      VN_TRY(got, ListShared(s.Ctx(), s.Slice(), app.EnvLookup()));
      shared = std::move(got);
    }
    // Returns before the account is worked out, so this form does not need a default account.
    if (shared_only) {
      if (opts.JSONOutput()) {
        clibase::Json j = clibase::Json::object();
        j["shared"] = SharedJSON(shared);
        return app.WriteJSONOutput(opts, j);
      }
      if (opts.quiet) return Ok();
      if (shared.empty()) {
        app.Stdout() << "no slices are shared with you\n";
      } else {
        WriteSharedSlicesText(app.Stdout(), shared);
      }
      return Ok();
    }
    std::string name;
    if (given.empty()) {
      VN_TRY(def, s.DefaultAccount());
      name = std::move(def);
    } else {
      // Only a name typed by the user is normalized, and a bad one fails here, before any slices
      // are requested.
      VN_TRY(norm, clibase::NormalizeSlug(given, "account"));
      name = std::move(norm);
    }
    VN_TRY(slices, ListAllIncluding(s.Ctx(), s.Slice(), name, archived));
    std::vector<Output> outs;
    for (const v1::Slice& sl : slices)
      outs.push_back(ToOutput(&sl, app.EnvLookup()));
    if (opts.JSONOutput()) {
      clibase::Json j = clibase::Json::object();
      j["account"] = name;
      // The key depends on how the command was called, not on the result: without an account it is
      // present even when the list is empty, and with one it is absent.
      if (given.empty()) j["shared"] = SharedJSON(shared);
      j["slices"] = OutputsJSON(outs);
      return app.WriteJSONOutput(opts, j);
    }
    if (opts.quiet) return Ok();
    WriteListText(app.Stdout(), name, outs);
    // Unlike the JSON form, text leaves out the shared section when there is nothing in it.
    if (given.empty() && !shared.empty())
      WriteSharedSlicesText(app.Stdout(), shared);
    return Ok();
  });
}

Status RunInfo(clibase::App& app, const Context& ctx, std::string_view slice,
               const clibase::Options& opts) {
  VN_TRY(s, ResolveSlice(app, ctx, slice));
  return clibase::WriteSchemaOutput(
      app.Stdout(), opts, ToOutput(&s, app.EnvLookup()), [&]() -> Status {
        WriteText(app.Stdout(), s);
        return Ok();
      });
}

Status RunPaths(clibase::App& app, const Context& ctx, std::string_view slice,
                const clibase::Options& opts) {
  VN_TRY(s, ResolveSlice(app, ctx, slice));
  Output o = ToOutput(&s, app.EnvLookup());
  if (opts.JSONOutput()) {
    clibase::Json j = clibase::Json::object();
    // Absent paths become null and a present but empty list becomes [], so scripts can tell the
    // two apart.
    j["included_paths"] = o.included_paths ? clibase::Json(*o.included_paths)
                                           : clibase::Json(nullptr);
    j["ref"] = o.ref;
    return app.WriteJSONOutput(opts, j);
  }
  if (opts.quiet) return Ok();
  // Prints one path per line. Control characters are escaped, so a newline inside a path cannot
  // look like a second path.
  for (const auto& p : s.definition().included_paths())
    app.Stdout() << encoding::EscapeControls(p) << "\n";
  return Ok();
}

Status RunHistory(clibase::App& app, const Context& ctx, std::string_view slice,
                  int page_size, const clibase::Options& opts) {
  // Refuses negative sizes before a session is opened. Zero is accepted and passed on unchanged.
  if (page_size < 0) {
    return Fail(clibase::UserError("invalid_args",
                                   "page size must be zero or greater",
                                   "Pass --page-size 0 or higher."));
  }
  return app.WithSession(ctx, [&](clibase::Session& s) -> Status {
    VN_TRY(ref, s.ResolveSliceRef(slice, false));
    v1::ResolveSliceRequest rreq;
    *rreq.mutable_ref() = ref;
    VN_TRY(sl, s.Slice().ResolveSlice(s.Ctx(), rreq));
    v1::ListSliceDefinitionVersionsRequest req;
    // Versions are requested by slice ID, which the typed reference does not give; hence the
    // resolve call before this one.
    req.set_slice_id(sl->id());
    req.set_page_size(page_size);
    VN_TRY(resp, s.Slice().ListSliceDefinitionVersions(s.Ctx(), req));
    std::vector<DefinitionVersionOutput> versions;
    for (const v1::SliceDefinitionVersion& v : resp->versions()) {
      // Values are matched to the members of DefinitionVersionOutput by position, so keep them in
      // declaration order. The inner braces copy the repeated paths into a vector.
      versions.push_back(
          {v.slice_id(),
           v.version(),
           v.definition_hash(),
           v.visibility(),
           {v.included_paths().begin(), v.included_paths().end()},
           v.required_approvals(),
           v.required_human_approvals(),
           v.approvers(),
           v.created_by(),
           v.created_at()});
    }
    // A slice without a reference passes null, leaving the fallback label to SliceRefLabel. The
    // label is computed once, so JSON and text show the same one.
    const std::string label =
        clibase::SliceRefLabel(sl->has_ref() ? &sl->ref() : nullptr);
    if (opts.JSONOutput()) {
      clibase::Json j = clibase::Json::object();
      j["ref"] = label;
      j["slice_id"] = sl->id();
      clibase::Json list = clibase::Json::array();
      for (const auto& v : versions) list.push_back(v);
      j["versions"] = std::move(list);
      return app.WriteJSONOutput(opts, j);
    }
    if (opts.quiet) return Ok();
    std::ostream& w = app.Stdout();
    w << "history for " << label << ":\n";
    if (versions.empty()) w << "  no definition versions\n";
    for (const DefinitionVersionOutput& v : versions) {
      w << "  version: " << v.version << "\n";
      w << "    definition_hash: " << v.definition_hash << "\n";
      w << "    visibility: " << v.visibility << "\n";
      w << "    included_paths: "
        << clibase::EscapedList(v.included_paths, ", ") << "\n";
      w << "    required_approvals: " << v.required_approvals << "\n";
      // Printed even when zero, whereas the slice list omits it, so versions can be compared line
      // by line.
      w << "    required_human_approvals: " << v.required_human_approvals
        << "\n";
      if (!v.approvers.empty()) w << "    approvers: " << v.approvers << "\n";
      // An empty creator is shown as "unknown" in text, while the JSON above is built from the
      // value as received.
      w << "    created_by: "
        << (v.created_by.empty() ? std::string("unknown") : v.created_by)
        << "\n";
      w << "    created_at: " << v.created_at << "\n";
    }
    return Ok();
  });
}

}  // namespace vn::cmd::slice
