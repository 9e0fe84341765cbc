// `vn init` of a full workspace, optionally started on an open changeset. A
// directory becomes a workspace only when .vn/slice.json is written, last; a
// failure before that empties the directory again.
#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>

#include "cli/clibase/error.h"
#include "cli/clibase/text.h"
#include "cli/command/command.h"
#include "cli/internal/cmd/workspace/init_folder.h"
#include "cli/internal/cmd/workspace/internal.h"
#include "cli/internal/workspace/base_snapshot_write.h"
#include "cli/internal/workspace/confined.h"
#include "cli/internal/workspace/lock.h"
#include "cli/internal/workspace/message_json.h"
#include "cli/internal/workspace/refused.h"
#include "cli/internal/worktree/checkout.h"
#include "cli/internal/worktree/hydrate.h"
#include "cli/internal/worktree/stack.h"
#include "cli/internal/worktree/tree_answer.h"
#include "contracts/model/model.h"
#include "core/encoding/utf8.h"
#include "core/paths/paths.h"
#include "core/strings/strings.h"
#include "platform/fs.h"
#include "proto/core/v1/changeset.vnrpc.h"
#include "proto/core/v1/repository.vnrpc.h"
#include "proto/core/v1/slice.vnrpc.h"

namespace vn::cmd::workspacecmd {

namespace meta = ::vn::workspace;

namespace {

// Turns the slice argument into a reference. The hook, when set, decides alone and receives the
// text untrimmed along with the connection. Otherwise the trimmed text is parsed locally, without
// asking the server.
Result<v1::SliceRef> ResolveSliceText(clibase::App& app, const Context& ctx,
                                      Conn conn, std::string_view slice,
                                      const Deps& deps,
                                      const UserConfig& user) {
  if (deps.ResolveSliceRefInput) {
    return deps.ResolveSliceRefInput(ctx, user, std::move(conn), slice);
  }
  (void)app;
  return clibase::ParseSliceRef(encoding::TrimSpace(slice));
}

// The names of the account's slices the caller can see that are nearest to
// the one asked for: within two edits (or a third of its length), or
// starting with it; the three nearest, nearest first. None when the listing
// fails or names the slice itself (then something else was not found).
std::vector<std::string> NearestSliceNames(const Context& auth, Conn conn,
                                           const v1::SliceRef& ref) {
  // At most 10 pages of 200 are requested, so a failed init looks through about 2000 slices at
  // most before it reports its error.
  constexpr int kMaxPages = 10;
  v1::SliceServiceClient slices(std::move(conn));
  std::vector<std::pair<size_t, std::string>> near;
  const std::string wanted = strings::ToLower(ref.slice());
  // A wanted name of 12 characters allows 4 edits, and one of 4 characters still allows 2, because
  // a third of it would be only 1.
  const size_t bound = std::max<size_t>(2, wanted.size() / 3);
  std::string cursor;
  for (int page = 0; page < kMaxPages; ++page) {
    v1::ListSlicesRequest req;
    req.set_account(ref.account());
    req.set_cursor(cursor);
    req.set_page_size(200);
    auto got = slices.ListSlices(auth, req);
    if (!got) return {};
    for (const v1::Slice& s : (*got)->slices()) {
      const std::string name = strings::ToLower(s.ref().slice());
      // Both names are lower-cased for comparison, so a slice that differs only in case counts as
      // the one asked for. Suggestions keep the stored spelling.
      if (name == wanted) return {};
      const size_t d = command::EditDistance(wanted, name);
      // The prefix rule catches unfinished names: "pay" is 9 edits from "payments-api", far over
      // the bound, yet is kept. An empty wanted name is excluded because it would be a prefix of
      // every slice.
      if (d <= bound || (!wanted.empty() && name.starts_with(wanted)))
        near.emplace_back(d, s.ref().account() + "/" + s.ref().slice());
    }
    cursor = (*got)->next_cursor();
    if (cursor.empty()) break;
  }
  // Names at equal distance stay in the order the server listed them. Prefix matches with a large
  // distance fall behind close misspellings.
  std::stable_sort(near.begin(), near.end(), [](const auto& a, const auto& b) {
    return a.first < b.first;
  });
  std::vector<std::string> out;
  for (size_t i = 0; i < near.size() && i < 3; ++i)
    out.push_back(near[i].second);
  return out;
}

// A checkout refused because the slice does not exist gets a hint naming the
// nearest slices the caller can see; any other failure is returned as is.
vn::Error WithNearestSlices(const Context& auth, Conn conn,
                            const v1::SliceRef& ref, vn::Error err) {
  // Only a not-found failure is worth the extra listing calls.
  if (clibase::ChainGRPCStatus(err) != clibase::StatusCode::kNotFound)
    return err;
  const std::vector<std::string> names =
      NearestSliceNames(auth, std::move(conn), ref);
  if (names.empty()) return err;
  clibase::DomainErrorOverride hint;
  hint.hint = "Did you mean " + strings::Join(names, ", ") +
              "? Run vn slice list to see every slice of " + ref.account() +
              ".";
  // The error itself is kept and the hint is attached for the not-found status only.
  return clibase::WithDomainErrorHints(
      err, {{clibase::StatusCode::kNotFound, std::move(hint)}});
}

}  // namespace

// Wraps one changeset as a tree of one entry, so that code which works on dependency trees needs
// no separate case for a changeset without a stack. The root entry id and the entry's changeset id
// are both the changeset's own id. ActiveTree relies on this for hydrate,
// ResolveInitChangesetTarget for init.
v1::ChangesetStack LoneChangesetTree(const v1::Changeset& cs) {
  v1::ChangesetStack tree;
  tree.set_base_commit_id(cs.base_commit_id());
  tree.set_root_entry_id(cs.id());
  v1::ChangesetStackEntry* e = tree.add_entries();
  e->set_changeset_id(cs.id());
  *e->mutable_changeset() = cs;
  return tree;
}

Result<std::pair<std::optional<InitChangesetTarget>, v1::SliceRef>>
ResolveInitChangesetTarget(clibase::App& app, const Context& ctx, Conn conn,
                           std::string_view slice, std::string_view changeset,
                           const Deps& deps, const UserConfig& user) {
  using Out = std::pair<std::optional<InitChangesetTarget>, v1::SliceRef>;
  // Without a changeset the slice argument alone decides. With one, the changeset's authoring
  // slice decides, and a slice argument is only checked against it.
  const std::string cs_arg = strings::Trim(changeset);
  if (cs_arg.empty()) {
    VN_TRY(ref, ResolveSliceText(app, ctx, conn, slice, deps, user));
    return Out{std::nullopt, std::move(ref)};
  }
  const Context auth = AuthContextOf(deps, &app, ctx, user);
  v1::ChangesetServiceClient changesets(conn);
  v1::GetChangesetRequest req;
  req.set_changeset_id(cs_arg);
  VN_TRY(got, changesets.GetChangeset(auth, req));
  InitChangesetTarget t;
  // The changeset is moved into t first, so that the reference taken next points at the copy that
  // is kept.
  t.Changeset = std::move(*got);
  const v1::Changeset& cs = t.Changeset;
  // The short form is used in messages only. The full id stands in when there is no short form.
  std::string display = model::ShortChangesetID(cs.id());
  if (encoding::TrimSpace(display).empty()) display = cs.id();
  // Closed changesets are turned away before RunInitWithChangeset has asked for a checkout or
  // touched the folder.
  if (cs.status() == "submitted" || cs.status() == "abandoned") {
    return Fail(clibase::UserError(
        "invalid_changeset_status",
        fmt::format("changeset {} is {}; only open changesets can be "
                    "initialized",
                    display, cs.status()),
        "Initialize the slice directly with vn init <slice>."));
  }
  // Both parts are needed, because they become the reference the checkout is requested with.
  if (!cs.has_authoring_slice() ||
      encoding::TrimSpace(cs.authoring_slice().account()).empty() ||
      encoding::TrimSpace(cs.authoring_slice().slice()).empty()) {
    return Fail(clibase::UserError(
        "invalid_changeset",
        fmt::format("changeset {} has no authoring slice", display)));
  }
  // This is a copy, because cs refers into t, which is moved into the result at the end.
  v1::SliceRef ref = cs.authoring_slice();
  if (!encoding::TrimSpace(slice).empty()) {
    VN_TRY(arg, ResolveSliceText(app, ctx, conn, slice, deps, user));
    // With a changeset written in acme:api, an argument that resolves to acme:web ends in
    // slice_mismatch. A blank argument skips the comparison.
    if (arg.account() != ref.account() || arg.slice() != ref.slice()) {
      return Fail(clibase::UserError(
          "slice_mismatch",
          fmt::format("changeset {} belongs to {}:{}, not {}:{}", display,
                      ref.account(), ref.slice(), arg.account(), arg.slice()),
          "Pass the matching slice or omit the slice argument when using "
          "--changeset."));
    }
  }
  t.BaseCommitID = strings::Trim(cs.base_commit_id());
  if (!encoding::TrimSpace(cs.stack_id()).empty()) {
    v1::ChangesetStackServiceClient stacks(conn);
    v1::GetStackRequest sreq;
    sreq.set_stack_id(cs.stack_id());
    VN_TRY(tree, worktree::GetTree(auth, stacks, sreq));
    t.Stack = std::move(*tree);
    // The tree's base commit takes precedence over the changeset's own, since the snapshot is
    // later built through the tree from that base. A blank one leaves the changeset's in place.
    const std::string tree_base = strings::Trim(t.Stack.base_commit_id());
    if (!tree_base.empty()) t.BaseCommitID = tree_base;
  } else {
    t.Stack = LoneChangesetTree(cs);
  }
  return Out{std::move(t), std::move(ref)};
}

Status RunInit(clibase::App& app, const Context& ctx, std::string_view slice,
               std::string_view conversation_id, const Deps& deps,
               const clibase::Options& opts) {
  // An empty changeset means a plain init of the slice.
  return RunInitWithChangeset(app, ctx, slice, conversation_id, deps, opts, "");
}

namespace {

// The slice binding and state a new workspace starts with.
struct InitRecords {
  // Written to slice.json as the last step, which is what makes the folder a workspace.
  Config cfg;
  // Written to state.json as soon as the header arrives, long before cfg.
  State state;
};

// Derives both records from the header of the checkout, so it can run before any file has arrived.
InitRecords InitRecordsOf(const v1::SliceRef& ref,
                          const worktree::ReceivedCheckout& checkout,
                          const std::optional<InitChangesetTarget>& target,
                          std::string_view conversation_id) {
  InitRecords r;
  Config& cfg = r.cfg;
  cfg.account = ref.account();
  cfg.slice = ref.slice();
  // The header may carry no slice. The slice id, definition hash and included paths then stay
  // empty, and FilesLocation has no folder to name.
  if (checkout.slice) {
    cfg.slice_id = checkout.slice->id();
    cfg.definition_hash = checkout.slice->definition_hash();
    for (const std::string& p : checkout.slice->definition().included_paths()) {
      cfg.included_paths.push_back(p);
    }
  }
  cfg.base_commit_id = checkout.commit_id;
  cfg.conversation_id = strings::Trim(conversation_id);
  // The same commit goes into both records. RunHydrate and InfoFromCheckout read the state's copy
  // first and use the config's only when that is blank.
  r.state.base_commit_id = checkout.commit_id;
  // The ids are recorded before the changeset's contents are written. That is no contradiction for
  // a reader, as the folder has no slice.json yet.
  if (target) {
    r.state.current_changeset_id = target->Changeset.id();
    r.state.current_patchset_id = target->Changeset.current_patchset_id();
    r.state.active_stack_id = target->Changeset.stack_id();
  }
  return r;
}

// An init as its checkout streams in. On the header the folder is taken
// (its marker and lock), the state and an empty base snapshot are written and
// a hydration starts; each page of entries is queued, and each content the
// stream stores is written at once to the files waiting for it, from the
// bytes in hand. Finish places the rest (files whose content came before
// their entry, links, a listing that came without contents) and writes the
// records. A failure from the header on empties the folder (cleanup); a kill
// leaves the marker, and the next init of the slice there takes it over.
class InitStream : public worktree::CheckoutSink {
 public:
  // Several members are references, views or plain pointers to the caller's objects: auth, ref,
  // target, the conversation id, the cache, the clean-up and the lock. All must outlive the
  // stream, so RunInitWithChangeset declares its locals before it.
  InitStream(clibase::App& app, const Context& auth, Conn conn,
             std::string root, cache::ObjectCache* cache,
             const v1::SliceRef& ref,
             const std::optional<InitChangesetTarget>& target,
             std::string_view conversation_id, InitCleanup* cleanup,
             std::unique_ptr<meta::WorkspaceLock>* lock)
      : app_(app),
        auth_(auth),
        conn_(std::move(conn)),
        root_(std::move(root)),
        cache_(cache),
        ref_(ref),
        target_(target),
        conversation_id_(conversation_id),
        cleanup_(cleanup),
        lock_(lock) {}

