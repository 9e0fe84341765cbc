// The guards and small options the create commands share: the empty-changeset
// options, nothing to change, the title prompt, a second open changeset, the
// ids overlap warnings leave out; and the description flags with `cs edit`.
#include <fmt/format.h>

#include <istream>
#include <set>
#include <sstream>

#include "cli/clibase/args.h"
#include "cli/clibase/error.h"
#include "cli/clibase/text.h"
#include "cli/internal/cmd/changeset/changeset.h"
#include "contracts/model/model.h"
#include "core/encoding/utf8.h"
#include "core/strings/strings.h"
#include "platform/fs.h"
#include "proto/core/v1/changeset.vnrpc.h"

namespace vn::cmd::changeset {

namespace {

using strings::Trim;

}  // namespace

// The flags write straight into this object's fields, so it has to stay at the same address until
// the command line has been parsed.
void EmptyChangesetOptions::AddFlags(command::Command& cmd) {
  cmd.Flags().Bool(&IfChanged, "if-changed", false,
                   "when nothing changed, create nothing and exit 0 (for "
                   "scheduled jobs)");
  cmd.Flags().Bool(&AllowEmpty, "allow-empty", false,
                   "create the changeset even when nothing changed");
}

// The two flags give opposite answers to an empty change, so only the pair is refused; with
// neither set, NothingToChange reports an error.
Status EmptyChangesetOptions::Validate() const {
  if (IfChanged && AllowEmpty) {
    return Fail(clibase::UserError(
        "invalid_args", "use --if-changed or --allow-empty, not both"));
  }
  return Ok();
}

// Decides how a create command ends when there is nothing to record: an error without if_changed,
// otherwise success with a short report.
Status NothingToChange(clibase::App& app, bool if_changed,
                       const clibase::Options& opts) {
  if (!if_changed) {
    return Fail(clibase::UserError(
        "nothing_to_change",
        "nothing changed since the base, so no changeset was created",
        "Edit files first. In a scheduled job, pass --if-changed to make this "
        "a no-op that exits 0; --allow-empty creates an empty changeset "
        "anyway."));
  }
  // JSON is tested before quiet, so a script that passes both still gets its object with created
  // set to false.
  if (opts.JSONOutput()) {
    encoding::Json j = encoding::Json::object();
    j["created"] = false;
    j["reason"] = "nothing_to_change";
    return app.WriteJSONOutput(opts, j);
  }
  if (!opts.quiet) app.Stdout() << "nothing changed; no changeset created\n";
  return Ok();
}

// The value wins if it has text after trimming, then one line typed at the prompt, and otherwise
// the error built from missing and hint. A successful result is therefore never empty.
Result<std::string> RequiredCommandMessage(clibase::App& app,
                                           std::string_view value,
                                           std::string_view prompt,
                                           std::string_view missing,
                                           const clibase::Options& opts,
                                           std::string_view hint) {
  std::string v = Trim(value);
  if (!v.empty()) return v;
  // All four conditions have to hold, so that a job with redirected input or a non-interactive run
  // gets the error instead of blocking on a read.
  bool may_prompt = !opts.quiet && !opts.non_interactive &&
                    app.Getenv("TERM") != "dumb" &&
                    clibase::IsTerminal(app.Stdin());
  if (may_prompt) {
    // The prompt goes to standard error to keep standard output for results, and is flushed so
    // that it shows before the read waits.
    app.Stderr() << prompt << std::flush;
    std::string line;
    std::istream& in = app.Stdin();
    std::getline(in, line);
    // Only a real read failure is reported here. End of input leaves the line empty and falls
    // through to the message_required error.
    if (in.bad()) return Fail("read title: standard input failed");
    std::string t = Trim(line);
    if (!t.empty()) return t;
  }
  return Fail(clibase::UserError("message_required", std::string(missing),
                                 std::string(hint)));
}

// Lets a create go ahead only when the workspace's state names no changeset that is still open. It
// asks the server for the status, since the local state holds just the id here.
Status GuardChangesetCreate(clibase::App& app, const Context& ctx,
                            const v1::ChangesetServiceClient& client,
                            const Deps& deps, const UserConfig& cfg,
                            const State& st) {
  if (st.current_changeset_id.empty()) return Ok();
  v1::GetChangesetRequest req;
  req.set_changeset_id(st.current_changeset_id);
  auto got = client.GetChangeset(deps.authContext(app, ctx, cfg), req);
  if (!got) {
    // A changeset the server does not know cannot be in the way. Any other failure stops the
    // create, because the status is then unknown.
    if (clibase::ChainGRPCStatus(got.error()) == rpc::Code::kNotFound)
      return Ok();
    return std::unexpected(got.error());
  }
  const v1::Changeset& cs = **got;
  if (cs.status() == "abandoned" || cs.status() == "submitted") return Ok();
  // The label prefers the short form of the server's id, then that of the id in the state, then
  // the full id from the state, which is known to be non-empty at this point.
  std::string label =
      clibase::FirstNonEmpty({model::ShortChangesetID(cs.id()),
                              model::ShortChangesetID(st.current_changeset_id),
                              st.current_changeset_id});
  // An empty status is treated as draft, so it gets the advice to update, and the message below
  // always has a status to show.
  if (cs.status() == "draft" || cs.status().empty()) {
    return Fail(clibase::UserError(
        "workspace_changeset_exists",
        "workspace already has draft changeset " + label,
        "Run vn cs update to add a new patchset, or submit/abandon the "
        "current changeset before creating another one."));
  }
  return Fail(clibase::UserError(
      "workspace_changeset_exists",
      fmt::format("workspace already has changeset {} with status {}", label,
                  cs.status()),
      "Run vn cs status " + label +
          " to inspect it before creating another changeset."));
}

// Collects ids without duplicates in the order first met, with the given changeset leading. For
// changeset A and a tree with entries A and B, the result is A, B.
std::vector<std::string> ExcludeChangesetIDsFromStack(
    std::string_view changeset_id, const v1::ChangesetStack* tree) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  auto add = [&](std::string_view id) {
    std::string t = Trim(id);
    if (!t.empty() && seen.insert(t).second) out.push_back(t);
  };
  add(changeset_id);
  if (tree != nullptr) {
    for (const v1::ChangesetStackEntry& e : tree->entries()) {
      add(e.changeset_id());
      // An entry may name its changeset twice, by id and by the embedded record; both are offered,
      // and the set drops the repeat.
      if (e.has_changeset()) add(e.changeset().id());
    }
  }
  return out;
}

