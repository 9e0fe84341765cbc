// Collaborators of a changeset and its hand-off to a new author; the server
// decides who may do either.
#include <fmt/format.h>

#include "cli/clibase/args.h"
#include "cli/clibase/error.h"
#include "cli/clibase/text.h"
#include "cli/internal/cmd/changeset/changeset.h"
#include "core/encoding/utf8.h"
#include "core/strings/strings.h"
#include "proto/core/v1/changeset.vnrpc.h"

namespace vn::cmd::changeset {

namespace {

using strings::Trim;

// Fail wraps the error in a failed result and .error() takes it out again, so both callers can put
// it into a std::unexpected of their own return type.
Error UserRequired() {
  return Fail(clibase::UserError("invalid_args", "user is required",
                                 "Pass a username or subject id."))
      .error();
}

// The members in alphabetical order of their keys.
encoding::Json ListObject(const v1::Changeset& cs) {
  encoding::Json j = encoding::Json::object();
  j["author"] = cs.author();
  j["changeset"] = ShownChangesetID(cs);
  j["changeset_id"] = cs.id();
  j["collaborators"] = NonNilCollaborators(&cs);
  j["original_author"] = cs.original_author();
  return j;
}

}  // namespace

// With two arguments the changeset comes first: {"12", "alice"} gives changeset "12" and user
// "alice". A lone argument is the user, so {"alice"} gives {"", "alice"}. No arguments give two
// empty strings, which the callers' empty-user check then rejects. Arguments past the second are
// ignored.
std::pair<std::string, std::string> SplitOptionalChangesetAndUserArgs(
    const std::vector<std::string>& args) {
  if (args.size() >= 2) return {args[0], args[1]};
  return {"", args.empty() ? "" : args[0]};
}

// A null changeset and one without collaborators both give an empty vector, so the JSON writers
// need no case of their own. The names are copied and outlive the message.
std::vector<std::string> NonNilCollaborators(const v1::Changeset* cs) {
  if (cs == nullptr) return {};
  return {cs->collaborators().begin(), cs->collaborators().end()};
}

Status RunChangesetCollaboratorsList(clibase::App& app, const Context& ctx,
                                     std::string_view changeset,
                                     const Deps& deps,
                                     const clibase::Options& opts) {
  return deps.withChangesetSession(
      app, ctx, changeset, [&](clibase::Session& s, const Target& t) -> Status {
        VN_TRY(cs, s.GetChangeset(t.ChangesetID));
        // JSON is tested before quiet, so with both options set the record is still written; quiet
        // silences only the plain text.
        if (opts.JSONOutput()) return app.WriteJSONOutput(opts, ListObject(cs));
        if (opts.quiet) return Ok();
        // There is no return here because the loop below runs zero times for an empty list.
        if (cs.collaborators_size() == 0) app.Stdout() << "no collaborators\n";
        for (const std::string& c : cs.collaborators())
          app.Stdout() << c << "\n";
        return Ok();
      });
}

namespace {

// Shared body of add and remove. The user is trimmed and checked before the session is opened, so
// a blank name such as "  " fails without any request. The callback captures locals by reference
// and must therefore run before withChangesetSession returns.
Status CollaboratorChange(clibase::App& app, const Context& ctx,
                          std::string_view changeset, std::string_view user_in,
                          const Deps& deps, const clibase::Options& opts,
                          bool add) {
  std::string user = Trim(user_in);
  if (user.empty()) return std::unexpected(UserRequired());
  return deps.withChangesetSession(
      app, ctx, changeset, [&](clibase::Session& s, const Target& t) -> Status {
        // The two requests have different types but both calls yield the same result type, so a
        // lambda invoked on the spot picks one and the error handling and output below are written
        // once.
        Result<std::unique_ptr<v1::Changeset>> got = [&] {
          if (add) {
            v1::AddChangesetCollaboratorRequest req;
            req.set_changeset_id(t.ChangesetID);
            req.set_username(user);
            return s.Changeset().AddChangesetCollaborator(s.Ctx(), req);
          }
          v1::RemoveChangesetCollaboratorRequest req;
          req.set_changeset_id(t.ChangesetID);
          req.set_username(user);
          return s.Changeset().RemoveChangesetCollaborator(s.Ctx(), req);
        }();
        if (!got) return std::unexpected(got.error());
        // The first star unwraps the result, the second the unique_ptr. The reference stays valid
        // only while got is in scope.
        const v1::Changeset& cs = **got;
        std::string shown = ShownChangesetID(cs);
        if (opts.JSONOutput()) {
          encoding::Json j = encoding::Json::object();
          j["changeset"] = shown;
          j["changeset_id"] = cs.id();
          j["collaborators"] = NonNilCollaborators(&cs);
          return app.WriteJSONOutput(opts, j);
        }
        if (!opts.quiet) {
          // The name printed is the trimmed input, while the changeset id comes from the reply.
          app.Stdout() << (add ? fmt::format("added {} as collaborator on {}\n",
                                             user, shown)
                               : fmt::format(
                                     "removed {} from collaborators on {}\n",
                                     user, shown));
        }
        return Ok();
      });
}

}  // namespace

Status RunChangesetCollaboratorAdd(clibase::App& app, const Context& ctx,
                                   std::string_view changeset,
                                   std::string_view user, const Deps& deps,
                                   const clibase::Options& opts) {
  return CollaboratorChange(app, ctx, changeset, user, deps, opts, true);
}

Status RunChangesetCollaboratorRemove(clibase::App& app, const Context& ctx,
                                      std::string_view changeset,
                                      std::string_view user, const Deps& deps,
                                      const clibase::Options& opts) {
  return CollaboratorChange(app, ctx, changeset, user, deps, opts, false);
}

// Follows the same order as a collaborator change: trim and check the user, open the session, send
// one request, then report from the changeset in the reply.
Status RunChangesetHandoff(clibase::App& app, const Context& ctx,
                           std::string_view changeset, std::string_view user_in,
                           const Deps& deps, const clibase::Options& opts) {
  std::string user = Trim(user_in);
  if (user.empty()) return std::unexpected(UserRequired());
  return deps.withChangesetSession(
      app, ctx, changeset, [&](clibase::Session& s, const Target& t) -> Status {
        v1::HandoffChangesetRequest req;
        req.set_changeset_id(t.ChangesetID);
        req.set_username(user);
        VN_TRY(cs, s.Changeset().HandoffChangeset(s.Ctx(), req));
        std::string shown = ShownChangesetID(*cs);
        if (opts.JSONOutput()) {
          encoding::Json j = encoding::Json::object();
          // The author is read from the reply, not echoed from the argument, so a subject id typed
          // by the user may be shown in another form.
          j["author"] = cs->author();
          j["changeset"] = shown;
          j["changeset_id"] = cs->id();
          j["original_author"] = cs->original_author();
          return app.WriteJSONOutput(opts, j);
        }
        if (opts.quiet) return Ok();
        // The original author is mentioned only when the reply carries one; the JSON record above
        // has the key in either case, possibly as an empty string.
        if (!cs->original_author().empty()) {
          app.Stdout() << fmt::format(
              "handed off {} to {} (original author: {})\n", shown,
              cs->author(), cs->original_author());
        } else {
          app.Stdout() << fmt::format("handed off {} to {}\n", shown,
                                      cs->author());
        }
        return Ok();
      });
}

}  // namespace vn::cmd::changeset
