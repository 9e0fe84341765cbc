// Scopes, folder paths, slice and secret references, values and names: what
// every secret command shares.
#include <fmt/format.h>

#include <iostream>

#include "cli/clibase/progress.h"
#include "cli/clibase/text.h"
#include "cli/internal/cmd/secret/internal.h"
#include "contracts/model/model.h"
#include "core/encoding/quote.h"
#include "core/paths/paths.h"
#include "core/strings/strings.h"
#include "platform/term.h"
#include "proto/core/v1/secret.vnrpc.h"

namespace vn::cmd::secret {

// Turns what the user typed for a secret command into checked values: scope flags become a
// SecretScope message, a name or id becomes a secret id, and standard input becomes a value.
// Register binds the flags to the fields of a ScopeFlags object, which must stay alive until
// parsing is done; Scope then reads those fields and sends paths through SecretPathFlag and slices
// through SecretSliceRef. ResolveSecretRef needs a session, as it may ask the server for the
// account's secrets, while ReadSecretValue needs just the App's streams.
void ScopeFlags::Register(command::FlagSet& flags, std::string path_usage,
                          std::string slice_usage) {
  flags.StringArray(&paths, "path", {}, std::move(path_usage));
  flags.StringArray(&slices, "slice", {}, std::move(slice_usage));
  flags
      .Bool(&all_slices, "all-slices", false,
            "apply it to the whole account (same as --path /<account>)")
      .Hidden = true;
}

// Stops at the first path or slice that fails, so the caller gets a full scope or an error. With
// no flag given the result is an empty scope and still a success. all_slices is sent alongside the
// two lists and does not exclude them.
Result<v1::SecretScope> ScopeFlags::Scope(std::string_view account) const {
  v1::SecretScope scope;
  scope.set_all_slices(all_slices);
  for (const std::string& p : paths) {
    VN_TRY(folder, SecretPathFlag(p));
    scope.add_paths(folder);
  }
  for (const std::string& s : slices) {
    VN_TRY(ref, SecretSliceRef(account, s));
    *scope.add_slices() = ref;
  }
  return scope;
}

// The check for a leading slash comes before Canonicalize so that a blank or relative path gets
// the hint with examples. " /acme/web/" is trimmed, passes and becomes /acme/web.
Result<std::string> SecretPathFlag(std::string_view value) {
  const std::string v = strings::Trim(value);
  if (v.empty() || v.front() != '/') {
    return Fail(clibase::UserError(
        "invalid_argument",
        "--path " + v + " must be absolute, starting with /<account>",
        "For example --path /acme/services, or --path /acme for the whole "
        "account."));
  }
  auto canon = paths::Canonicalize(v);
  if (!canon) {
    return Fail(clibase::UserError(
        "invalid_argument", "--path " + v + ": " + canon.error().Text()));
  }
  return canon->path;
}

// A value with ':' or '/' is parsed as a full reference and keeps its own account; a bare name is
// normalized and joined to the account argument. With account acme, "Web_App" gives acme and
// web-app, while "other:web" gives account other.
Result<v1::SliceRef> SecretSliceRef(std::string_view account,
                                    std::string_view value) {
  const std::string v = strings::Trim(value);
  if (v.find(':') != std::string::npos || v.find('/') != std::string::npos)
    return clibase::ParseSliceRef(v);
  VN_TRY(name, clibase::NormalizeSlug(v, "slice"));
  v1::SliceRef ref;
  ref.set_account(std::string(account));
  ref.set_slice(name);
  return ref;
}

// Finds a name by an exact, case-sensitive match over the account's listing. Two matches fail with
// their ids in the message, since picking one could change the wrong secret.
Result<std::string> ResolveSecretRef(clibase::Session& s,
                                     std::string_view account,
                                     std::string_view ref) {
  const std::string r = strings::Trim(ref);
  // An id is returned without a call to the server, so an unknown one shows up only when it is
  // used. Names of the form CheckSecretName describes have no lower-case letters and cannot be
  // mistaken for an id.
  if (r.size() >= 4 && r.starts_with("sec_")) return r;
  VN_TRY(acct, s.ResolveAccount(account));
  v1::ListSecretsRequest req;
  req.set_account(acct);
  auto listed = s.Secret().ListSecrets(s.Ctx(), req);
  if (!listed) return Fail(SecretError(listed.error()));
  std::vector<std::string> ids;
  for (const v1::Secret& sec : (*listed)->secrets()) {
    if (sec.name() == r) ids.push_back(sec.id());
  }
  if (ids.empty()) {
    return Fail(clibase::UserError(
        "not_found", "no secret " + r + " in account " + acct,
        "vn secret ls --account " + acct + " lists them."));
  }
  if (ids.size() > 1) {
    return Fail(clibase::UserError(
        "ambiguous",
        fmt::format("account {} has {} secrets named {} ({})", acct, ids.size(),
                    r, strings::Join(ids, ", ")),
        "Pass the secret's id."));
  }
  return ids.front();
}

namespace {

// The descriptor behind the App's standard input, when it has one.
std::optional<int> StdinFd(clibase::App& app) {
  std::istream& in = app.Stdin();
  if (&in == &std::cin) return 0;
  // An in-memory stream matches neither case and yields no descriptor, which sends ReadSecretValue
  // down its piped branch.
  if (auto* fb = dynamic_cast<clibase::FdBacked*>(in.rdbuf())) return fb->fd();
  return std::nullopt;
}

}  // namespace

Result<std::string> ReadSecretValue(clibase::App& app, const Context& ctx,
                                    std::string_view name) {
  std::string value;
  if (clibase::IsTerminal(app.Stdin()) && StdinFd(app)) {
    // The prompt goes to standard error to keep standard output for results, and is flushed
    // because no newline follows it.
    app.Stderr() << "Value of " << name << " (input is hidden): " << std::flush;
    auto line = platform::ReadPassword(ctx, *StdinFd(app));
    // The answer was not echoed, a Ctrl-C neither: this ends the line.
    app.Stderr() << "\n";
    clibase::NoteTerminalLineEnded();
    if (!line) return Fail(line.error());
    value = std::move(*line);
  } else {
    std::istream& in = app.Stdin();
    // Two bytes above the limit leave room for a closing CRLF: a value of exactly the limit plus
    // "\r\n" is read whole and passes, while one byte more of content is still too long after
    // trimming.
    value.resize(kMaxValueBytes + 2);
    in.read(value.data(), static_cast<std::streamsize>(value.size()));
    value.resize(static_cast<size_t>(in.gcount()));
    // Input shorter than the buffer sets eof and fail, which is the normal end here; bad alone
    // means that reading broke.
    if (in.bad()) return Fail("read the secret value from standard input");
  }
  // One line end goes, LF before CR, so "v\n\n" becomes "v\n". Blanks are part of the value and
  // stay.
  if (value.ends_with('\n')) value.pop_back();
  if (value.ends_with('\r')) value.pop_back();
  if (value.empty()) {
    return Fail(clibase::UserError(
        "secret_value_required", "no value was given for " + std::string(name),
        "Pipe it in (printf %s \"$TOKEN\" | vn secret ...), or run the "
        "command in a terminal and type it."));
  }
  if (value.size() > kMaxValueBytes) {
    return Fail(clibase::UserError(
        "invalid_argument", fmt::format("a secret value can be at most {} KiB",
                                        kMaxValueBytes / 1024)));
  }
  VN_CHECK_OK(clibase::RequireUTF8("the value of " + std::string(name), value));
  return value;
}

Status CheckSecretName(std::string_view name) {
  if (model::ValidSliceSecretName(name)) return Ok();
  return Fail(clibase::UserError(
      "invalid_secret_name", "secret name must match ^[A-Z_][A-Z0-9_]*$",
      "Use an environment-variable style name such as CI_TOKEN."));
}

Error SecretError(const Error& err) {
  // Built on the first call and constant afterwards; the language runs this initialization once
  // even when callers race.
  static const clibase::DomainErrorOverrides kHints = [] {
    clibase::DomainErrorOverrides o;
    o[rpc::Code::kFailedPrecondition] = {
        "", "",
        "vn secret ls lists the account's secrets and the folders each "
        "applies to.",
        nullptr};
    o[rpc::Code::kPermissionDenied] = {
        "", "", "Secrets are managed by the account's owners and admins.",
        nullptr};
    o[rpc::Code::kUnimplemented] = {
        "", "this server does not support account secrets",
        "Upgrade the server, or use vn slice secret.", nullptr};
    return o;
  }();
  return clibase::WithDomainErrorHints(err, kHints);
}

}  // namespace vn::cmd::secret
