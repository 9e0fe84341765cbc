// Whether the copy of the dependency tree a status kept still is the tree:
// the server's summary records of the slice's changesets (asked beside the
// walk, in place of the whole tree with every patchset of every changeset)
// are weighed against the kept tree's changesets. The tree's layout travels
// in the records (each changeset's tree, parent, order and depth), the
// states of its entries follow from them, and a root's record tells by the
// reason its submit is blocked that the tree's base moved from under it, so
// records that stand as the kept ones do stand for the tree; anything else
// sends the status to the server for the tree itself.
#include <google/protobuf/arena.h>
#include <google/protobuf/util/message_differencer.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "cli/internal/cmd/workspace/internal.h"
#include "proto/core/v1/changeset.vnrpc.h"

namespace vn::cmd::workspacecmd {

namespace {

constexpr auto kListTime = std::chrono::seconds(5);
// A slice with more changesets of the kept ones' statuses than a page holds
// has its tree asked for.
constexpr int kListLimit = 200;
// A root the server is to replay onto the tree's base reads as up to date
// once that base moves to where the root stands, which no changeset's record
// shows (the state of an entry with a parent follows from the records).
constexpr std::string_view kNeedsReplay = "needs_restack";
constexpr std::string_view kNewStatus = "draft";

// The statuses whose changesets to list: those of the kept tree's
// changesets, and that of a new one. Empty when the tree cannot be
// revalidated so: an entry without its changeset, one of no status, or a
// root the server is to replay.
std::vector<std::string> KeptTreeStatuses(const v1::ChangesetStack& kept) {
  std::set<std::string> statuses = {std::string(kNewStatus)};
  for (const v1::ChangesetStackEntry& e : kept.entries()) {
    if (!e.has_changeset() || e.changeset().status().empty() ||
        (e.parent_changeset_id().empty() && e.state() == kNeedsReplay)) {
      return {};
    }
    statuses.insert(e.changeset().status());
  }
  return {statuses.begin(), statuses.end()};
}

// Whether the listed records show each changeset of the kept tree as the
// tree holds it (its patchsets aside), and no other in it.
bool KeptTreeStandsAsListed(const v1::ChangesetStack& kept,
                            const v1::ListChangesetsResponse& listed) {
  // A page cut short may leave out a changeset that joined the tree.
  if (!listed.next_page_token().empty() || kept.entries_size() == 0)
    return false;
  std::map<std::string_view, const v1::Changeset*> in_tree;
  for (const v1::Changeset& cs : listed.changesets()) {
    if (cs.stack_id() == kept.id()) in_tree.emplace(cs.id(), &cs);
  }
  if (in_tree.size() != static_cast<size_t>(kept.entries_size())) return false;
  google::protobuf::util::MessageDifferencer same;
  // The kept changesets hold their current patchsets, a summary none.
  same.IgnoreField(v1::Changeset::descriptor()->FindFieldByNumber(
      v1::Changeset::kPatchsetsFieldNumber));
  for (const v1::ChangesetStackEntry& e : kept.entries()) {
    auto it = in_tree.find(e.changeset_id());
    if (it == in_tree.end() || !same.Compare(e.changeset(), *it->second))
      return false;
  }
  return true;
}

}  // namespace

std::shared_ptr<v1::ChangesetStack> TreeInArena() {
  google::protobuf::ArenaOptions grow;
  grow.start_block_size = 64 << 10;
  grow.max_block_size = 1 << 20;
  auto arena = std::make_shared<google::protobuf::Arena>(grow);
  return std::shared_ptr<v1::ChangesetStack>(
      arena,
      google::protobuf::Arena::CreateMessage<v1::ChangesetStack>(arena.get()));
}

Result<std::shared_ptr<v1::ChangesetStack>> KeptTreeIfStanding(
    clibase::App& app, const Context& ctx, const Conn& conn,
    const v1::SliceRef& slice, std::string_view tree_id,
    const ListedDraftsAnswer* drafts) {
  auto wire = ReadKeptDependencyTreeWire(app);
  if (!wire) return nullptr;
  auto kept = TreeInArena();
  if (!kept->ParseFromString(*wire) || kept->id() != tree_id) return nullptr;
  const std::vector<std::string> statuses = KeptTreeStatuses(*kept);
  if (statuses.empty()) return nullptr;
  // A tree of drafts alone is weighed against the listing made beside this
  // one, which asks the same; without it the server is asked here.
  if (drafts != nullptr && statuses.size() == 1) {
    const intent::ListedDrafts& listed = drafts->get();
    if (listed) return KeptTreeStandsAsListed(*kept, *listed) ? kept : nullptr;
  }
  v1::ListChangesetsRequest req;
  *req.mutable_authoring_slice() = slice;
  for (const std::string& s : statuses) req.add_statuses(s);
  req.set_summary(true);
  req.set_limit(kListLimit);
  auto [lctx, cancel] = Context::WithTimeout(ctx, kListTime);
  auto listed = v1::ChangesetServiceClient(conn).ListChangesets(lctx, req);
  cancel();
  if (!listed && IsOfflineError(listed.error()))
    return std::unexpected(listed.error());
  if (!listed || !KeptTreeStandsAsListed(*kept, **listed)) return nullptr;
  return kept;
}

}  // namespace vn::cmd::workspacecmd
