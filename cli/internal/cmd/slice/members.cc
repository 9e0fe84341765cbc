// `vn slice share`, `unshare`, `leave` and `members`: roles on one slice for
// people, agents and account groups outside the account that owns it.
#include <fmt/format.h>

#include "cli/clibase/error.h"
#include "cli/clibase/output.h"
#include "cli/internal/cmd/slice/internal.h"
#include "contracts/model/model.h"
#include "core/strings/strings.h"
#include "proto/core/v1/slice.vnrpc.h"
#include "rpc/status.h"

namespace vn::cmd::slice {

// Manages roles on a single slice: granting, removing, giving up and listing them.
// NewMemberCommands builds the commands, and their closures call RunShare, RunRemoveMember or
// RunMembers, which send one request inside a slice session and turn a refusal into a user error
// through SliceMemberError. Replies are copied from protocol messages into output structs, whose
// field tables drive the JSON form while callbacks write the text form. These tables are
// function-local statics, built on first use and returned by reference. A field marked Always is a
// fixed part of the JSON; one marked OmitEmpty disappears when it has no value.
const clibase::FieldTable<MemberOutput>& MemberOutput::JSONFields() {
  using F = clibase::FieldTable<MemberOutput>;
  using O = MemberOutput;
  static const F table{F::Always("username", &O::username),
                       F::Always("subject_id", &O::subject_id),
                       F::Always("role", &O::role),
                       F::OmitEmpty("display_name", &O::display_name),
                       F::OmitEmpty("kind", &O::kind),
                       F::OmitEmpty("added_by", &O::added_by),
                       F::OmitEmpty("created_at", &O::created_at)};
  return table;
}

// A group is identified by more than its handle: id, account and name are always present too, so a
// reader of the JSON need not parse the handle.
const clibase::FieldTable<GroupMemberOutput>& GroupMemberOutput::JSONFields() {
  using F = clibase::FieldTable<GroupMemberOutput>;
  using O = GroupMemberOutput;
  static const F table{F::Always("group_id", &O::group_id),
                       F::Always("account", &O::account),
                       F::Always("name", &O::name),
                       F::Always("handle", &O::handle),
                       F::Always("role", &O::role),
                       F::OmitEmpty("added_by", &O::added_by),
                       F::OmitEmpty("created_at", &O::created_at)};
  return table;
}

const clibase::FieldTable<MembersOutput>& MembersOutput::JSONFields() {
  using F = clibase::FieldTable<MembersOutput>;
  using O = MembersOutput;
  // Members stays in the JSON even as an empty list, so scripts can iterate over it without a
  // presence test, while group_members is left out when there are none.
  static const F table{F::Always("slice", &O::slice),
                       F::Always("members", &O::members),
                       F::OmitEmpty("group_members", &O::group_members)};
  return table;
}

// Converts one protocol member, giving a record of empty fields for a null pointer. The
// initializer is positional: its order must follow the field declarations of MemberOutput. Since
// the accessors supply similar text values, two exchanged entries could compile and silently
// mislabel the output.
MemberOutput MemberFromProto(const v1::SliceMember* m) {
  if (m == nullptr) return {};
  return {m->username(), m->subject_id(), m->role(),      m->display_name(),
          m->kind(),     m->added_by(),   m->created_at()};
}

namespace {

using command::Command;

// The order here is the order in which the error message for a bad role lists them. The help text,
// the usage line and the flag description spell the roles out separately, so a new role has to be
// added there as well.
constexpr std::string_view kShareRoles[] = {"admin", "writer", "contributor",
                                            "reader"};

// Maps the server's status code to an error the user can act on. The code is looked up through the
// error chain, so a wrapped status is recognized too. The reference is used for the permission
// message, which names the slice and the account whose owners or admins may share it.
Error SliceMemberError(const Error& err, const v1::SliceRef& ref) {
  auto code = clibase::ChainGRPCStatus(err);
  // A bad argument and an unknown name share one error code; the server's own message tells them
  // apart.
  if (code == rpc::Code::kInvalidArgument || code == rpc::Code::kNotFound) {
    return clibase::UserError("slice_member_rejected", rpc::MessageOf(err));
  }
  if (code == rpc::Code::kPermissionDenied) {
    return clibase::UserError(
        "permission_denied", rpc::MessageOf(err),
        fmt::format("Sharing {} takes an owner or admin of account {} or of "
                    "the slice.",
                    SlashRef(ref), ref.account()));
  }
  if (code == rpc::Code::kUnimplemented) {
    return clibase::UserError(
        "slice_members_unavailable",
        "this server does not support slice members yet",
        "Upgrade the server, or share through an organization (vn account "
        "create-org).");
  }
  // Other failures, such as a lost connection, keep their original error so that their code and
  // cause are not hidden.
  return err;
}

Status RunShare(clibase::App& app, const Context& ctx, std::string_view slice,
                std::string_view member, const clibase::Options& opts,
                std::string_view role_flag) {
  // The role is normalized before the lookup, so " Writer " is accepted and sent as "writer". The
  // check runs before the session is requested, which means a misspelled role fails without a call
  // to the server.
  const std::string role = strings::TrimLower(role_flag);
  if (std::find(std::begin(kShareRoles), std::end(kShareRoles), role) ==
      std::end(kShareRoles)) {
    return Fail(clibase::UserError(
        "invalid_role",
        fmt::format("role must be one of {}", fmt::join(kShareRoles, ", ")),
        "Pass --role reader, contributor, writer or admin."));
  }
  return clibase::WithSliceSession(
      app, ctx, slice, false,
      [&](clibase::Session& s, const v1::SliceRef& ref) -> Status {
        v1::SetSliceMemberRequest req;
        *req.mutable_slice() = ref;
        req.set_username(strings::Trim(member));
        req.set_role(role);
        auto got = s.Slice().SetSliceMember(s.Ctx(), req);
        // The error is converted by hand here, not passed up by a macro, because SliceMemberError
        // needs the resolved reference.
        if (!got) return Fail(SliceMemberError(got.error(), ref));
        MemberOutput out = MemberFromProto(got->get());
        // The callback writes the text form and reads `out`, so the name and role shown are the
        // ones in the server's reply and not the typed arguments.
        return clibase::WriteSchemaOutput(
            app.Stdout(), opts, out, [&]() -> Status {
              std::ostream& w = app.Stdout();
              const std::string label = SlashRef(ref);
              w << "shared " << label << " with " << out.username << " as "
                << out.role << "\n";
              // The home slice spans the account's whole tree, so sharing it grants far more than
              // a usual slice does. The note appears after the role has been granted; it informs
              // and does not ask for confirmation.
              if (ref.slice() == "home") {
                w << "note: " << ref.account() << "/home covers everything in /"
                  << ref.account() << "; a narrower slice shares less\n";
              }
              // A leading @ marks an account group. In that case the people who can run the
              // command are the group's members, so the sentence is worded for them: @acme/devs
              // gives "members of @acme/devs can now run: vn init acme/web".
              if (out.username.starts_with("@")) {
                w << "members of " << out.username << " can now run: vn init "
                  << label << "\n";
              } else {
                w << out.username << " can now run: vn init " << label << "\n";
              }
              return Ok();
            });
      });
}

// Serves both unshare and leave. An empty name stands for the caller, which is what the leave
// command passes; the same test later selects the wording of the result.
Status RunRemoveMember(clibase::App& app, const Context& ctx,
                       std::string_view slice, std::string_view member,
                       const clibase::Options& opts) {
  // Trimmed once, outside the lambda, so the request, the JSON and the text agree on the name. The
  // lambda captures it by reference, which holds because the session call finishes before this
  // function returns.
  const std::string who = strings::Trim(member);
  return clibase::WithSliceSession(
      app, ctx, slice, false,
      [&](clibase::Session& s, const v1::SliceRef& ref) -> Status {
        v1::RemoveSliceMemberRequest req;
        *req.mutable_slice() = ref;
        req.set_username(who);
        auto got = s.Slice().RemoveSliceMember(s.Ctx(), req);
        if (!got) return Fail(SliceMemberError(got.error(), ref));
        if (opts.JSONOutput()) {
          clibase::Json j = clibase::Json::object();
          // The reply is not consulted for the name. For leave, where no name is known here, the
          // JSON carries the word "you" instead of an empty string.
          j["removed"] = who.empty() ? std::string("you") : who;
          j["slice"] = SlashRef(ref);
          return app.WriteJSONOutput(opts, j);
        }
        if (opts.quiet) return Ok();
        if (who.empty()) {
          app.Stdout() << "left " << SlashRef(ref) << "\n";
        } else {
          app.Stdout() << who << " no longer has a role on " << SlashRef(ref)
                       << "\n";
        }
        return Ok();
      });
}

// Writes one tab-separated line per member and then per group: name, role, and notes in
// parentheses. A member ana with role writer, kind user, no display name and added_by bo becomes
// ana, writer and (user, added by bo).
void WriteMembersText(std::ostream& w, const MembersOutput& out,
                      const v1::SliceRef& ref) {
  for (const MemberOutput& m : out.members) {
    // A username of blanks counts as missing and the subject id takes its place, so an account
    // without a username can still be identified. If both are blank, the name column is left
    // empty.
    std::string name = !strings::Trim(m.username).empty()     ? m.username
                       : !strings::Trim(m.subject_id).empty() ? m.subject_id
                                                              : "";
    std::vector<std::string> notes;
    if (!m.display_name.empty()) notes.push_back(m.display_name);
    if (!m.kind.empty()) notes.push_back(m.kind);
    if (!m.added_by.empty()) notes.push_back("added by " + m.added_by);
    w << name << "\t" << m.role << "\t(" << strings::Join(notes, ", ") << ")\n";
  }
  for (const GroupMemberOutput& g : out.group_members) {
    std::string name = g.handle;
    // The handle sent by the server is preferred. It is rebuilt from account and name only when
    // both are present, as half a handle would point to no group.
    if (name.empty() && !g.account.empty() && !g.name.empty())
      name = model::FormatGroupHandle(g.account, g.name);
    // Starts with "group" so these rows can be told from people and agents, whose notes carry
    // their own kind.
    std::vector<std::string> notes{"group"};
    if (!g.added_by.empty()) notes.push_back("added by " + g.added_by);
    w << name << "\t" << g.role << "\t(" << strings::Join(notes, ", ") << ")\n";
  }
  // Both lists must be empty before this is said; a slice shared with just a group has no members
  // but is still shared.
  if (out.members.empty() && out.group_members.empty()) {
    w << out.slice << " is not shared with anyone outside account "
      << ref.account() << "\n";
  }
  // Written in every case, since the rows above cover roles given on the slice and not access that
  // comes from belonging to the account.
  w << "The members of account " << ref.account()
    << " have access too: vn account members " << ref.account() << "\n";
}

Status RunMembers(clibase::App& app, const Context& ctx, std::string_view slice,
                  const clibase::Options& opts) {
  return clibase::WithSliceSession(
      app, ctx, slice, false,
      [&](clibase::Session& s, const v1::SliceRef& ref) -> Status {
        v1::ListSliceMembersRequest req;
        *req.mutable_slice() = ref;
        auto got = s.Slice().ListSliceMembers(s.Ctx(), req);
        if (!got) return Fail(SliceMemberError(got.error(), ref));
        MembersOutput out;
        out.slice = SlashRef(ref);
        // The records are copied out of the reply, so `out` stands on its own when the output
        // callback reads it. MemberFromProto takes a pointer, hence the address of the loop
        // reference.
        for (const v1::SliceMember& m : (*got)->members())
          out.members.push_back(MemberFromProto(&m));
        for (const v1::SliceGroupMember& g : (*got)->group_members()) {
          // Positional like the member conversion: the values must follow the declaration order of
          // GroupMemberOutput.
          out.group_members.push_back({g.group_id(), g.account(), g.name(),
                                       g.handle(), g.role(), g.added_by(),
                                       g.created_at()});
        }
        return clibase::WriteSchemaOutput(
            app.Stdout(), opts, out, [&]() -> Status {
              WriteMembersText(app.Stdout(), out, ref);
              return Ok();
            });
      });
}

}  // namespace

// Returns the commands in the order in which they are to appear in the group; NewCommand adds them
// ahead of its own.
std::vector<CommandPtr> NewMemberCommands(const Builder& b) {
  std::vector<CommandPtr> out;
  auto share = b.New(
      "share <slice|account:slice> <username|@account/group>",
      "Give a person, agent, or account group a role on one slice (reader, "
      "contributor, writer or admin)",
      clibase::ExactArgs(2,
                         "vn slice share <slice|account:slice> "
                         "<username|@account/group> [--role "
                         "reader|contributor|writer|admin]"));
  share->Long =
      "Give a person, agent, or account group (@account/name) a role on one "
      "slice, without adding them to the account that owns it:\nreader (read "
      "and clone), contributor (propose changesets and patchsets with "
      "secretless CI),\nwriter (submit, approve, tag and run CI with secrets) "
      "or admin (also manage the slice's\nmembers). Changing the role runs "
      "share again. The slice's definition, CI daemon\nand secrets stay with "
      "the account's owners and admins.";
  // Starts empty and gets its value from the flag, whose default is writer. Sharing without --role
  // therefore grants write access, not the narrower reader role.
  auto role = std::make_shared<std::string>();
  share->Flags().String(role.get(), "role", "writer",
                        "reader, contributor, writer or admin");
  // The type named here must match what RunShare writes, or the announced schema would not
  // describe the actual output. The same holds for MembersOutput and RunMembers below.
  clibase::WithSchemaOutput<MemberOutput>(&share->Annotations);
  share->Run = [b, role](Command& c, const std::vector<std::string>& args) {
    return RunShare(b.app(), c.Context(), args[0], args[1], b.options(), *role);
  };
  out.push_back(std::move(share));

  auto unshare =
      b.New("unshare <slice|account:slice> <username|@account/group>",
            "Take away a user's, agent's, or group's role on a slice",
            clibase::ExactArgs(2,
                               "vn slice unshare <slice|account:slice> "
                               "<username|@account/group>"));
  unshare->Aliases = {"revoke"};
  unshare->Run = [b](Command& c, const std::vector<std::string>& args) {
    return RunRemoveMember(b.app(), c.Context(), args[0], args[1], b.options());
  };
  out.push_back(std::move(unshare));

  auto leave =
      b.New("leave <slice|account:slice>",
            "Give up your role on a slice shared with you",
            clibase::ExactArgs(1, "vn slice leave <slice|account:slice>"));
  leave->Run = [b](Command& c, const std::vector<std::string>& args) {
    // The empty member name makes RunRemoveMember act on the caller, so leave needs no request
    // type of its own.
    return RunRemoveMember(b.app(), c.Context(), args[0], "", b.options());
  };
  out.push_back(std::move(leave));

  auto members =
      b.New("members <slice|account:slice>", "List who a slice is shared with",
            clibase::ExactArgs(1, "vn slice members <slice|account:slice>"));
  clibase::WithSchemaOutput<MembersOutput>(&members->Annotations);
  members->Run = [b](Command& c, const std::vector<std::string>& args) {
    return RunMembers(b.app(), c.Context(), args[0], b.options());
  };
  out.push_back(std::move(members));
  return out;
}

}  // namespace vn::cmd::slice