  Status Header(const worktree::ReceivedCheckout& header) override {
    // run_ is set as the last step of the first header, so a non-null value means the folder is
    // taken and the hydration runs. A repeated header must name the same commit, because files of
    // the first one may already be on disk. It then changes nothing: lock, records and queue stay
    // as they are.
    if (run_) {
      // A listing whose changes could not be applied is asked for again.
      if (header.commit_id != records_.cfg.base_commit_id)
        return Fail("the checkout stream began again at another commit");
      return Ok();
    }
    records_ = InitRecordsOf(ref_, header, target_, conversation_id_);
    // Identifies this init by slice and changeset, with an empty changeset id for a plain init.
    const PendingInit mine{ref_.account(), ref_.slice(),
                           target_ ? target_->Changeset.id() : ""};
    // The lock ends up in the caller's variable rather than in this object, so that it is still
    // held when the stream is destroyed and the clean-up runs.
    VN_TRY(held, TakeInitFolder(auth_, root_, mine, cleanup_));
    *lock_ = std::move(held);
    const std::string vn_dir = platform::Join(root_, ".vn");
    VN_CHECK_OK(meta::TestFaultAfter(app_.Getenv(meta::kTestFailAfterEnv),
                                     kInitMarker));
    // The folder is claimed before anything else is written. The state and the snapshot follow, so
    // both exist when the hydration starts.
    VN_CHECK_OK(meta::WriteJSONFile(platform::Join(vn_dir, "state.json"),
                                    records_.state, 0644));
    VN_CHECK_OK(meta::WriteBaseSnapshotCached(root_, header.commit_id, nullptr,
                                              "", ""));
    VN_TRY(run,
           worktree::Hydration::Start(auth_, conn_, root_, header.commit_id,
                                      cache_, true, records_.cfg));
    // Assigned only once every step above has succeeded. After a failure run_ stays null, and
    // Entries and Finish refuse to go on.
    run_ = std::move(run);
    return Ok();
  }

