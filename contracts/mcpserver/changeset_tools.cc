// The changeset tools: create_changeset, update_changeset, get_changeset and
// submit_changeset, with the submit step and the changeset header they share
// with the dependency-tree and validation tools.
#include <fmt/format.h>
#include <re2/re2.h>

#include <memory>
#include <set>

#include "contracts/mcpserver/args.h"
#include "contracts/mcpserver/backend.h"
#include "contracts/model/changeset_wire.h"
#include "contracts/model/model.h"
#include "core/encoding/quote.h"
#include "core/strings/strings.h"
#include "rpc/status.h"

namespace vn::mcpserver {
namespace {

// Bound on the edits of one call, checked by CheckEditCount for create and update alike. The list
// an overlay sends after its merge with the current patchset's edits is not held to it, so an
// upload can carry more records than this.
constexpr size_t kMaxEdits = 500;

// The static local is compiled on the first call and shared by later ones. The one capture group
// is the check's name: `required check "ci" has no result` gives ci. Submit applies it to the
// server's message text, so a change of that wording ends the match and waiting_for_check with it.
const RE2& PendingCheckPattern() {
  static const RE2 re(R"re(required check "([^"]+)" has no result)re");
  return re;
}

// Whether the server answered the submit itself with a refusal, as opposed
// to a failure of the connection, the credentials or the server.
bool IsSubmitRefusal(const Error& err) {
  // An error without an rpc status was not an answer to the submit, so it counts as a failure and
  // not as a refusal.
  const rpc::StatusDetail* st = rpc::StatusOf(err);
  if (st == nullptr) return false;
  switch (st->code) {
    case rpc::Code::kFailedPrecondition:
    case rpc::Code::kAborted:
    case rpc::Code::kInvalidArgument:
    case rpc::Code::kPermissionDenied:
    case rpc::Code::kAlreadyExists:
    case rpc::Code::kOutOfRange:
      // Submit turns these codes into an ordinary answer with status "blocked". The codes that
      // fall to the default, such as kUnavailable and kUnauthenticated, go back to the caller as
      // errors.
      return true;
    default:
      return false;
  }
}

// Parses into msg the part of an answer's bytes that a reader keeps; a
// failure as the transport reports an answer it cannot parse.
Status ParseKept(const std::optional<std::string>& kept,
                 google::protobuf::Message& msg) {
  // ParseFromString clears the message by itself, so this matters when kept holds nothing: the
  // message then ends up empty rather than with whatever the client put in it.
  msg.Clear();
  if (!kept || !msg.ParseFromString(*kept)) {
    return Fail(rpc::StatusError(
        rpc::Code::kInternal,
        "grpc: failed to unmarshal the received message: cannot parse " +
            msg.GetTypeName()));
  }
  return Ok();
}

// The changeset of id as GetChangeset answers it, with its current patchset
// alone: the tools below read no other, and the answer holds every patchset
// of the changeset with all its per-path records, which would be parsed for
// nothing. A client that answers its calls itself keeps no bytes and gives
// the whole changeset.
Result<std::unique_ptr<pb::Changeset>> ReadWithCurrentPatchset(
    const Context& ctx, const pb::ChangesetServiceClient& client,
    std::string id) {
  // A changeset read this way must not be used to count patchsets, as it holds the current one at
  // most. FindLostCreate and the submit tool need the count and so call GetChangeset directly.
  pb::GetChangesetRequest get;
  get.set_changeset_id(std::move(id));
  std::string bytes;
  rpc::CallOptions opts;
  // The options hold a plain pointer to bytes, so the string has to outlive the call.
  opts.response_bytes = &bytes;
  opts.response_bytes_only = true;
  VN_TRY(cs, client.GetChangeset(ctx, get, opts));
  // A protobuf message with no field set also encodes to zero bytes, so in that case too the
  // message is returned as it came.
  if (bytes.empty()) return cs;
  // The kept part is parsed into the message the client returned, so the caller still owns a
  // single object.
  VN_CHECK_OK(ParseKept(model::ChangesetWireOfCurrentPatchset(bytes), *cs));
  return cs;
}

// The patchset UpdateChangeset made, without its per-path records: the tools
// answer its id, number and changed paths, and the answer repeats every edit
// of the patchset with its path bases and write set, which would be parsed
// and freed for nothing.
Result<std::unique_ptr<pb::Patchset>> UploadPatchset(
    const Context& ctx, const pb::ChangesetServiceClient& client,
    const pb::UpdateChangesetRequest& update) {
  std::string bytes;
  rpc::CallOptions opts;
  opts.response_bytes = &bytes;
  opts.response_bytes_only = true;
  VN_TRY(ps, client.UpdateChangeset(ctx, update, opts));
  if (bytes.empty()) return ps;
  // The patchset returned serves for its id, number and changed paths. Code that needs the file
  // edits or path bases has to read the changeset instead, as HoldsEdits and the overlay merge do.
  VN_CHECK_OK(ParseKept(model::PatchsetWireWithoutPathRecords(bytes), *ps));
  return ps;
}

// A patchset reference given as text or as an integer.
Field FlexStringField(std::string_view name, std::string* out) {
  // The lambda keeps the out pointer, so the target must live until DecodeArguments has run. An
  // integer is stored as its decimal text, 2 as "2", which lets PatchsetMatchesExpected compare
  // text alone.
  return {name, [out](const Json& v, std::string_view) -> Status {
            if (v.is_string()) {
              *out = v.get<std::string>();
            } else if (v.is_number_integer()) {
              *out = v.dump();
            } else {
              // Fractions and booleans end here: 2.5 gives "expected string or integer, got 2.5".
              return Fail("expected string or integer, got " + v.dump());
            }
            return Ok();
          }};
}

// No paths give a JSON null and not an empty array, so a reader of changed_paths has to accept
// both null and a list.
Json PathList(const google::protobuf::RepeatedPtrField<std::string>& paths) {
  if (paths.empty()) return nullptr;
  Json out = Json::array();
  for (const std::string& p : paths) out.push_back(p);
  return out;
}

// Both callers run this before their first call to the server, so an empty or oversized list costs
// no round trip.
Status CheckEditCount(const std::vector<EditSpec>& edits) {
  if (edits.empty() || edits.size() > kMaxEdits) {
    return FailUser("invalid_edits",
                    fmt::format("pass 1 to {} edits", kMaxEdits));
  }
  return Ok();
}

// A key present in both takes the value from more. The tools rely on this: they set status to
// "draft" first, and Submit's "submitted" or "blocked" then replaces it.
void MergeInto(Json& out, const Json& more) {
  for (const auto& item : more.items()) out[item.key()] = item.value();
}

// A blank reference expects nothing and matches any patchset. Otherwise the trimmed text must
// equal the id, the handle or the decimal number exactly: " 2 " matches patchset 2, while "#2" and
// "02" do not.
bool PatchsetMatchesExpected(const pb::Patchset& ps, std::string_view ref) {
  std::string_view want = strings::TrimSpace(ref);
  if (want.empty() || want == ps.id()) return true;
  if (!ps.handle().empty() && want == ps.handle()) return true;
  // A number below 1 counts as not set, so "0" does not match a patchset whose number field was
  // left empty.
  return ps.number() >= 1 && want == std::to_string(ps.number());
}

// The records of a repeated field moved out of it, for a changeset read only
// to build on its current patchset: a patchset of 1,000 files would
// otherwise be copied record by record, twice.
template <typename T>
std::vector<T> TakeAll(google::protobuf::RepeatedPtrField<T>* records) {
  // The field is empty afterwards, and pointers to its former records must not be used. The other
  // fields of the patchset, such as its id and tree, stay readable.
  std::vector<T> out;
  out.reserve(records->size());
  for (T& r : *records) out.push_back(std::move(r));
  records->Clear();
  return out;
}

// The current patchset of cs (as CurrentPatchset tells), for a reader that
// takes its records apart.
pb::Patchset* MutableCurrentPatchset(pb::Changeset& cs) {
  // CurrentPatchset gives a const pointer into cs, so the loop finds the same element by its
  // address to hand out a mutable one. The pointer lives as long as cs does; null means that there
  // is no current patchset.
  const pb::Patchset* current = CurrentPatchset(cs);
  for (pb::Patchset& ps : *cs.mutable_patchsets()) {
    if (&ps == current) return &ps;
  }
  return nullptr;
}

// Whether a patchset holds exactly these edits: the same operations, paths,
// contents and modes, in any order.
bool HoldsEdits(const pb::Patchset& ps, const std::vector<pb::FileEdit>& want) {
  // One text line per compared property, so equal edits give equal keys. A delete gets mode 0
  // whatever its record says, and another edit with mode 0 gets 0100644, so a write sent without a
  // mode equals the same write recorded with 100644.
  auto key = [](const pb::FileEdit& e) {
    uint32_t mode = e.op() == "delete" ? 0 : e.mode();
    if (mode == 0 && e.op() != "delete") mode = 0100644;
    return fmt::format("{}\n{}\n{}\n{}\n{:o}", e.op(), e.path(), e.old_path(),
                       e.content_hash(), mode);
  };
  // Multisets drop the order but keep the count: two identical edits do not equal one.
  std::multiset<std::string> a, b;
  for (const auto& e : ps.file_edits()) a.insert(key(e));
  for (const auto& e : want) b.insert(key(e));
  return a == b;
}

// A draft that an earlier create_changeset of the same title, parent and
// base made before its answer was lost: none yet, or its first patchset
// with these very edits.
struct LostCreate {
  // Null when no draft fits, which tells CreateChangeset to make a new changeset.
  std::unique_ptr<pb::Changeset> cs;
  // The pointer survives a move of cs, since moving a unique_ptr leaves the object it owns in
  // place.
  const pb::Patchset* ps = nullptr;  // in cs; null: the edits are owed
};

// Lists the slice's drafts, narrows them by title, parent and base, and reads each remaining one
// in full until one fits. The full read is needed because the number of patchsets decides whether
// a draft is still as the first attempt left it.
Result<LostCreate> FindLostCreate(const Context& ctx,
                                  const pb::ChangesetServiceClient& client,
                                  const pb::SliceRef& slice,
                                  std::string_view title,
                                  std::string_view parent_id,
                                  std::string_view base,
                                  const std::vector<pb::FileEdit>& edits) {
  pb::ListChangesetsRequest list;
  *list.mutable_authoring_slice() = slice;
  list.add_statuses("draft");
  list.set_limit(200);
  // The list serves to compare title, parent and base; the patchsets come from the GetChangeset
  // below.
  list.set_summary(true);
  VN_TRY(drafts, client.ListChangesets(ctx, list));
  for (const pb::Changeset& d : drafts->changesets()) {
    // The title compared is the trimmed one, which is also what CreateChangeset stores. With an
    // empty parent_id, only drafts without a parent pass.
    if (d.title() != title || d.parent_changeset_id() != parent_id ||
        d.base_commit_id() != base)
      continue;
    pb::GetChangesetRequest get;
    get.set_changeset_id(d.id());
    VN_TRY(cs, client.GetChangeset(ctx, get));
    LostCreate out;
    // The first attempt got as far as the changeset but not its patchset. ps stays null, and
    // CreateChangeset uploads the edits to this draft.
    if (cs->patchsets_size() == 0) {
      out.cs = std::move(cs);
      return out;
    }
    const pb::Patchset* ps = CurrentPatchset(*cs);
    // A second patchset means that the draft was updated since, and other edits mean that it is
    // other work under the same title. In both cases the search goes on with the next draft.
    if (cs->patchsets_size() == 1 && ps != nullptr && HoldsEdits(*ps, edits)) {
      out.cs = std::move(cs);
      // cs is null after the move, so the patchset is looked up again through its new owner.
      out.ps = CurrentPatchset(*out.cs);
      return out;
    }
  }
  return LostCreate{};
}

}  // namespace

// A refusal by the server is a successful Result here, with status "blocked" and the reason, so
// callers must read status to know whether the changeset landed. Errors are left for failures that
// IsSubmitRefusal does not list. The patchset id sent is the one the caller read or made.
Result<Json> Backend::Submit(const Context& ctx, std::string_view changeset_id,
                             std::string_view expected_patchset_id) const {
  VN_TRY(client, ChangesetClient());
  pb::SubmitChangesetRequest req;
  req.set_changeset_id(std::string(changeset_id));
  req.set_expected_current_patchset_id(std::string(expected_patchset_id));
  // No VN_TRY here, because it would return a refusal as an error before it could be sorted out
  // below.
  auto resp = client->SubmitChangeset(Ctx(ctx), req);
  Json out = Json::object();
  if (resp) {
    // An empty status in a successful answer is reported as "submitted", the exact text that
    // SubmitChangeset tests for.
    out["status"] = (*resp)->status().empty() ? "submitted" : (*resp)->status();
    if (!(*resp)->commit_id().empty()) out["commit_id"] = (*resp)->commit_id();
    return out;
  }
  if (!IsSubmitRefusal(resp.error())) return std::unexpected(resp.error());
  std::string reason = rpc::MessageOf(resp.error());
  out["status"] = "blocked";
  out["blocked_reason"] = reason;
  std::string check;
  // The pattern may match anywhere in the message. A refusal for another reason leaves
  // waiting_for_check out of the answer.
  if (RE2::PartialMatch(reason, PendingCheckPattern(), &check)) {
    out["waiting_for_check"] = check;
  }
  return out;
}

// The steps run from checks to writes: arguments, slice, parent and base, the built edits, the
// search for a lost attempt, and then the changeset, its patchset and the optional submit.
// Whatever fails before the create leaves nothing on the server.
ToolResult Backend::CreateChangeset(const Context& ctx,
                                    std::string_view args) const {
  std::string title, description, slice_arg, parent_arg;
  bool submit = false;
  std::vector<EditSpec> edits;
  VN_CHECK_OK(DecodeArguments(
      args,
      {StringField("title", &title), StringField("description", &description),
       StringField("slice", &slice_arg),
       StringField("parent_changeset", &parent_arg),
       BoolField("submit", &submit), EditSpecsField(&edits)}));
  // A title of blanks counts as missing. The trimmed text is what gets stored, and what a retry is
  // compared by.
  std::string trimmed_title(strings::TrimSpace(title));
  if (trimmed_title.empty()) {
    return FailUser("title_required", "a changeset needs a title",
                    "Pass title, like a commit subject.");
  }
  VN_CHECK_OK(CheckEditCount(edits));
  VN_TRY(slice, ResolveSlice(ctx, slice_arg));
  VN_TRY(client, ChangesetClient());

  // Without a parent these stay empty and the edits build on the base commit. With one, its tree
  // and edits are what the new edits read, so a patch can change a file that exists only in the
  // parent.
  std::string parent_id, stack_id, parent_ps_id, tree_id, base;
  std::vector<pb::FileEdit> prior;
  std::string parent_text(strings::TrimSpace(parent_arg));
  if (!parent_text.empty()) {
    VN_TRY(parent, ReadWithCurrentPatchset(Ctx(ctx), *client, parent_text));
    pb::Patchset* ps = MutableCurrentPatchset(*parent);
    if (ps == nullptr) {
      return FailUser(
          "parent_has_no_patchset",
          fmt::format("parent changeset {} has no patchset yet", parent_text));
    }
    // The values are copied or moved out here because parent, and ps with it, is gone at the end
    // of this block.
    parent_id = parent->id();
    stack_id = parent->stack_id();
    parent_ps_id = ps->id();
    tree_id = ps->result_tree_id();
    prior = TakeAll(ps->mutable_file_edits());
    // The patchset's own base commit comes before the one on the changeset.
    base = FirstNonBlank({ps->base_commit_id(), parent->base_commit_id()});
  }
  // Reached without a parent, or when neither the parent nor its patchset names a base.
  if (base.empty()) {
    VN_TRY(head, Head(ctx));
    base = head;
  }
  // Built ahead of the create, so a patch whose old text is not found returns its error with no
  // changeset made.
  VN_TRY(built,
         BuildFileEdits(ctx, slice, base, tree_id, prior, true, false, edits));

  // An agent's retry of a create whose answer was lost takes up what that
  // create made instead of making a second changeset.
  VN_TRY(lost, FindLostCreate(Ctx(ctx), *client, slice.ref, trimmed_title,
                              parent_id, base, built.file_edits));
  // lost.ps still points into the object that cs now owns, so cs must stay alive while lost.ps is
  // read.
  std::unique_ptr<pb::Changeset> cs = std::move(lost.cs);
  if (cs == nullptr) {
    pb::CreateChangesetRequest create;
    *create.mutable_authoring_slice() = slice.ref;
    create.set_target_ref(std::string(model::kMainRef));
    create.set_base_commit_id(base);
    create.set_title(trimmed_title);
    create.set_description(description);
    create.set_stack_id(stack_id);
    create.set_parent_changeset_id(parent_id);
    VN_TRY(made, client->CreateChangeset(Ctx(ctx), create));
    cs = std::move(made);
  }

  std::unique_ptr<pb::Patchset> ps;
  // The first attempt's patchset already holds these edits, so nothing is uploaded. It is copied
  // because ps owns its patchset, while lost.ps belongs to cs.
  if (lost.ps != nullptr) {
    ps = std::make_unique<pb::Patchset>(*lost.ps);
  } else {
    pb::UpdateChangesetRequest update;
    update.set_changeset_id(cs->id());
    update.set_base_commit_id(base);
    for (pb::FileEdit& e : built.file_edits) *update.add_file_edits() = e;
    // Names the parent's patchset both as the base and as the one expected, so that the edits are
    // tied to the patchset they were built on and not just to the parent changeset.
    if (!parent_ps_id.empty()) {
      update.set_base_kind("patchset");
      update.set_base_patchset_id(parent_ps_id);
      update.set_expected_parent_patchset_id(parent_ps_id);
    }
    auto uploaded = UploadPatchset(Ctx(ctx), *client, update);
    if (!uploaded) {
      // A failed upload leaves no empty changeset behind, but for one whose
      // answer may have been lost on the way: the draft stays for the
      // retry to take up.
      if (!rpc::OutcomeUnknown(uploaded.error())) {
        // The result of the abandon is dropped, since the caller needs to see the upload's error.
        pb::AbandonChangesetRequest abandon;
        abandon.set_changeset_id(cs->id());
        (void)client->AbandonChangeset(Ctx(ctx), abandon);
      }
      return std::unexpected(uploaded.error());
    }
    ps = std::move(*uploaded);
  }
  Json out = ChangesetHeader(cs.get());
  out["patchset"] = ps->number();
  if (!ps->id().empty()) out["patchset_id"] = ps->id();
  out["changed_paths"] = PathList(ps->changed_paths());
  // Holds when no submit is asked for; otherwise MergeInto puts Submit's status in its place. A
  // refused submit thus still answers the changeset's id, with status "blocked".
  out["status"] = "draft";
  if (submit) {
    VN_TRY(answer, Submit(ctx, cs->id(), ps->id()));
    MergeInto(out, answer);
  }
  return out;
}

// Overlay builds the new edits on the current patchset's tree and merges them with its edits.
// Replace builds them on the parent's tree, or on the base commit without a parent, and the new
// patchset holds those edits alone. Both check status, expected patchset and parent before the
// upload.
ToolResult Backend::UpdateChangeset(const Context& ctx,
                                    std::string_view args) const {
  std::string changeset_arg, mode_arg, expected;
  bool submit = false;
  std::vector<EditSpec> edits;
  VN_CHECK_OK(DecodeArguments(
      args,
      {StringField("changeset", &changeset_arg), StringField("mode", &mode_arg),
       FlexStringField("expected_patchset", &expected),
       BoolField("submit", &submit), EditSpecsField(&edits)}));
  std::string id(strings::TrimSpace(changeset_arg));
  if (id.empty()) {
    return FailUser("changeset_required", "update_changeset requires changeset",
                    "Pass a changeset id or handle, such as 8b4ee46085.");
  }
  VN_CHECK_OK(CheckEditCount(edits));
  // Case and outer blanks do not matter, so " Replace " is "replace". The error below quotes the
  // text as it was given.
  std::string mode = strings::TrimLower(mode_arg);
  if (mode.empty()) mode = "overlay";
  if (mode != "overlay" && mode != "replace") {
    return FailUser("invalid_mode",
                    "unsupported update mode " + encoding::Quote(mode_arg),
                    "Use \"overlay\" (default) or \"replace\".");
  }
  VN_TRY(client, ChangesetClient());
  VN_TRY(cs, ReadWithCurrentPatchset(Ctx(ctx), *client, id));
  const std::string& status = cs->status();
  // An empty status passes as one that can be updated.
  if (!status.empty() && status != "draft" && status != "open") {
    return FailUser("changeset_not_open",
                    fmt::format("changeset {} has status {} and cannot be "
                                "updated",
                                id, encoding::Quote(status)),
                    "Only open draft changesets can receive new patchsets.");
  }
  // Points into cs, which lives to the end of the method. An overlay takes the edits and path
  // bases out of it below, but its id, number and base stay readable.
  pb::Patchset* current = MutableCurrentPatchset(*cs);
  std::string want(strings::TrimSpace(expected));
  // Any expectation fails when there is no patchset yet. This catches a caller that was behind
  // already; the id sent with the update covers a change made after this read.
  if (!want.empty() &&
      (current == nullptr || !PatchsetMatchesExpected(*current, want))) {
    std::string now =
        current == nullptr
            ? "none"
            : fmt::format("#{} ({})", current->number(), current->id());
    return FailUser("patchset_mismatch",
                    fmt::format("expected patchset {}, but current patchset is "
                                "{}",
                                want, now),
                    "Call get_changeset to inspect the latest patchset before "
                    "retrying.");
  }
  // The slice is the one recorded in the changeset; the tool takes no slice argument.
  VN_TRY(slice,
         SliceFromRef(ctx, cs->has_authoring_slice() ? &cs->authoring_slice()
                                                     : nullptr));

  std::string parent_ps_id, parent_tree, base;
  std::vector<pb::FileEdit> parent_edits;
  if (!strings::TrimSpace(cs->parent_changeset_id()).empty()) {
    VN_TRY(parent, ReadWithCurrentPatchset(Ctx(ctx), *client,
                                           cs->parent_changeset_id()));
    if (parent->status() == "abandoned") {
      return FailUser(
          "parent_abandoned",
          fmt::format("parent changeset {} is abandoned", parent->id()),
          "Detach or reparent this changeset before updating it.");
    }
    pb::Patchset* pps = MutableCurrentPatchset(*parent);
    if (pps == nullptr) {
      return FailUser(
          "parent_has_no_patchset",
          fmt::format("parent changeset {} has no patchset yet", parent->id()));
    }
    // The current edits were built on an older patchset of the parent, so new ones cannot be laid
    // over them. If the child was built on the parent's #1 and the parent is now at #2, overlay is
    // refused, while replace goes on and builds on #2.
    if (mode == "overlay" && current != nullptr &&
        !current->base_patchset_id().empty() &&
        current->base_patchset_id() != pps->id()) {
      std::string shown = ShortID(parent->id());
      return FailUser(
          "parent_patchset_stale",
          fmt::format("parent changeset {} moved to patchset #{}; restack "
                      "before overlaying edits",
                      shown, pps->number()),
          "Run restack on this stack first, or pass mode: \"replace\" with a "
          "complete edit set against the current parent.");
    }
    parent_ps_id = pps->id();
    parent_tree = pps->result_tree_id();
    parent_edits = TakeAll(pps->mutable_file_edits());
    // A child follows its parent's base commit; its own is the last resort.
    base = FirstNonBlank({pps->base_commit_id(), parent->base_commit_id(),
                          cs->base_commit_id()});
  } else {
    // Keeping the current patchset's base means that an update does not move the changeset to a
    // newer head.
    base = FirstNonBlank(
        {current ? current->base_commit_id() : "", cs->base_commit_id()});
  }
  if (base.empty()) {
    VN_TRY(head, Head(ctx));
    base = head;
  }
  // Without a current patchset there is nothing to lay the edits over, so the build is the same as
  // for replace, though the answer still reports the mode as "overlay".
  const bool overlay = mode == "overlay" && current != nullptr;
  std::string tree_id = parent_tree;
  std::vector<pb::FileEdit> current_edits;
  std::vector<pb::PathBase> current_bases;
  if (overlay) {
    // The current patchset's tree already includes the earlier edits, so a patch finds the text
    // they left: after "one" became "two", old_text must be "two".
    tree_id = FirstNonBlank({current->result_tree_id(), parent_tree});
    current_edits = TakeAll(current->mutable_file_edits());
    current_bases = TakeAll(current->mutable_path_bases());
  }
  // Both arms are vectors of one type, so this binds a reference without a copy. It must not be
  // read after current_edits is moved into the merge below.
  const std::vector<pb::FileEdit>& prior =
      overlay ? current_edits : parent_edits;
  VN_TRY(built,
         BuildFileEdits(ctx, slice, base, tree_id, prior, true, false, edits));
  std::vector<pb::FileEdit> send = std::move(built.file_edits);
  if (overlay && !current_edits.empty()) {
    // Combines the recorded edits with the new ones. A file that the current patchset adds and
    // this call deletes drops out altogether, and if nothing else remains the update is refused
    // instead of recording an empty patchset.
    send = MergeOverlayEdits(std::move(current_edits), current_bases,
                             std::move(send));
    if (send.empty()) {
      return FailUser(
          "no_effective_changes",
          "overlay edits cancelled all changes in the changeset",
          "Include at least one net edit or abandon the changeset.");
    }
  }
  pb::UpdateChangesetRequest update;
  update.set_changeset_id(cs->id());
  update.set_base_commit_id(base);
  for (pb::FileEdit& e : send) *update.add_file_edits() = std::move(e);
  // Lets the server refuse with kFailedPrecondition if another patchset was recorded after the
  // read above.
  if (current != nullptr && !current->id().empty()) {
    update.set_expected_current_patchset_id(current->id());
  }
  if (!parent_ps_id.empty()) {
    update.set_base_kind("patchset");
    update.set_base_patchset_id(parent_ps_id);
    update.set_expected_parent_patchset_id(parent_ps_id);
  }
  // The error is kept for inspection, since a failed precondition becomes an answer that tells the
  // caller how to go on.
  auto ps = UploadPatchset(Ctx(ctx), *client, update);
  if (!ps && rpc::CodeOf(ps.error()) == rpc::Code::kFailedPrecondition) {
    // The changeset (or its parent) changed between the read above and the
    // update: a sync, a restack or another client recorded a patchset.
    return FailUser(
        "changeset_changed",
        fmt::format("changeset {} changed while this update was made, and "
                    "the server kept what it holds: {}; nothing was updated",
                    ShortID(cs->id()), rpc::MessageOf(ps.error())),
        "Call get_changeset to read the changeset as it stands now, then "
        "call update_changeset again with expected_patchset set to its "
        "current patchset.");
  }
  if (!ps) return std::unexpected(ps.error());
  Json out = ChangesetHeader(cs.get());
  out["patchset"] = (*ps)->number();
  if (!(*ps)->id().empty()) out["patchset_id"] = (*ps)->id();
  out["mode"] = mode;
  out["changed_paths"] = PathList((*ps)->changed_paths());
  out["status"] = "draft";
  if (submit) {
    // Submits the patchset just made and not current, which is by now the one before it.
    VN_TRY(answer, Submit(ctx, cs->id(), (*ps)->id()));
    MergeInto(out, answer);
  }
  return out;
}

ToolResult Backend::GetChangeset(const Context& ctx,
                                 std::string_view args) const {
  std::string changeset_arg;
  VN_CHECK_OK(
      DecodeArguments(args, {StringField("changeset", &changeset_arg)}));
  VN_TRY(client, ChangesetClient());
  VN_TRY(cs, ReadWithCurrentPatchset(
                 Ctx(ctx), *client,
                 std::string(strings::TrimSpace(changeset_arg))));
  Json out = ChangesetHeader(cs.get());
  out["status"] = cs->status();
  // A reason that is still stored on a submitted changeset is left out, as it no longer blocks
  // anything.
  if (!cs->submit_blocked_reason().empty() && cs->status() != "submitted") {
    out["blocked_reason"] = cs->submit_blocked_reason();
  }
  if (!cs->commit_id().empty()) out["commit_id"] = cs->commit_id();
  const pb::Patchset* ps = CurrentPatchset(*cs);
  // Without a patchset the answer ends here and has no changed_paths, conflicts or checks key.
  if (ps == nullptr) return out;
  out["patchset"] = ps->number();
  if (!ps->id().empty()) out["patchset_id"] = ps->id();
  if (!ps->kind().empty()) out["patchset_kind"] = ps->kind();
  out["changed_paths"] = PathList(ps->changed_paths());
  if (!ps->conflicts().empty()) {
    // Two lists in the same order: the plain paths, and for each path an object with its class and
    // hunks where these are set.
    Json paths = Json::array(), details = Json::array();
    for (const pb::PatchsetConflict& c : ps->conflicts()) {
      paths.push_back(c.path());
      Json d = Json::object();
      d["path"] = c.path();
      if (!c.conflict_class().empty()) d["conflict_class"] = c.conflict_class();
      if (!c.hunks().empty()) {
        Json hunks = Json::array();
        for (const pb::ConflictHunk& h : c.hunks()) {
          Json hj = Json::object();
          hj["start_line"] = h.start_line();
          hj["end_line"] = h.end_line();
          hj["base"] = h.base();
          hj["ours"] = h.ours();
          hj["theirs"] = h.theirs();
          if (!h.symbol().empty()) hj["symbol"] = h.symbol();
          hunks.push_back(std::move(hj));
        }
        d["hunks"] = std::move(hunks);
      }
      details.push_back(std::move(d));
    }
    out["conflicts"] = std::move(paths);
    out["conflict_details"] = std::move(details);
  }
  // Checks are optional in the answer. Without a check client, or when the listing fails, the key
  // is left out and the call still succeeds; an empty list means that the server was asked and had
  // no runs.
  if (auto checks = CheckClient()) {
    pb::ListCheckRunsRequest req;
    req.set_changeset_id(cs->id());
    req.set_patchset_id(ps->id());
    if (auto runs = checks->ListCheckRuns(Ctx(ctx), req)) {
      std::vector<pb::CheckRun> all((*runs)->runs().begin(),
                                    (*runs)->runs().end());
      Json list = Json::array();
      for (const pb::CheckRun& r : LatestRuns(all, ps->id())) {
        Json c = Json::object();
        c["name"] = r.check_name();
        c["status"] = r.status();
        if (!r.summary().empty()) c["summary"] = r.summary();
        list.push_back(std::move(c));
      }
      out["checks"] = std::move(list);
    }
  }
  return out;
}

ToolResult Backend::SubmitChangeset(const Context& ctx,
                                    std::string_view args) const {
  std::string changeset_arg;
  VN_CHECK_OK(
      DecodeArguments(args, {StringField("changeset", &changeset_arg)}));
  VN_TRY(client, ChangesetClient());
  pb::GetChangesetRequest get;
  get.set_changeset_id(std::string(strings::TrimSpace(changeset_arg)));
  // The whole changeset is read, as its patchsets are counted below.
  VN_TRY(cs, client->GetChangeset(Ctx(ctx), get));
  Json out = ChangesetHeader(cs.get());
  // Names the patchset that was current at this read.
  VN_TRY(answer, Submit(ctx, cs->id(), cs->current_patchset_id()));
  MergeInto(out, answer);
  if (out["status"] == "submitted") {
    // Takes the larger of the count and the highest number, so gaps in the numbering do not lower
    // it: patchsets 1 and 3 count two but give 3.
    int64_t n = cs->patchsets_size();
    for (const pb::Patchset& p : cs->patchsets()) n = std::max(n, p.number());
    // A changeset that landed with its first patchset was not revised, so it gets no hint.
    if (n >= 2) {
      out["reflection_suggested"] = true;
      out["reflection_hint"] = fmt::format(
          "changeset landed after {} patchsets; reflect on what changed "
          "during review/CI and offer to propose any reusable guardrail in "
          "AGENTS.md or .vornwell/hooks.yaml as a separate draft changeset.",
          n);
    }
  }
  return out;
}

}  // namespace vn::mcpserver
