// The `vn group` tree and its six subcommands.
#include "cli/internal/cmd/group/group.h"

#include <fmt/format.h>

#include "cli/clibase/args.h"
#include "cli/clibase/command_builder.h"
#include "cli/clibase/error.h"
#include "cli/clibase/output.h"
#include "contracts/model/model.h"
#include "core/strings/strings.h"
#include "proto/core/v1/auth.vnrpc.h"

namespace vn::cmd::group {

namespace v1 = ::vornwell::core::v1;

// The order of the rows is the order of the keys in the JSON. username and subject_id are written
// even when empty, the rest only when set.
const clibase::FieldTable<MemberOutput>& MemberOutput::JSONFields() {
  using F = clibase::FieldTable<MemberOutput>;
  using O = MemberOutput;
  static const F table{F::Always("username", &O::username),
                       F::Always("subject_id", &O::subject_id),
                       F::OmitEmpty("display_name", &O::display_name),
                       F::OmitEmpty("kind", &O::kind),
                       F::OmitEmpty("added_by", &O::added_by),
                       F::OmitEmpty("created_at", &O::created_at)};
  return table;
}

// The rows marked Always keep the record's shape stable: a group without members still shows
// "member_count":0 and "members":[].
const clibase::FieldTable<Output>& Output::JSONFields() {
  using F = clibase::FieldTable<Output>;
  using O = Output;
  static const F table{F::OmitEmpty("id", &O::id),
                       F::Always("account", &O::account),
                       F::Always("name", &O::name),
                       F::Always("handle", &O::handle),
                       F::OmitEmpty("description", &O::description),
                       F::OmitEmpty("created_by", &O::created_by),
                       F::OmitEmpty("created_at", &O::created_at),
                       F::OmitEmpty("updated_at", &O::updated_at),
                       F::Always("member_count", &O::member_count),
                       F::Always("members", &O::members)};
  return table;
}

Output FromProto(const v1::AccountGroup* g) {
  Output o;
  // A null message gives a default record with empty strings, a zero count and no members.
  if (g == nullptr) return o;
  o.id = g->id();
  o.account = g->account();
  o.name = g->name();
  o.handle = g->handle();
  o.description = g->description();
  o.created_by = g->created_by();
  o.created_at = g->created_at();
  o.updated_at = g->updated_at();
  for (const v1::AccountGroupMember& m : g->members()) {
    // The values are matched to MemberOutput by position and all are strings, so a wrong order
    // would still compile; keep it in step with the declaration.
    o.members.push_back({m.username(), m.subject_id(), m.display_name(),
                         m.kind(), m.added_by(), m.created_at()});
  }
  // The server's count wins unless it is zero while members are listed; then the length of the
  // list is used. A count of 0 with two members becomes 2.
  o.member_count = g->member_count();
  if (o.member_count == 0 && !o.members.empty())
    o.member_count = static_cast<int32_t>(o.members.size());
  return o;
}

namespace {

using command::Command;
using CommandPtr = std::unique_ptr<Command>;

constexpr std::string_view kRefHint =
    "Use @account/name, for example @acme/api.";

// Adds a hint to a server error by its code, for the three codes below; an error with another code
// gets no hint from this table. It is meant for errors of the group calls, not for those of
// ResolveTarget, which bring their own.
Error WrapError(const Error& err) {
  // Built once, on the first error, and shared by later calls.
  static const clibase::DomainErrorOverrides kHints = [] {
    clibase::DomainErrorOverrides o;
    o[rpc::Code::kPermissionDenied] = {
        "", "", "Account groups are managed by account owners and admins.",
        nullptr};
    o[rpc::Code::kNotFound] = {
        "", "", "Check the @account/name group handle and username.", nullptr};
    o[rpc::Code::kAlreadyExists] = {"", "", "Pick another group name.",
                                    nullptr};
    return o;
  }();
  return clibase::WithDomainErrorHints(err, kHints);
}

// The username of add and rm, trimmed and without one leading "@".
Result<std::string> Username(std::string_view text, std::string_view hint) {
  // Trimming comes first so that " @bob " becomes "bob". Only one "@" is dropped: "@@bob" stays
  // "@bob".
  std::string u = strings::Trim(text);
  if (u.starts_with("@")) u.erase(0, 1);
  // A lone "@" ends up here as well. Callers run this check before they open a session, so a bad
  // name costs no request.
  if (u.empty()) {
    return Fail(clibase::UserError("invalid_username", "username is required",
                                   std::string(hint)));
  }
  return u;
}

// One call on a resolved group whose answer is a group, written as the
// record or a line made by `line`.
Status RunOnGroup(
    clibase::App& app, const Context& ctx, std::string_view ref,
    const clibase::Options& opts,
    const std::function<Result<std::unique_ptr<v1::AccountGroup>>(
        clibase::Session&, const Target&)>& call,
    const std::function<void(std::ostream&, const Output&)>& text) {
  // Lives outside the callback because the output is written after the session work has returned;
  // a failed call therefore prints nothing.
  Output out;
  VN_CHECK_OK(app.WithSession(ctx, [&](clibase::Session& s) -> Status {
    // A reference that cannot be resolved returns its own error, and `call` is never made.
    VN_TRY(target, ResolveTarget(s, ref));
    auto got = call(s, target);
    // Server errors from each command that uses this function get their group hints here, so the
    // `call` lambdas can return them untouched.
    if (!got) return Fail(WrapError(got.error()));
    out = FromProto(got->get());
    return Ok();
  }));
  // The text is passed as a function, which leaves it to the output options whether the line or
  // the record is written.
  return clibase::WriteSchemaOutput(app.Stdout(), opts, out, [&]() -> Status {
    text(app.Stdout(), out);
    return Ok();
  });
}

void ShowText(std::ostream& w, const Output& g) {
  w << g.handle << "\n";
  if (!g.description.empty()) w << "description: " << g.description << "\n";
  // Prints the record's count and not the length of the list, so the two can differ when the
  // server reports more members than it sent.
  w << "members (" << g.member_count << "):\n";
  if (g.members.empty()) w << "  (none)\n";
  for (const MemberOutput& m : g.members) {
    // A member without a username is shown by subject id.
    std::string name = m.username.empty() ? m.subject_id : m.username;
    std::vector<std::string> notes;
    // A display name "Build Bot" and the kind "agent" give "(Build Bot, agent)"; with neither set
    // the parentheses are left out.
    if (!m.display_name.empty()) notes.push_back(m.display_name);
    if (!m.kind.empty()) notes.push_back(m.kind);
    if (notes.empty()) {
      w << "  " << name << "\n";
    } else {
      w << "  " << name << "\t(" << strings::Join(notes, ", ") << ")\n";
    }
  }
}

// Gathers the groups inside the session and prints after it. It does not go through RunOnGroup,
// because the answer is a list with an account around it.
Status RunList(clibase::App& app, const Context& ctx, std::string_view account,
               const clibase::Options& opts) {
  std::string listed;
  std::vector<Output> groups;
  VN_CHECK_OK(app.WithSession(ctx, [&](clibase::Session& s) -> Status {
    std::string acct = strings::Trim(account);
    if (acct.starts_with("@")) acct.erase(0, 1);
    // Nothing, blanks or a lone "@" all mean the default account, which is looked up only in this
    // case.
    if (acct.empty()) {
      VN_TRY(def, s.DefaultAccount());
      acct = std::move(def);
    }
    v1::ListGroupsRequest req;
    req.set_account(acct);
    auto got = s.Auth().ListGroups(s.Ctx(), req);
    if (!got) return Fail(WrapError(got.error()));
    // The account printed later is the one the server answered with, not the text the user typed.
    listed = (*got)->account();
    for (const v1::AccountGroup& g : (*got)->groups())
      groups.push_back(FromProto(&g));
    return Ok();
  }));
  if (opts.JSONOutput()) {
    // The list has its own JSON shape, built by hand: the account and an array of group records,
    // which is [] when there are none.
    clibase::Json j = clibase::Json::object();
    j["account"] = listed;
    clibase::Json list = clibase::Json::array();
    for (const Output& g : groups) list.push_back(g);
    j["groups"] = std::move(list);
    return app.WriteJSONOutput(opts, j);
  }
  // Checked after the JSON branch, so quiet silences only the text.
  if (opts.quiet) return Ok();
  if (groups.empty()) app.Stdout() << "no groups in " << listed << "\n";
  for (const Output& g : groups) {
    // Columns are separated by tabs, and the description column appears only when there is one:
    // "@acme/api", then "1 member", then the text.
    std::string line = fmt::format("{}\t{} {}", g.handle, g.member_count,
                                   g.member_count == 1 ? "member" : "members");
    if (!g.description.empty()) line += "\t" + g.description;
    app.Stdout() << line << "\n";
  }
  return Ok();
}

// Reports from the resolved reference, since the answer of the delete call is not read; account
// and name must therefore be kept past the session.
Status RunDelete(clibase::App& app, const Context& ctx, std::string_view ref,
                 const clibase::Options& opts) {
  Target target;
  VN_CHECK_OK(app.WithSession(ctx, [&](clibase::Session& s) -> Status {
    VN_TRY(t, ResolveTarget(s, ref));
    target = std::move(t);
    v1::DeleteGroupRequest req;
    req.set_account(target.account);
    req.set_name(target.name);
    auto got = s.Auth().DeleteGroup(s.Ctx(), req);
    if (!got) return Fail(WrapError(got.error()));
    return Ok();
  }));
  // Formatted from account and name, so the output shows the full handle even if the user gave a
  // bare name.
  const std::string handle =
      model::FormatGroupHandle(target.account, target.name);
  if (opts.JSONOutput()) {
    clibase::Json j = clibase::Json::object();
    j["account"] = target.account;
    j["deleted"] = true;
    j["handle"] = handle;
    j["name"] = target.name;
    return app.WriteJSONOutput(opts, j);
  }
  if (!opts.quiet) app.Stdout() << "deleted group " << handle << "\n";
  return Ok();
}

}  // namespace

// Turns the user's text into account and name without asking whether the group exists; that shows
// only in the call that follows. It needs the session just for the default account of a bare name.
Result<Target> ResolveTarget(clibase::Session& s, std::string_view ref) {
  std::string r = strings::Trim(ref);
  if (r.empty()) {
    return Fail(clibase::UserError(
        "invalid_group", "group reference is required", std::string(kRefHint)));
  }
  // Parse errors keep their text but are reported under one code with the usage hint.
  auto invalid = [](const Error& e) {
    return Fail(
        clibase::UserError("invalid_group", e.Text(), std::string(kRefHint)));
  };
  // A slash without "@" is a full reference too: "acme/api" becomes "@acme/api" before the strict
  // parse. An "@" without a slash also goes this way, so "@api" is never taken as a bare name.
  if (r.starts_with("@") || r.find('/') != std::string::npos) {
    if (!r.starts_with("@")) r.insert(r.begin(), '@');
    auto parsed = model::ParseGroupRefStrict(r);
    if (!parsed) return invalid(parsed.error());
    return Target{parsed->account, parsed->name};
  }
  // The name is checked before the default account is requested, so a malformed one fails without
  // that lookup.
  auto name = model::NormalizeGroupName(r);
  if (!name) return invalid(name.error());
  VN_TRY(account, s.DefaultAccount());
  return Target{account, *name};
}

// Builds the whole command tree. Each Run lambda keeps its own copy of b, because it is called
// long after this function has returned.
std::unique_ptr<command::Command> NewCommand(std::shared_ptr<clibase::App> app,
                                             const clibase::Options& options) {
  const clibase::CommandBuilder<> b(std::move(app), options);
  auto group =
      b.New("group", "Create and manage account groups (@account/name)");
  clibase::MarkSchemaGroup(&group->Annotations);
  // `vn group` does nothing by itself; without a subcommand it goes to RequireSubcommand with a
  // callback that prints the help.
  group->Run = [](Command& cmd, const std::vector<std::string>&) {
    return clibase::RequireSubcommand("group", [&cmd] { (void)cmd.Help(); });
  };

  auto create = b.New("create <@account/name>",
                      "Create an account group (account owner or admin only)",
                      clibase::ExactArgs(1,
                                         "vn group create <@account/name> "
                                         "[--description text]"));
  // The flag writes through the raw pointer while the command line is parsed, and Run reads the
  // value afterwards. The copy of the shared pointer in Run keeps the string alive for both.
  auto description = std::make_shared<std::string>();
  create->Flags().String(description.get(), "description", "",
                         "optional group description (up to 500 characters)");
  create->Run = [b, description](Command& c,
                                 const std::vector<std::string>& args) {
    return RunOnGroup(
        b.app(), c.Context(), args[0], b.options(),
        [&](clibase::Session& s, const Target& t) {
          v1::CreateGroupRequest req;
          req.set_account(t.account);
          req.set_name(t.name);
          req.set_description(*description);
          return s.Auth().CreateGroup(s.Ctx(), req);
        },
        [](std::ostream& w, const Output& g) {
          w << "created group " << g.handle << "\n";
        });
  };

  auto list = b.New("list [account]", "List groups in an account",
                    clibase::MaxArgs(1, "vn group list [account]"));
  list->Run = [b](Command& c, const std::vector<std::string>& args) {
    // A missing argument is passed as empty text, which RunList takes as the default account.
    return RunList(b.app(), c.Context(), args.empty() ? "" : args[0],
                   b.options());
  };

  auto show = b.New("show <@account/name>", "Show a group and its members",
                    clibase::ExactArgs(1, "vn group show <@account/name>"));
  show->Run = [b](Command& c, const std::vector<std::string>& args) {
    return RunOnGroup(
        b.app(), c.Context(), args[0], b.options(),
        [](clibase::Session& s, const Target& t) {
          v1::GetGroupRequest req;
          req.set_account(t.account);
          req.set_name(t.name);
          return s.Auth().GetGroup(s.Ctx(), req);
        },
        ShowText);
  };

  auto del = b.New("delete <@account/name>",
                   "Delete an account group (account owner or admin only)",
                   clibase::ExactArgs(1, "vn group delete <@account/name>"));
  del->Run = [b](Command& c, const std::vector<std::string>& args) {
    return RunDelete(b.app(), c.Context(), args[0], b.options());
  };

  auto add =
      b.New("add <@account/name> <username>",
            "Add a user or agent to a group (account owner or admin only)",
            clibase::ExactArgs(2, "vn group add <@account/name> <username>"));
  add->Run = [b](Command& c, const std::vector<std::string>& args) -> Status {
    // Runs before RunOnGroup, so an empty username is reported ahead of a bad group reference.
    VN_TRY(user, Username(args[1],
                          "Pass the username of an existing user or "
                          "agent."));
    return RunOnGroup(
        b.app(), c.Context(), args[0], b.options(),
        [&](clibase::Session& s, const Target& t) {
          v1::AddGroupMemberRequest req;
          req.set_account(t.account);
          req.set_name(t.name);
          req.set_username(user);
          return s.Auth().AddGroupMember(s.Ctx(), req);
        },
        [&](std::ostream& w, const Output& g) {
          // Shows the cleaned username that was sent, not the raw argument.
          w << "added " << user << " to " << g.handle << "\n";
        });
  };

  auto rm =
      b.New("rm <@account/name> <username>",
            "Remove a user or agent from a group (account owner or admin "
            "only)",
            clibase::ExactArgs(2, "vn group rm <@account/name> <username>"));
  rm->Aliases = {"remove"};
  rm->Run = [b](Command& c, const std::vector<std::string>& args) -> Status {
    VN_TRY(user, Username(args[1],
                          "Pass the username of the group member to remove."));
    return RunOnGroup(
        b.app(), c.Context(), args[0], b.options(),
        [&](clibase::Session& s, const Target& t) {
          v1::RemoveGroupMemberRequest req;
          req.set_account(t.account);
          req.set_name(t.name);
          req.set_username(user);
          return s.Auth().RemoveGroupMember(s.Ctx(), req);
        },
        [&](std::ostream& w, const Output& g) {
          w << "removed " << user << " from " << g.handle << "\n";
        });
  };
  // list and delete are left out because they write JSON of their own instead of an Output record.
  // This has to stay above the loop below, which moves the commands away and leaves these pointers
  // null.
  clibase::WithSchemaOutput<Output>(&create->Annotations, &show->Annotations,
                                    &add->Annotations, &rm->Annotations);
  for (CommandPtr* c : {&create, &list, &show, &del, &add, &rm})
    group->AddCommand(std::move(*c));
  return group;
}

}  // namespace vn::cmd::group
