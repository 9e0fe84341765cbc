// What `vn create` and `vn cs create` share to be idempotent across
// failures: the changeset an interrupted run made, found and reused, a first
// patchset it uploaded taken up, and every failure after the changeset exists
// naming it.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/internal/cmd/changeset/changeset.h"
#include "cli/internal/worktree/edits.h"
#include "proto/core/v1/changeset.vnrpc.h"

namespace vn::cmd::changeset {

// The short form of a changeset id for messages.
std::string ShortID(std::string_view id);

bool IsNotFound(const Error& e);

v1::SliceRef WorkspaceSlice(const workspace::Config& ws);

Error Refuse(std::string code, std::string message, std::string hint = "");

// The one changeset an interrupted create made that was not there before
// its first call; none when there is none. Two are refused, named: one of
// them was made by someone else, and which is not for this run to guess.
Result<std::string> TheOneMade(const std::vector<std::string>& made,
                               std::string_view command);

// The changeset of id that an interrupted create made, to reuse: none when
// it is gone or no longer a draft. Reused under another title than this run
// asks for, it takes this run's title (and description, when one is given):
// the retry says what the user wants now.
Result<std::unique_ptr<v1::Changeset>> ReuseJournalled(
    clibase::App& app, const clibase::Options& opts,
    const v1::ChangesetServiceClient& changesets, const Context& call,
    std::string_view id, std::string_view title, std::string_view description,
    std::string_view command);

// The first patchset an interrupted run uploaded with these very edits on
// this base: the current one of the reused changeset.
const v1::Patchset* UploadedFirstPatchset(const v1::Changeset& cs,
                                          std::string_view base_commit,
                                          const worktree::FileEdits& edits);

// A failure once the changeset exists, naming it and the way to finish.
Error NamingCreatedChangeset(const Error& err, std::string_view id,
                             std::string_view command);

}  // namespace vn::cmd::changeset
