/*
 * Gives the tool methods their common ground: service clients, slice and commit resolution,
 * single-file reads, and the small text and JSON rules that shape answers. A call typically starts
 * in ResolveSlice, which turns text into a wire reference and hands it to SliceFromRef to have the
 * server resolve it, while ResolveCommit settles the commit through Head when none is named. RPCs
 * made here send their context through Ctx first, so credentials are attached at the point of the
 * call. The methods are const and keep nothing between calls; the dependencies given at
 * construction are their shared state.
 */
#include "contracts/mcpserver/backend.h"

#include <fmt/format.h>

#include <algorithm>

#include "contracts/mcpserver/args.h"
#include "contracts/mcpserver/slice_paths.h"
#include "contracts/model/model.h"
#include "core/encoding/utf8.h"
#include "core/strings/strings.h"
#include "rpc/status.h"

namespace vn::mcpserver {
namespace {

// IsBinary may look up to 3 bytes past this bound, since a UTF-8 character has at most 4 bytes.
constexpr size_t kBinaryWindow = 8000;

// Turns sole ownership into shared ownership, so that a client made for one call has the same type
// as one held in the deps.
template <typename Client>
std::shared_ptr<Client> Made(std::unique_ptr<Client> c) {
  return std::shared_ptr<Client>(std::move(c));
}

Error NoConnection() {
  return Error("no server connection is configured for this MCP backend");
}

}  // namespace

Backend::Backend(BackendDeps deps) : deps_(std::move(deps)) {}

// ---- Small shared rules ----

std::vector<pb::TreeEntry> BatchOf(const std::vector<pb::TreeEntry>& entries,
                                   size_t start, size_t size) {
  // Clamping start first makes a start past the end give an empty batch instead of an iterator out
  // of range. With 10 entries, start 8 and size 5 give the entries at 8 and 9.
  start = std::min(start, entries.size());
  size_t end = std::min(entries.size(), start + size);
  return {entries.begin() + static_cast<std::ptrdiff_t>(start),
          entries.begin() + static_cast<std::ptrdiff_t>(end)};
}

bool IsBinary(std::string_view content) {
  size_t end = std::min(content.size(), kBinaryWindow);
  std::string_view window = content.substr(0, end);
  if (window.find('\0') != std::string_view::npos) return true;
  // Valid text ends here; only an invalid window needs the second look, because its last character
  // may merely be cut.
  if (encoding::ValidUTF8(window)) return false;
  // A character that the window's end cuts in two is judged whole.
  while (end < content.size() && end < kBinaryWindow + 3 &&
         (static_cast<unsigned char>(content[end]) & 0xC0) == 0x80) {
    // Takes in continuation bytes only. A 3-byte character starting at offset 7999 moves end from
    // 8000 to 8002, and the check below then sees it complete; an invalid byte earlier in the
    // window still fails that check.
    ++end;
  }
  return !encoding::ValidUTF8(content.substr(0, end));
}

Json CommitSummary(const pb::Commit* commit) {
  Json out = Json::object();
  if (commit == nullptr) return out;
  out["commit"] = commit->id();
  out["message"] = commit->message();
  out["author"] = commit->author();
  out["created_at"] = commit->created_at();
  // The key is left out for a commit without a changeset; "cs_0123456789abcdef" is shown as
  // "0123456789".
  if (!commit->changeset_id().empty()) {
    std::string_view id = commit->changeset_id();
    if (id.starts_with("cs_")) id.remove_prefix(3);
    out["changeset"] = std::string(id.substr(0, 10));
  }
  return out;
}

std::string ShortID(std::string_view id) {
  std::string s = model::ShortChangesetID(id);
  return s.empty() ? std::string(id) : s;
}

// The result points into cs, so it is valid only while cs lives and its patchsets are not changed.
const pb::Patchset* CurrentPatchset(const pb::Changeset& cs) {
  if (cs.patchsets().empty()) return nullptr;
  for (const pb::Patchset& p : cs.patchsets()) {
    if (p.id() == cs.current_patchset_id()) return &p;
  }
  return &cs.patchsets(cs.patchsets_size() - 1);
}

std::string FirstNonBlank(std::initializer_list<std::string_view> texts) {
  for (std::string_view t : texts) {
    std::string_view s = strings::TrimSpace(t);
    if (!s.empty()) return std::string(s);
  }
  return "";
}

std::string_view TrimUTF8Chars(std::string_view text, size_t n) {
  if (n >= text.size()) return text;
  // The longest valid prefix of the first n bytes: up to the first invalid
  // sequence or the last character that ends within them.
  size_t pos = 0;
  // Since n is below the text's size here, there is always a byte to decode. Decoding sees the
  // text beyond n, so a character crossing the limit is recognised whole and dropped: with n 300,
  // a 3-byte character at 299 would end at 302, and 299 bytes are returned.
  while (pos < n) {
    encoding::DecodedRune r = encoding::DecodeRune(text.substr(pos));
    // The size tells a decoding error (1 byte) from a replacement character really present in the
    // text, which takes 3 bytes and is kept.
    if ((r.rune == encoding::kRuneError && r.size == 1) ||
        pos + static_cast<size_t>(r.size) > n) {
      break;
    }
    pos += static_cast<size_t>(r.size);
  }
  return text.substr(0, pos);
}

// The ellipsis comes on top of the 300 bytes, so a result can reach 303. A longer line with an
// invalid byte is cut at that byte, even well before the limit.
std::string MatchText(std::string_view line) {
  if (line.size() <= 300) return std::string(line);
  return std::string(TrimUTF8Chars(line, 300)) + "\u2026";
}

// ---- Clients ----

Result<std::shared_ptr<pb::SliceServiceClient>> Backend::SliceClient() const {
  if (deps_.slices) return deps_.slices;
  if (!deps_.conn) return std::unexpected(NoConnection());
  return Made(pb::NewSliceServiceClient(deps_.conn));
}

Result<std::shared_ptr<pb::RepositoryServiceClient>> Backend::RepoClient()
    const {
  if (deps_.repo) return deps_.repo;
  if (!deps_.conn) return std::unexpected(NoConnection());
  return Made(pb::NewRepositoryServiceClient(deps_.conn));
}

Result<std::shared_ptr<pb::ChangesetServiceClient>> Backend::ChangesetClient()
    const {
  if (deps_.changesets) return deps_.changesets;
  if (!deps_.conn) return std::unexpected(NoConnection());
  return Made(pb::NewChangesetServiceClient(deps_.conn));
}

// Absence is a null pointer here and in the two methods below, not an error as above, so callers
// must test the result before using it.
std::shared_ptr<pb::CheckServiceClient> Backend::CheckClient() const {
  if (deps_.checks) return deps_.checks;
  if (!deps_.conn) return nullptr;
  return Made(pb::NewCheckServiceClient(deps_.conn));
}

std::shared_ptr<pb::ChangesetStackServiceClient> Backend::StackClient() const {
  if (deps_.stacks) return deps_.stacks;
  if (!deps_.conn) return nullptr;
  return Made(pb::NewChangesetStackServiceClient(deps_.conn));
}

std::shared_ptr<pb::CodeIntelServiceClient> Backend::CodeIntelClient() const {
  if (deps_.code_intel) return deps_.code_intel;
  if (!deps_.conn) return nullptr;
  return Made(pb::NewCodeIntelServiceClient(deps_.conn));
}

// ---- Shared helpers ----

Context Backend::Ctx(const Context& ctx) const {
  return deps_.auth_ctx ? deps_.auth_ctx(ctx) : ctx;
}

Result<Slice> Backend::ResolveSlice(const Context& ctx,
                                    std::string_view text) const {
  std::string name(strings::TrimSpace(text));
  if (name.empty()) name = deps_.default_slice;
  // The default slice is taken untrimmed, so one made of blanks has to be caught here as well.
  if (strings::TrimSpace(name).empty()) {
    return FailUser(
        "slice_required", "no slice given",
        "Pass slice (account/slice) in the call, or start vn mcp with "
        "--slice.");
  }
  if (!deps_.resolve_slice_ref) {
    return Fail("slice resolution is not configured on this MCP server");
  }
  VN_TRY(ref, deps_.resolve_slice_ref(Ctx(ctx), name));
  // Passes the caller's own ctx, because SliceFromRef applies Ctx itself; handing over the wrapped
  // one would run auth_ctx twice.
  return SliceFromRef(ctx, &ref);
}

Result<Slice> Backend::SliceFromRef(const Context& ctx,
                                    const pb::SliceRef* ref) const {
  // Only a reference with both parts blank is refused here; one with a single part filled in goes
  // to the server to decide.
  if (ref == nullptr || (strings::TrimSpace(ref->account()).empty() &&
                         strings::TrimSpace(ref->slice()).empty())) {
    return FailUser(
        "slice_required", "no slice given",
        "Pass slice (account/slice) in the call, or start vn mcp with "
        "--slice.");
  }
  VN_TRY(client, SliceClient());
  pb::ResolveSliceRequest req;
  *req.mutable_ref() = *ref;
  VN_TRY(resp, client->ResolveSlice(Ctx(ctx), req));
  Slice s;
  // The server's form of the reference replaces the one sent. Without a definition in the
  // response, included stays empty.
  s.ref = resp->ref();
  if (resp->has_definition()) {
    for (const std::string& p : resp->definition().included_paths()) {
      s.included.push_back(p);
    }
  }
  return s;
}

// Asks the server on each call, and the ref can move in between; work that must see one commit
// should resolve it once and pass the id on.
Result<std::string> Backend::Head(const Context& ctx) const {
  VN_TRY(client, RepoClient());
  pb::GetRefRequest req;
  req.set_ref_name(std::string(model::kMainRef));
  VN_TRY(ref, client->GetRef(Ctx(ctx), req));
  return ref->commit_id();
}

Result<std::string> Backend::ResolveCommit(const Context& ctx,
                                           std::string_view commit) const {
  std::string_view c = strings::TrimSpace(commit);
  // A given commit is passed on as text, without checking that it exists.
  if (!c.empty()) return std::string(c);
  return Head(ctx);
}

Result<std::optional<std::string>> Backend::FetchSingle(
    const Context& ctx, const pb::SliceRef& ref, std::string_view commit_id,
    std::string_view root_tree_id, std::string_view path) const {
  // With no root tree, fetch_single is preferred, and fetch_single_at_tree gets an empty tree id
  // only when it is the sole reader set. The error inside is reached only when neither is set.
  if (!deps_.fetch_single_at_tree ||
      (root_tree_id.empty() && deps_.fetch_single)) {
    if (!deps_.fetch_single) {
      return FailUser("file_read_unavailable",
                      "file reads are not configured on this MCP server");
    }
    return deps_.fetch_single(Ctx(ctx), ref, commit_id, path);
  }
  return deps_.fetch_single_at_tree(Ctx(ctx), ref, commit_id, root_tree_id,
                                    path);
}

std::vector<pb::CheckRun> Backend::LatestRuns(
    const std::vector<pb::CheckRun>& runs, std::string_view patchset_id) const {
  if (deps_.latest_check_runs)
    return deps_.latest_check_runs(runs, patchset_id);
  return model::LatestPatchsetCheckRuns(runs, patchset_id);
}

Json Backend::ChangesetHeader(const pb::Changeset* cs) const {
  // Stands in for a null changeset, so the answer still has its changeset, changeset_id and title
  // keys, with empty values.
  static const pb::Changeset kEmpty;
  if (cs == nullptr) cs = &kEmpty;
  std::string short_id = ShortID(cs->id());
  Json out = Json::object();
  out["changeset"] = short_id;
  out["changeset_id"] = cs->id();
  out["title"] = cs->title();
  if (!cs->description().empty()) out["description"] = cs->description();
  if (!cs->stack_id().empty()) out["stack_id"] = cs->stack_id();
  if (!cs->parent_changeset_id().empty()) {
    out["parent_changeset"] = ShortID(cs->parent_changeset_id());
    out["parent_changeset_id"] = cs->parent_changeset_id();
  }
  if (deps_.web_resource_url) {
    std::string url = deps_.web_resource_url("/cs/" + short_id);
    if (!url.empty()) out["url"] = url;
  }
  return out;
}

}  // namespace vn::mcpserver