  // listed is the whole listing so far and from the index of the first new entry. With pages of
  // 200 and then 150 entries, the second call has from at 200 and leaves told_ at 350.
  Status Entries(const std::shared_ptr<worktree::ListedEntries>& listed,
                 size_t from) override {
    if (!run_) return Fail("checkout entries came before its header");
    // The shared pointer is kept so that Finish can check that the checkout returns this very
    // listing, to which told_ applies.
    listed_ = listed;
    told_ = listed->size();
    return run_->hydrator().AddStreamed(*listed, from);
  }

  Result<bool> Stored(std::string_view content_hash,
                      std::string_view data) override {
    // Content that comes before the header has no hydration to go to, so the answer is false
    // rather than an error. Entries treats the same situation as a failure.
    if (!run_) return false;
    return run_->hydrator().Stored(content_hash, data);
  }

  // Empty until the first header has been handled. RunInitWithChangeset reads it after Finish,
  // which fails if no header came.
  const InitRecords& records() const { return records_; }

  // Must be called once the stream has ended, before anything reads the finished checkout. It
  // queues what the pages did not bring, completes the hydration and returns its counts.
  Result<worktree::HydrateResult> Finish(worktree::ReceivedCheckout* checkout) {
    if (!run_) return Fail("checkout stream ended without its header");
    // Compares the pointers, not the entries. told_ counts positions in listed_, so applied to
    // another listing it could pass over entries that were never queued. With told_ at 0 nothing
    // was queued and any listing will do.
    if (told_ > 0 && checkout->listed != listed_)
      return Fail("the checkout's listing is not the one its pages built");
    // told_ says how many entries at the front of the listing were already queued by Entries.
    VN_CHECK_OK(worktree::AddReceivedListing(run_->hydrator(), *checkout,
                                             records_.cfg, told_));
    VN_TRY(hydrated, run_->Finish(auth_, &checkout->fetched));
    VN_CHECK_OK(meta::TestFaultAfter(app_.Getenv(meta::kTestFailAfterEnv),
                                     "init_hydrated"));
    return hydrated;
  }

