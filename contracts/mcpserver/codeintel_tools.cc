// The code-intelligence tools go_to_definition and symbol_hover, and the
// position-based road of find_references: the server's code intelligence
// service says what stands at a 1-based (path, line, column) position of a
// slice's file; the answer is passed on reshaped.
#include "contracts/mcpserver/args.h"
#include "contracts/mcpserver/backend.h"
#include "core/strings/strings.h"

namespace vn::mcpserver {
namespace {

// Both tools decode their raw arguments into one struct, hand them to ResolveCodeIntelAtPos and
// add their own keys to what BaseAnswer builds from the response. FindSemanticReferences takes the
// same road but receives its arguments already decoded. The position and path checks and the
// filling of the request sit in ResolveCodeIntelAtPos alone, so a change there reaches all three
// callers. Its errors are passed up before any answer is built.
struct PosArgs {
  std::string slice, commit, path, symbol_hint, changeset_id, patchset_id;
  int32_t line = 0, col = 0, reference_limit = 0;
};

// Does not judge the values: a line or col left at its default of 0 is refused later, in
// ResolveCodeIntelAtPos.
Status DecodePosArgs(std::string_view raw, PosArgs* a) {
  return DecodeArguments(
      raw,
      {StringField("slice", &a->slice), StringField("commit", &a->commit),
       StringField("path", &a->path), Int32Field("line", &a->line),
       Int32Field("col", &a->col), StringField("symbol_hint", &a->symbol_hint),
       StringField("changeset_id", &a->changeset_id),
       StringField("patchset_id", &a->patchset_id),
       Int32Field("reference_limit", &a->reference_limit)});
}

// Keeps the order of the response. The path and the four position keys are written in each object,
// while the preview, enclosing symbol and commit appear only when non-empty, so a reader must
// allow for their absence. No locations give an empty array, not null.
Json FormatLocations(
    const google::protobuf::RepeatedPtrField<pb::CodeIntelLocation>& locs) {
  Json out = Json::array();
  for (const pb::CodeIntelLocation& l : locs) {
    Json o = Json::object();
    o["path"] = l.path();
    o["start_line"] = l.start_line();
    o["start_col"] = l.start_col();
    o["end_line"] = l.end_line();
    o["end_col"] = l.end_col();
    if (!l.line_preview().empty()) o["line_preview"] = l.line_preview();
    if (!l.enclosing_symbol().empty()) {
      o["enclosing_symbol"] = l.enclosing_symbol();
    }
    if (!l.commit_id().empty()) o["commit_id"] = l.commit_id();
    out.push_back(std::move(o));
  }
  return out;
}

// The keys every answer carries, and the index identity when given.
Json BaseAnswer(const pb::ResolveSymbolResponse& r) {
  Json out = Json::object();
  out["precision"] = r.precision();
  out["symbol"] = r.symbol();
  out["display_name"] = r.display_name();
  out["kind"] = r.kind();
  out["definitions"] = FormatLocations(r.definitions());
  if (!r.indexed_commit_id().empty()) {
    out["indexed_commit_id"] = r.indexed_commit_id();
  }
  if (!r.indexer_name().empty()) out["indexer_name"] = r.indexer_name();
  if (!r.indexer_version().empty())
    out["indexer_version"] = r.indexer_version();
  return out;
}

}  // namespace

// The client is looked for first, so without a service even bad arguments end in
// codeintel_unavailable. Position, slice and path follow, and the remote call is made only once
// all of them hold.
Result<pb::ResolveSymbolResponse> Backend::ResolveCodeIntelAtPos(
    const Context& ctx, std::string_view slice_arg, std::string_view commit,
    std::string_view path_arg, int32_t line, int32_t col,
    std::string_view symbol_hint, std::string_view changeset_id,
    std::string_view patchset_id, int32_t reference_limit) const {
  auto client = CodeIntelClient();
  if (!client) {
    return FailUser("codeintel_unavailable",
                    "code intelligence service is not available",
                    "Connect to a server supporting CodeIntelService.");
  }
  if (strings::TrimSpace(path_arg).empty() || line < 1 || col < 1) {
    return FailUser("invalid_arguments",
                    "path, line (>= 1), and col (>= 1) are required",
                    "Pass path, 1-based line, and 1-based col.");
  }
  VN_TRY(slice, ResolveSlice(ctx, slice_arg));
  // The form CheckedPath returns goes into the request, not the raw argument.
  VN_TRY(path, slice.CheckedPath(path_arg, false));
  pb::ResolveSymbolRequest req;
  *req.mutable_slice() = slice.ref;
  // The commit is only trimmed here, not resolved, so an empty one reaches the service empty. The
  // hint, changeset and patchset ids are handled the same way.
  req.set_commit_id(std::string(strings::TrimSpace(commit)));
  req.set_path(path);
  req.set_line(line);
  req.set_col(col);
  req.set_symbol_hint(std::string(strings::TrimSpace(symbol_hint)));
  req.set_changeset_id(std::string(strings::TrimSpace(changeset_id)));
  req.set_patchset_id(std::string(strings::TrimSpace(patchset_id)));
  req.set_reference_limit(reference_limit);
  VN_TRY(resp, client->ResolveSymbol(Ctx(ctx), req));
  // resp is not used again, so its location lists are moved out instead of copied.
  return std::move(*resp);
}

ToolResult Backend::GoToDefinition(const Context& ctx,
                                   std::string_view args) const {
  PosArgs a;
  VN_CHECK_OK(DecodePosArgs(args, &a));
  // The limit is fixed at 1 because this answer carries no list of references.
  VN_TRY(r, ResolveCodeIntelAtPos(ctx, a.slice, a.commit, a.path, a.line, a.col,
                                  a.symbol_hint, a.changeset_id, a.patchset_id,
                                  1));
  Json out = BaseAnswer(r);
  out["hover_markdown"] = r.hover_markdown();
  out["implementations"] = FormatLocations(r.implementations());
  return out;
}

ToolResult Backend::SymbolHover(const Context& ctx,
                                std::string_view args) const {
  PosArgs a;
  VN_CHECK_OK(DecodePosArgs(args, &a));
  // A limit of 1 is enough here too: the answer gives the number of references, which is a field
  // of its own in the response, but not the references themselves.
  VN_TRY(r, ResolveCodeIntelAtPos(ctx, a.slice, a.commit, a.path, a.line, a.col,
                                  a.symbol_hint, a.changeset_id, a.patchset_id,
                                  1));
  Json out = BaseAnswer(r);
  out["hover_markdown"] = r.hover_markdown();
  out["total_references"] = r.total_references();
  return out;
}

// Passes the caller's limit on as it is, with no default or upper bound applied here.
ToolResult Backend::FindSemanticReferences(
    const Context& ctx, std::string_view slice, std::string_view commit,
    std::string_view path, int32_t line, int32_t col,
    std::string_view symbol_hint, std::string_view changeset_id,
    std::string_view patchset_id, int32_t reference_limit) const {
  VN_TRY(r,
         ResolveCodeIntelAtPos(ctx, slice, commit, path, line, col, symbol_hint,
                               changeset_id, patchset_id, reference_limit));
  Json out = BaseAnswer(r);
  out["implementations"] = FormatLocations(r.implementations());
  out["references"] = FormatLocations(r.references());
  // This is the count the service reports, not the length of the list above.
  out["total_references"] = r.total_references();
  return out;
}

}  // namespace vn::mcpserver