// Empty text counts as a flag not given, so an empty result can mean that neither flag was used or
// that the source itself was empty.
Result<std::string> ChangesetDescriptionFlag(std::istream* in,
                                             std::string_view description,
                                             std::string_view file) {
  if (!description.empty() && !file.empty()) {
    return Fail(clibase::UserError(
        "invalid_args", "pass --description or --description-file, not both"));
  }
  if (!description.empty()) return std::string(description);
  if (file.empty()) return std::string();
  if (file == "-") {
    if (in == nullptr) {
      return Fail(clibase::UserError(
          "invalid_args", "--description-file - needs standard input"));
    }
    std::ostringstream buf;
    buf << in->rdbuf();
    // The input stream is tested, not buf: inserting from an input with no characters sets the
    // fail bit on buf, yet an empty input is a valid, empty description.
    if (in->bad()) {
      return Fail(clibase::UserError(
          "description_unreadable",
          "cannot read the description: standard input failed"));
    }
    // The bytes are checked before they are returned because RunChangesetEdit puts a description
    // into a protobuf string field, which is meant to hold UTF-8.
    VN_CHECK_OK(clibase::RequireUTF8("the description read from standard input",
                                     buf.view()));
    return buf.str();
  }
  auto data = platform::ReadFile(std::string(file));
  if (!data) {
    return Fail(clibase::UserError(
        "description_unreadable",
        "cannot read the description: " + data.error().Text()));
  }
  VN_CHECK_OK(clibase::RequireUTF8(
      "the description read from " + std::string(file), *data));
  return std::string(*data);
}

// An absent optional leaves that field out of the request, while a present but empty one is still
// set in it. At least one has to be present, which is checked before a session is opened.
Status RunChangesetEdit(clibase::App& app, const Context& ctx,
                        std::string_view changeset,
                        const std::optional<std::string>& title,
                        const std::optional<std::string>& description,
                        const Deps& deps, const clibase::Options& opts) {
  if (!title && !description) {
    return Fail(clibase::UserError(
        "invalid_args", "nothing to change",
        "Pass --title, --description or --description-file."));
  }
  // The callback captures by reference, so it has to run before this function returns.
  return deps.withChangesetSession(
      app, ctx, changeset, [&](clibase::Session& s, const Target& t) -> Status {
        v1::UpdateChangesetInfoRequest req;
        req.set_changeset_id(t.ChangesetID);
        if (title) req.set_title(*title);
        if (description) req.set_description(*description);
        VN_TRY(cs, s.Changeset().UpdateChangesetInfo(s.Ctx(), req));
        // What is reported from here on comes from the server's reply, not from the arguments, so
        // a field that was not edited is shown with its current value.
        std::string shown = clibase::FirstNonEmpty(
            {model::ShortChangesetID(cs->id()), cs->id()});
        if (opts.JSONOutput()) {
          encoding::Json j = encoding::Json::object();
          j["changeset"] = shown;
          j["title"] = cs->title();
          j["description"] = cs->description();
          return app.WriteJSONOutput(opts, j);
        }
        // The quiet test comes after the update and the JSON branch: it silences only the text
        // report.
        if (opts.quiet) return Ok();
        std::ostream& w = app.Stdout();
        w << "updated " << shown << "\n";
        w << "title: " << cs->title() << "\n";
        if (!cs->description().empty()) {
          w << "description:\n" << IndentLines(cs->description(), "  ") << "\n";
        }
        return Ok();
      });
}

}  // namespace vn::cmd::changeset