 private:
  clibase::App& app_;
  const Context& auth_;
  Conn conn_;
  std::string root_;
  cache::ObjectCache* cache_;
  const v1::SliceRef& ref_;
  const std::optional<InitChangesetTarget>& target_;
  std::string_view conversation_id_;
  InitCleanup* cleanup_;
  // Points at the caller's lock variable, which Header fills.
  std::unique_ptr<meta::WorkspaceLock>* lock_;
  // Filled by the first header and unchanged by a repeated one.
  InitRecords records_;
  // Null until the first header has succeeded, which the other methods use as their test for it.
  std::unique_ptr<worktree::Hydration> run_;
  std::shared_ptr<worktree::ListedEntries> listed_;
  // The number of entries of listed_ already handed to the hydrator.
  size_t told_ = 0;
};

// An init on a changeset: its state through the changeset written over the
// base, and its dependency tree kept in .vn.
Status MaterializeInitChangeset(clibase::App& app, const Context& ctx,
                                Conn conn, const Deps& deps,
                                const UserConfig& user, const Config& cfg,
                                const std::string& root,
                                InitChangesetTarget* target) {
  // The base is read back from the folder, so this has to follow Finish: Header wrote only an
  // empty snapshot.
  VN_TRY(base, meta::ReadBaseSnapshot(root));
  worktree::Host host = WorktreeHostOf(deps, &app);
  v1::ChangesetServiceClient changesets(conn);
  worktree::StackClient client{&changesets, &host, user};
  // Computes the files as they stand with the target changeset applied. Together with base this
  // gives the difference that is written below.
  VN_TRY(through,
         worktree::StackSnapshotThroughChangesetFromBase(
             ctx, client, base, &target->Stack, target->Changeset.id(), cfg));
  // Returning here leaves slice.json unwritten, so the folder does not become a workspace without
  // the changeset it was asked for.
  if (!deps.MaterializeSnapshotDeltaAt) {
    return Fail("snapshot delta materialization callback is not configured");
  }
  // RunHydrate calls the same hook with a set of paths and the result of its scan. Init passes
  // neither, since it is not limited to certain paths and has made no scan.
  VN_CHECK_OK(deps.MaterializeSnapshotDeltaAt(ctx, conn, user, cfg, root, base,
                                              through, std::nullopt, nullptr));
  // A changeset without a stack has only its made-up tree of one entry, which is not stored. The
  // result of the write is ignored, so a failure here does not undo the init.
  if (!encoding::TrimSpace(target->Changeset.stack_id()).empty()) {
    (void)meta::WriteJSONFile(platform::Join(root, ".vn/dependency-tree.json"),
                              ::vn::workspace::MessageFieldJSON(target->Stack),
                              0644);
  }
  return Ok();
}

// What the report of an init shows beside the workspace itself.
struct InitReport {
  std::vector<std::string> guides;
  std::vector<std::string> configs;
  std::vector<worktree::AncestorAgentGuide> ancestors;
  // Each inner list holds the paths of one colliding group.
  std::vector<std::vector<std::string>> collisions;
  std::vector<meta::RefusedPath> refused;
  std::string files_under;
  std::string display;  // the changeset's short form
};

// Runs after slice.json is written, when the workspace already stands. It returns a plain report
// rather than a Result, so nothing missing here turns a finished init into a failure.
InitReport GatherInitReport(const Context& auth,
                            const v1::RepositoryServiceClient& repo,
                            const std::string& root, const Config& cfg,
                            const worktree::ReceivedCheckout& checkout,
                            const std::optional<InitChangesetTarget>& target) {
  InitReport r;
  r.guides = DiscoverWorkspaceAgentGuidesAt(root, cfg.included_paths);
  r.configs = DiscoverWorkspaceAgentConfigsAt(root, cfg.included_paths);
  // Unlike the two lookups above, this one is given the server connection as well as the root. It
  // uses the commit that was received, so the guides match the files.
  r.ancestors = worktree::HydrateAncestorAgentGuides(
      auth, &repo, root, checkout.commit_id, cfg.included_paths);
  // The entries may be in the compact listing or in the plain list. The compact one gives the
  // count when it is present.
  const size_t listed =
      checkout.listed ? checkout.listed->size() : checkout.entries.size();
  // A single entry has nothing to collide with, so the file system is examined only for two or
  // more. The .vn folder is used for the test because it is known to exist by now.
  if (listed > 1 && meta::IsCaseInsensitiveDir(platform::Join(root, ".vn"))) {
    std::vector<std::string> files;
    if (checkout.listed) {
      for (const worktree::ListedEntry& e : *checkout.listed) {
        // Directories are left out, so groups are formed from file and link paths only.
        if (e.kind() != v1::ENTRY_KIND_DIRECTORY) files.emplace_back(e.path());
      }
    }
    for (const v1::TreeEntry& e : checkout.entries) {
      if (e.kind() != v1::ENTRY_KIND_DIRECTORY) files.push_back(e.path());
    }
    r.collisions = meta::FindCaseCollisions(files);
  }
  // Read from the record kept in the workspace, and used for the JSON report. The text report
  // warns from the hydration's own list.
  r.refused = meta::ReadRefusedPaths(root);
  r.files_under = FilesLocation(cfg.included_paths);
  if (target) {
    r.display = model::ShortChangesetID(target->Changeset.id());
    if (encoding::TrimSpace(r.display).empty())
      r.display = target->Changeset.id();
  }
  return r;
}

// Writes the report for --json. The workspace keys are always present, files_under even when it is
// empty, while lists of findings appear only when they hold something. A missing agent_guides
// therefore means that none was found.
Status WriteInitJSON(clibase::App& app, const clibase::Options& opts,
                     const std::string& root, const Config& cfg,
                     const worktree::ReceivedCheckout& checkout,
                     const std::optional<InitChangesetTarget>& target,
                     const cache::ObjectCache& cache,
                     const worktree::HydrateResult& hydrated,
                     const InitReport& r) {
  encoding::Json j = encoding::Json::object();
  j["kind"] = "checkout";
  j["root"] = root;
  j["workspace"] = cfg.account + ":" + cfg.slice;
  j["slice_ref"] = cfg.account + "/" + cfg.slice;
  j["slice_id"] = cfg.slice_id;
  j["base_commit_id"] = checkout.commit_id;
  j["client_object_cache"] = cache.Root();
  j["hydrated"] = worktree::ToJson(hydrated);
  j["included_paths"] = cfg.included_paths;
  j["files_under"] = r.files_under;
  if (target) {
    const v1::Changeset& cs = target->Changeset;
    j["changeset_id"] = cs.id();
    // The handle is left out when there is no short form. The full id is already under
    // changeset_id, so there is no fallback as there is for the text report.
    if (const std::string h = model::ShortChangesetID(cs.id()); !h.empty()) {
      j["changeset_handle"] = h;
    }
    if (!cs.current_patchset_id().empty()) {
      j["patchset_id"] = cs.current_patchset_id();
    }
    if (!cs.stack_id().empty()) j["stack_id"] = cs.stack_id();
  }
  if (!r.guides.empty()) j["agent_guides"] = r.guides;
  if (!r.ancestors.empty()) {
    encoding::Json list = encoding::Json::array();
    for (const auto& g : r.ancestors) list.push_back(worktree::ToJson(g));
    j["ancestor_agent_guides"] = std::move(list);
  }
  if (!r.configs.empty()) j["agent_configs"] = r.configs;
  if (!r.collisions.empty()) j["case_collisions"] = r.collisions;
  if (!r.refused.empty()) j["refused_paths"] = meta::ToJson(r.refused);
  return app.WriteJSONOutput(opts, SortedKeys(j));
}

// Shows at most three groups but counts them all. The groups {a/X, a/x} and {B, b} print as "a/X
// vs a/x; B vs b" with a count of 2.
void WriteCaseCollisionWarning(
    std::ostream& err,
    const std::vector<std::vector<std::string>>& collisions) {
  std::string examples;
  for (size_t i = 0; i < collisions.size() && i < 3; ++i) {
    std::string group;
    for (const std::string& p : collisions[i]) {
      group += (group.empty() ? "" : " vs ") + p;
    }
    examples += (examples.empty() ? "" : "; ") + group;
  }
  err << fmt::format(
      "warning: {} case-colliding path group(s) on this case-insensitive "
      "filesystem (e.g. {}); colliding files overwrite each other — use a "
      "case-sensitive volume or vn init --lazy if you need all colliding "
      "paths\n",
      collisions.size(), examples);
}

void WriteInitText(clibase::App& app, const Config& cfg,
                   const std::optional<InitChangesetTarget>& target,
                   const worktree::HydrateResult& hydrated,
                   const InitReport& r) {
  std::ostream& w = app.Stdout();
  w << fmt::format("initialized workspace for {}:{}\n", cfg.account, cfg.slice);
  if (target) {
    w << fmt::format("active changeset: {}\n", r.display);
    if (!target->Changeset.stack_id().empty()) {
      w << fmt::format("dependencies: {}\n", target->Changeset.stack_id());
    }
  }
  if (!r.files_under.empty())
    w << fmt::format("files are under {}\n", r.files_under);
  for (const std::string& g : r.guides) {
    w << fmt::format("found agent guide: {}\n", g);
  }
  for (const auto& g : r.ancestors) {
    w << fmt::format("inherited ancestor agent guide: {} (from {})\n",
                     g.local_path, g.source_path);
  }
  for (const std::string& c : r.configs) {
    w << fmt::format(
        "found agent harness config: {} (run 'vn workspace agent-setup' to "
        "configure .claude/settings.json)\n",
        c);
  }
  w << HydrateLine(hydrated);
  // Standard output is flushed before the warnings go to standard error, so that on a terminal
  // they follow the report.
  w.flush();
  if (!r.collisions.empty())
    WriteCaseCollisionWarning(app.Stderr(), r.collisions);
  // The changeset's own refused paths were named as they were written.
  if (!hydrated.refused.empty())
    app.Stderr() << "warning: " << meta::RefusedPathsText(hydrated.refused);
}

}  // namespace

Status RunInitWithChangeset(clibase::App& app, const Context& ctx,
                            std::string_view slice,
                            std::string_view conversation_id, const Deps& deps,
                            const clibase::Options& opts,
                            std::string_view changeset) {
  VN_TRY(user, app.ReadUserConfig());
  // Checked before the server is dialled, so an unsuitable folder is reported without network
  // traffic.
  VN_CHECK_OK(RequireEmptyInitDir(app));
  VN_TRY(cache, ObjectCacheOf(deps, &app));
  VN_TRY(conn, app.DialServer(ctx, user.server_addr));
  // Closes the connection on every return path below.
  ConnCloser closer{conn};
  const Context auth = AuthContextOf(deps, &app, ctx, user);
  VN_TRY(resolved, ResolveInitChangesetTarget(app, ctx, conn, slice, changeset,
                                              deps, user));
  auto& [target, ref] = resolved;
  // Empty without a changeset, which leaves the choice of commit to the server. The commit
  // received is then taken from the checkout's header.
  const std::string commit = target ? target->BaseCommitID : "";

  v1::RepositoryServiceClient repo(conn);
  const std::string root = app.Cwd();
  // The lock outlives the clean-up, which empties the folder under it, and
  // the clean-up the stream's hydration, whose writer it closes first.
  std::unique_ptr<meta::WorkspaceLock> lock;
  InitCleanup cleanup{root, false};
  InitStream stream(app, auth, conn, root, cache.get(), ref, target,
                    conversation_id, &cleanup, &lock);
  // The stream's Header, Entries and Stored are called from within this call, so files are already
  // being written before it returns.
  auto received = worktree::ReceiveCheckoutCompactAt(auth, repo, ref, commit,
                                                     cache.get(), &stream);
  if (!received)
    return Fail(WithNearestSlices(auth, conn, ref, received.error()));
  auto& checkout = *received;
  // Later steps need the finished files and records, so nothing between here and the receive may
  // read the folder as complete.
  VN_TRY(hydrated, stream.Finish(&checkout));
  // A file saved into the folder while it was filled is left as it is,
  // copied aside and named: it stands as an edit of the checkout.
  VN_CHECK_OK(meta::BackupSavedWhileWriting(root, hydrated.saved_while_writing,
                                            app.Stderr()));
  const Config& cfg = stream.records().cfg;
  if (target) {
    // Comes before slice.json, so that a changeset that cannot be applied fails the whole init
    // instead of leaving a workspace on the bare base.
    VN_CHECK_OK(MaterializeInitChangeset(app, ctx, conn, deps, user, cfg, root,
                                         &*target));
  }
  const std::string vn_dir = platform::Join(root, ".vn");
  VN_CHECK_OK(
      meta::WriteJSONFile(platform::Join(vn_dir, "slice.json"), cfg, 0644));
  // The folder is a workspace from here on and must not be emptied by a later return. Disarming
  // before the write above would leave a half-made folder behind if that write failed.
  cleanup.armed = false;
  (void)platform::Remove(platform::Join(vn_dir, std::string(kInitMarker)));

  // Gathered after the changeset is applied, so guides and configs that it adds or removes are
  // reported as they now stand.
  const InitReport report =
      GatherInitReport(auth, repo, root, cfg, checkout, target);
  if (opts.JSONOutput()) {
    return WriteInitJSON(app, opts, root, cfg, checkout, target, *cache,
                         hydrated, report);
  }
  if (opts.quiet) return Ok();
  WriteInitText(app, cfg, target, hydrated, report);
  return Ok();
}

}  // namespace vn::cmd::workspacecmd
