// `vn slice secret set`, `rm` and `ls`: the CI secrets of one slice's
// folders, through the slice service.
#include <fmt/format.h>

#include "cli/clibase/args.h"
#include "cli/clibase/command_builder.h"
#include "cli/clibase/output.h"
#include "cli/internal/cmd/secret/internal.h"
#include "cli/internal/cmd/secret/secret.h"
#include "proto/core/v1/slice.vnrpc.h"

namespace vn::cmd::secret {

namespace {

using command::Command;

// Builds the set, rm and ls commands for one slice's secrets and runs them against the slice
// service. NewSliceCommand makes the group, and each handler passes its positional arguments to a
// Run function, which opens a slice session and sends one request from inside the lambda. Those
// lambdas capture by reference, so they must finish before the Run function returns. JSON output
// is tested before quiet and therefore wins when both are set. Changes send server errors through
// SecretError for its hints, while listing returns them as they come.
struct SliceSecretOutput {
  std::string name, secret_id;
  std::vector<std::string> paths;
  static const clibase::FieldTable<SliceSecretOutput>& JSONFields() {
    using F = clibase::FieldTable<SliceSecretOutput>;
    // The strings are the JSON keys that scripts read: a member can be renamed freely, but a
    // changed string changes the output.
    static const F table{F::Always("name", &SliceSecretOutput::name),
                         F::Always("secret_id", &SliceSecretOutput::secret_id),
                         F::Always("paths", &SliceSecretOutput::paths)};
    return table;
  }
};

// Takes the session's reference rather than the typed text, so the output names the account even
// when the user gave just a slice.
std::string Label(const v1::SliceRef& ref) {
  return ref.account() + ":" + ref.slice();
}

// The order saves work and surprises: a bad name fails before anything is read from a pipe or
// prompted for, and the value is complete before the session opens, so no session waits while
// someone types.
Status RunSliceSecretSet(clibase::App& app, const Context& ctx,
                         std::string_view slice, std::string_view name,
                         const std::optional<std::string>& value_arg,
                         const clibase::Options& opts) {
  // Written to standard error, so JSON on standard output stays parseable. The note does not stop
  // the command, and it appears under quiet too.
  if (value_arg) {
    app.Stderr() << "note: a value on the command line is visible to other "
                    "processes and kept in shell history; pipe it in instead: "
                    "printf %s \"$VALUE\" | vn slice secret set "
                 << slice << " " << name << "\n";
  }
  VN_CHECK_OK(CheckSecretName(name));
  std::string value;
  if (value_arg) {
    value = *value_arg;
  } else {
    VN_TRY(read, ReadSecretValue(app, ctx, name));
    value = std::move(read);
  }
  return clibase::WithSliceSession(
      app, ctx, slice, false,
      [&](clibase::Session& s, const v1::SliceRef& ref) -> Status {
        v1::SetSliceSecretRequest req;
        *req.mutable_slice() = ref;
        req.set_name(std::string(name));
        req.set_value(value);
        auto done = s.Slice().SetSliceSecret(s.Ctx(), req);
        if (!done) return Fail(SecretError(done.error()));
        // Both forms of the reply name the secret and the slice but leave the value out, as output
        // may end up in logs.
        if (opts.JSONOutput()) {
          clibase::Json j = clibase::Json::object();
          j["name"] = std::string(name);
          j["set"] = true;
          j["slice"] = Label(ref);
          return app.WriteJSONOutput(opts, j);
        }
        if (!opts.quiet) {
          app.Stdout() << "set secret " << name << " for slice " << Label(ref)
                       << "\n";
        }
        return Ok();
      });
}

Status RunSliceSecretRemove(clibase::App& app, const Context& ctx,
                            std::string_view slice, std::string_view name,
                            const clibase::Options& opts) {
  // A name that set would refuse is turned down here as well, before a session is opened.
  VN_CHECK_OK(CheckSecretName(name));
  return clibase::WithSliceSession(
      app, ctx, slice, false,
      [&](clibase::Session& s, const v1::SliceRef& ref) -> Status {
        v1::DeleteSliceSecretRequest req;
        *req.mutable_slice() = ref;
        req.set_name(std::string(name));
        auto done = s.Slice().DeleteSliceSecret(s.Ctx(), req);
        if (!done) return Fail(SecretError(done.error()));
        if (opts.JSONOutput()) {
          clibase::Json j = clibase::Json::object();
          j["deleted"] = true;
          j["name"] = std::string(name);
          j["slice"] = Label(ref);
          return app.WriteJSONOutput(opts, j);
        }
        if (!opts.quiet) {
          app.Stdout() << "removed secret " << name << " from slice "
                       << Label(ref) << "\n";
        }
        return Ok();
      });
}

// Draws on two lists in the reply: names feeds the text output and the "names" key, while secrets,
// with ids and folders, appears in JSON only.
Status RunSliceSecretList(clibase::App& app, const Context& ctx,
                          std::string_view slice,
                          const clibase::Options& opts) {
  return clibase::WithSliceSession(
      app, ctx, slice, false,
      [&](clibase::Session& s, const v1::SliceRef& ref) -> Status {
        v1::ListSliceSecretsRequest req;
        *req.mutable_slice() = ref;
        VN_TRY(got, s.Slice().ListSliceSecrets(s.Ctx(), req));
        if (opts.JSONOutput()) {
          clibase::Json j = clibase::Json::object();
          // No names gives null, not an empty array, so readers of this JSON must accept both. The
          // iterator pair copies the repeated field into a vector that Json can be built from.
          j["names"] = got->names().empty()
                           ? clibase::Json(nullptr)
                           : clibase::Json(std::vector<std::string>(
                                 got->names().begin(), got->names().end()));
          // The key is left out when the reply has no details. Its absence does not mean that the
          // slice has no secrets, since names may still be filled.
          if (!got->secrets().empty()) {
            clibase::Json list = clibase::Json::array();
            for (const v1::SliceSecret& sec : got->secrets()) {
              list.push_back(
                  SliceSecretOutput{sec.name(),
                                    sec.secret_id(),
                                    {sec.paths().begin(), sec.paths().end()}});
            }
            j["secrets"] = std::move(list);
          }
          return app.WriteJSONOutput(opts, j);
        }
        // Quiet drops even the names, so a quiet listing tells the caller only whether the call
        // succeeded.
        if (opts.quiet) return Ok();
        for (const std::string& n : got->names()) app.Stdout() << n << "\n";
        return Ok();
      });
}

}  // namespace

// Returns the group for the caller to mount. AddCommand takes ownership of a child, so its handler
// and aliases must be set before the move; afterwards the local pointer is empty.
std::unique_ptr<command::Command> NewSliceCommand(
    std::shared_ptr<clibase::App> app, const clibase::Options& options) {
  const Builder b(std::move(app), options);
  auto group = b.New("secret", "Manage the CI secrets of one slice");
  group->Long =
      "These commands manage the secrets that reach one slice. A secret "
      "shared with other slices,\nor with every slice of the account, is "
      "managed with vn secret.";
  clibase::MarkSchemaGroup(&group->Annotations);
  // The group does no work of its own. RequireSubcommand gets the help printer as a callback, and
  // the result of printing is discarded so that the returned status is RequireSubcommand's.
  group->Run = [](Command& cmd, const std::vector<std::string>&) {
    return clibase::RequireSubcommand("slice secret",
                                      [&cmd] { (void)cmd.Help(); });
  };

  auto set = b.New(
      "set <slice|account:slice> <NAME> [value]",
      "Set a CI secret of this slice only, reading the value from stdin",
      clibase::RangeArgs(2, 3,
                         "vn slice secret set <slice|account:slice> <NAME> < "
                         "value"));
  // The builder is captured by value because b is a local and the handler runs after this function
  // has returned.
  set->Run = [b](Command& cmd, const std::vector<std::string>& args) {
    std::optional<std::string> value;
    // RangeArgs admits two or three arguments, so the count tells whether a value was given. An
    // explicit "" is still a value; only an empty optional leads to standard input.
    if (args.size() == 3) value = args[2];
    return RunSliceSecretSet(b.app(), cmd.Context(), args[0], args[1], value,
                             b.options());
  };
  group->AddCommand(std::move(set));

  auto rm = b.New(
      "rm <slice|account:slice> <NAME>", "Remove a CI secret from this slice",
      clibase::ExactArgs(2, "vn slice secret rm <slice|account:slice> <NAME>"));
  rm->Aliases = {"delete", "remove"};
  rm->Run = [b](Command& cmd, const std::vector<std::string>& args) {
    return RunSliceSecretRemove(b.app(), cmd.Context(), args[0], args[1],
                                b.options());
  };
  group->AddCommand(std::move(rm));

  auto ls =
      b.New("ls <slice|account:slice>",
            "List the names of the CI secrets that reach this slice",
            clibase::ExactArgs(1, "vn slice secret ls <slice|account:slice>"));
  ls->Run = [b](Command& cmd, const std::vector<std::string>& args) {
    return RunSliceSecretList(b.app(), cmd.Context(), args[0], b.options());
  };
  group->AddCommand(std::move(ls));
  return group;
}

}  // namespace vn::cmd::secret
