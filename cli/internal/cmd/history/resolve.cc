// Commit ids and prefixes resolved through the server, and the tests that tell
// changeset references and missing commits apart.
#include "cli/clibase/error.h"
#include "cli/internal/cmd/history/internal.h"
#include "contracts/model/model.h"
#include "core/strings/strings.h"
#include "proto/core/v1/repository.vnrpc.h"
#include "rpc/status.h"

namespace vn::cmd::history {

// Turns the id a user typed into a commit through the server, and sorts the failures so that
// callers can react to them. ResolveCommit wraps two kinds of refusal in user errors but keeps the
// rpc error as their cause, and CommitNotFound reads those codes and causes afterwards.
// LooksLikeChangesetID works on the text alone, so it can be asked before any call is made.
Result<v1::Commit> ResolveCommit(const Context& ctx,
                                 const v1::RepositoryServiceClient& repo,
                                 std::string_view id) {
  v1::ResolveCommitRequest req;
  req.set_commit_id(std::string(id));
  req.set_ref_name(std::string(model::kMainRef));
  auto resp = repo.ResolveCommit(ctx, req);
  if (!resp) {
    rpc::Code code = rpc::CodeOf(resp.error());
    std::string msg = rpc::MessageOf(resp.error());
    if (code == rpc::Code::kInvalidArgument) {
      clibase::Error e = clibase::UserError(
          "invalid_commit_id", msg,
          "Pass a full commit id, sha256:<prefix>, or at least 8 hex "
          "characters.");
      e.cause = resp.error();
      return Fail(e);
    }
    // The status code alone does not say that a prefix was ambiguous, so the error text must hold
    // the marker too; otherwise the error is passed on as it came.
    if (code == rpc::Code::kFailedPrecondition &&
        resp.error().Text().find("COMMIT_PREFIX_AMBIGUOUS") !=
            std::string::npos) {
      clibase::Error e = clibase::UserError("ambiguous_commit", msg,
                                            "Use a longer commit id prefix.");
      e.cause = resp.error();
      return Fail(e);
    }
    return Fail(resp.error());
  }
  if (!(*resp)->has_commit()) {
    return Fail(clibase::UserError("not_found",
                                   "no commit matches " + std::string(id)));
  }
  return (*resp)->commit();
}

bool LooksLikeChangesetID(std::string_view text) {
  std::string t = strings::Trim(text);
  return t.starts_with("cs_") || t.find("/cs/") != std::string::npos;
}

bool CommitNotFound(const Error& err) {
  if (auto ue = clibase::AsError(err)) {
    // An ill-formed id counts as not found, which lets a caller try the text as something else. An
    // ambiguous prefix does not: its cause carries kFailedPrecondition.
    if (ue->code == "invalid_commit_id" || ue->code == "not_found") return true;
    if (ue->cause) return rpc::CodeOf(*ue->cause) == rpc::Code::kNotFound;
  }
  return rpc::CodeOf(err) == rpc::Code::kNotFound;
}

}  // namespace vn::cmd::history
