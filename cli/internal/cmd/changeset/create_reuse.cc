// The changeset an interrupted create made, found and reused; the failures
// after it exists, naming it.
#include "cli/internal/cmd/changeset/create_reuse.h"

#include <fmt/format.h>

#include "cli/clibase/error.h"
#include "cli/clibase/text.h"
#include "cli/internal/cmd/changeset/create_edits.h"
#include "cli/internal/cmd/changeset/internal.h"
#include "cli/internal/cmd/changeset/journal.h"
#include "contracts/model/model.h"
#include "core/encoding/quote.h"
#include "core/strings/strings.h"

namespace vn::cmd::changeset {

std::string ShortID(std::string_view id) {
  return clibase::FirstNonEmpty({model::ShortChangesetID(id), id});
}

bool IsNotFound(const Error& e) {
  return clibase::ChainGRPCStatus(e) == rpc::Code::kNotFound;
}

v1::SliceRef WorkspaceSlice(const workspace::Config& ws) {
  v1::SliceRef r;
  r.set_account(ws.account);
  r.set_slice(ws.slice);
  return r;
}

Error Refuse(std::string code, std::string message, std::string hint) {
  return Fail(clibase::UserError(std::move(code), std::move(message),
                                 std::move(hint)))
      .error();
}

// The one changeset an interrupted create made that was not there before
// its first call; none when there is none. Two are refused, named: one of
// them was made by someone else, and which is not for this run to guess.
Result<std::string> TheOneMade(const std::vector<std::string>& made,
                               std::string_view command) {
  if (made.size() > 1) {
    std::vector<std::string> names;
    for (const auto& id : made) names.push_back(ShortID(id));
    return std::unexpected(Refuse(
        "create_interrupted",
        fmt::format("an interrupted {} left more than one new changeset: {}",
                    command, strings::Join(names, ", ")),
        fmt::format("Abandon the one you do not want (vn cs abandon "
                    "<changeset>), then run {} again.",
                    command)));
  }
  return made.empty() ? std::string() : made.front();
}

// The changeset of id that an interrupted create made, to reuse: none when
// it is gone or no longer a draft. Reused under another title than this run
// asks for, it takes this run's title (and description, when one is given):
// the retry says what the user wants now.
Result<std::unique_ptr<v1::Changeset>> ReuseJournalled(
    clibase::App& app, const clibase::Options& opts,
    const v1::ChangesetServiceClient& changesets, const Context& call,
    std::string_view id, std::string_view title, std::string_view description,
    std::string_view command) {
  v1::GetChangesetRequest get;
  get.set_changeset_id(std::string(id));
  auto got = changesets.GetChangeset(call, get);
  if (!got) {
    if (IsNotFound(got.error())) return nullptr;
    return std::unexpected(got.error());
  }
  if (!(*got)->status().empty() && (*got)->status() != "draft") return nullptr;
  auto cs = std::make_unique<v1::Changeset>(std::move(**got));
  std::string retitled;
  if (cs->title() != title) {
    v1::UpdateChangesetInfoRequest req;
    req.set_changeset_id(cs->id());
    req.set_title(std::string(title));
    if (!description.empty()) req.set_description(std::string(description));
    VN_TRY(info, changesets.UpdateChangesetInfo(call, req));
    retitled =
        fmt::format(" (was {}, now titled {})", encoding::Quote(cs->title()),
                    encoding::Quote(title));
    cs->set_title(info->title());
  }
  if (!opts.quiet) {
    app.Stderr() << fmt::format(
        "note: reusing changeset {} made by an interrupted {}{}\n",
        ShortID(cs->id()), command, retitled);
  }
  return cs;
}

// The first patchset an interrupted run uploaded with these very edits on
// this base: the current one of the reused changeset.
const v1::Patchset* UploadedFirstPatchset(const v1::Changeset& cs,
                                          std::string_view base_commit,
                                          const worktree::FileEdits& edits) {
  for (const auto& p : cs.patchsets()) {
    if (p.id() == cs.current_patchset_id() &&
        p.base_commit_id() == base_commit &&
        SameFileEdits(p.file_edits(), edits)) {
      return &p;
    }
  }
  return nullptr;
}

// A failure once the changeset exists, naming it and the way to finish.
Error NamingCreatedChangeset(const Error& err, std::string_view id,
                             std::string_view command) {
  return err.Wrap(fmt::format(
      "changeset {} was created on the server (run {} again to finish "
      "recording it; it is reused, not made twice)",
      ShortID(id), command));
}

}  // namespace vn::cmd::changeset
