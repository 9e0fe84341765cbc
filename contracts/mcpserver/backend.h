// The backend the tools of vn mcp run on: the service clients, optional
// server-side indexes and the operations the host program lends (credentials,
// slice resolution, file fetches, the local object cache, uploads, web links),
// with one method per tool. It is built once and only read afterwards, so one
// tool call may use it from several threads.
#ifndef VN_CONTRACTS_MCPSERVER_BACKEND_H_
#define VN_CONTRACTS_MCPSERVER_BACKEND_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "contracts/codesearch/references.h"
#include "contracts/codesearch/symbols.h"
#include "contracts/mcpserver/args.h"
#include "contracts/mcpserver/server.h"
#include "contracts/mcpserver/slice_paths.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "proto/core/v1/changeset.vnrpc.h"
#include "proto/core/v1/check.vnrpc.h"
#include "proto/core/v1/codeintel.vnrpc.h"
#include "proto/core/v1/repository.vnrpc.h"
#include "proto/core/v1/slice.vnrpc.h"
#include "rpc/conn.h"

namespace vn::mcpserver {

namespace pb = ::vornwell::core::v1;

// One content to prefetch into the local object cache.
struct ReadTarget {
  std::string path;
  std::string content_hash;
  int64_t size = 0;
};

// Optional server-side indexes. vn mcp sets none; a service may.
struct SymbolIndexQueryOptions {
  std::string commit_id;
  std::vector<std::string> path_prefixes;
  std::string query;
  std::string kind;
  int max_results = 0;
  bool include_ignored = false;
};
struct SymbolIndexQueryResult {
  std::string commit_id;
  std::string index_source;
  std::vector<codesearch::Symbol> symbols;
  bool truncated = false;
  int trees_visited = 0, trees_pruned = 0, files_scanned = 0,
      files_skipped_large = 0;
};
struct SymbolIndexRefOptions {
  std::string commit_id;
  std::vector<std::string> path_prefixes;
  std::string symbol;
  std::string kind;
  bool case_sensitive = true;
  int max_results = 0;
  bool include_ignored = false;
};
struct SymbolIndexRefResult {
  std::string commit_id;
  std::string index_source;
  std::vector<codesearch::Reference> references;
  bool truncated = false;
  int trees_visited = 0, trees_pruned = 0, files_scanned = 0,
      files_skipped_large = 0;
};
class SymbolIndex {
 public:
  virtual ~SymbolIndex() = default;
  virtual Result<SymbolIndexRefResult> FindReferences(
      const Context& ctx, const SymbolIndexRefOptions& opts) = 0;
  virtual Result<SymbolIndexQueryResult> QuerySymbols(
      const Context& ctx, const SymbolIndexQueryOptions& opts) = 0;
  virtual bool SupportsCommit(std::string_view commit_id) = 0;
};

struct CodeSearchIndexOptions {
  std::string commit_id;
  std::vector<std::string> path_prefixes;
  std::function<bool(std::string_view path)> path_filter;
  std::string query;
  bool regex = false;
  bool case_sensitive = false;
  int max_results = 0;
  bool include_ignored = false;
};
struct CodeSearchIndexMatch {
  std::string path;
  int line = 0;
  int column = 0;
  std::string text;
};
struct CodeSearchIndexResult {
  std::string commit_id;
  std::vector<CodeSearchIndexMatch> matches;
  bool truncated = false;
  int shards_total = 0, shards_routed = 0;
  int64_t range_reads = 0, range_bytes_read = 0, blobs_fetched = 0,
          delta_files_scanned = 0;
};
class CodeSearchIndex {
 public:
  virtual ~CodeSearchIndex() = default;
  // served false sends the tool to its live search.
  virtual Result<CodeSearchIndexResult> SearchCode(
      const Context& ctx, const CodeSearchIndexOptions& opts, bool* served) = 0;
  virtual bool SupportsCommit(std::string_view commit_id) = 0;
};

struct DirectoryStatsSummary {
  int64_t direct_files = 0, direct_dirs = 0, total_files = 0, total_dirs = 0,
          total_bytes = 0;
};
class DirectoryStatsIndex {
 public:
  virtual ~DirectoryStatsIndex() = default;
  virtual Result<DirectoryStatsSummary> GetDirectoryStats(
      const Context& ctx, const pb::SliceRef& slice, std::string_view commit_id,
      std::string_view path) = 0;
  virtual bool SupportsCommit(std::string_view commit_id) = 0;
};

// Contents by repository path, or by raw content hash.
using ContentMap = std::unordered_map<std::string, std::string>;

// What the backend is given. A client left unset is made on conn for each
// call that needs it; checks, stacks and code intelligence are unavailable
// without both the client and conn.
struct BackendDeps {
  std::shared_ptr<rpc::Conn> conn;
  std::shared_ptr<pb::SliceServiceClient> slices;
  std::shared_ptr<pb::RepositoryServiceClient> repo;
  std::shared_ptr<pb::ChangesetServiceClient> changesets;
  std::shared_ptr<pb::CheckServiceClient> checks;
  std::shared_ptr<pb::ChangesetStackServiceClient> stacks;
  std::shared_ptr<pb::CodeIntelServiceClient> code_intel;
  std::shared_ptr<SymbolIndex> symbol_index;
  std::shared_ptr<CodeSearchIndex> code_search_index;
  std::shared_ptr<DirectoryStatsIndex> directory_stats;
  // Attaches the caller's credentials to a call's context.
  std::function<Context(const Context&)> auth_ctx;
  // The slice of calls that name none; may be empty.
  std::string default_slice;
  // "account/slice" text to a wire reference. Required.
  std::function<Result<pb::SliceRef>(const Context&, std::string_view)>
      resolve_slice_ref;
  // One file of the slice at a commit; nullopt when there is no such file.
  std::function<Result<std::optional<std::string>>(
      const Context&, const pb::SliceRef&, std::string_view commit_id,
      std::string_view path)>
      fetch_single;
  // The same in a given root tree of the commit (a patchset's tree).
  std::function<Result<std::optional<std::string>>(
      const Context&, const pb::SliceRef&, std::string_view commit_id,
      std::string_view root_tree_id, std::string_view path)>
      fetch_single_at_tree;
  // Fetches the targets into the object cache; gives the contents fetched by
  // path (a content may also only land in the cache).
  std::function<Result<ContentMap>(const Context&, const pb::SliceRef&,
                                   std::string_view commit_id,
                                   const std::vector<ReadTarget>&)>
      prefetch_to_cache;
  // A cached content, its hash verified; nullopt when not cached.
  std::function<Result<std::optional<std::string>>(std::string_view)>
      read_cached;
  std::function<Status(std::string_view data)> write_cached;
  // Uploads the contents the server lacks (map from raw content hash) and
  // sets the blob_id of the content-bearing edits.
  std::function<Status(const Context&, const pb::SliceRef&,
                       std::vector<pb::FileEdit>* edits,
                       const ContentMap& contents)>
      upload_edits;
  // The runs that count for a patchset; LatestPatchsetCheckRuns when unset.
  std::function<std::vector<pb::CheckRun>(const std::vector<pb::CheckRun>&,
                                          std::string_view patchset_id)>
      latest_check_runs;
  // A web route ("/cs/0123456789") as an address; empty when none.
  std::function<std::string(std::string_view route)> web_resource_url;
  // How many files the search reads and matches at once (the cores this
  // process may use); one searches them in turn on the caller's thread.
  int search_workers = 1;
};

// One edit as an agent sends it.
struct PatchReplacement {
  std::string old_text;
  std::string new_text;
  bool replace_all = false;
};
struct EditSpec {
  std::string op;  // write, patch, delete, move, copy, mkdir
  std::string path;
  std::string from;
  std::optional<std::string> content;
  std::vector<PatchReplacement> replacements;
};
// Decodes the "edits" list of a changeset tool's arguments.
Field EditSpecsField(std::vector<EditSpec>* out);

// The result of turning edit specifications into file edits.
struct BuiltEdits {
  std::vector<pb::FileEdit> file_edits;
  std::map<std::string, std::string> written_bytes;  // kept on request
  std::set<std::string> deleted_paths;
  std::vector<std::string> touched_paths;  // sorted
};

// The listing of one folder gathered by a tree walk.
struct TreeWalkResult {
  std::string commit_id;
  std::vector<pb::TreeSnapshot> snapshots;  // by clean path
  bool truncated = false;
  int deeper_dirs = 0;
  bool single_file = false;
  int dirs_skipped = 0;
};

class Backend {
 public:
  explicit Backend(BackendDeps deps);

  // The table of the 19 tools, each bound to this backend.
  std::vector<Tool> Tools() const;

  // ---- Tools (raw JSON arguments to a result object) ----
  ToolResult ReadFile(const Context& ctx, std::string_view args) const;
  ToolResult ListDirectory(const Context& ctx, std::string_view args) const;
  ToolResult Search(const Context& ctx, std::string_view args) const;
  ToolResult History(const Context& ctx, std::string_view args) const;
  ToolResult Blame(const Context& ctx, std::string_view args) const;
  ToolResult CodebaseMap(const Context& ctx, std::string_view args) const;
  ToolResult SearchCode(const Context& ctx, std::string_view args) const;
  ToolResult FindSymbols(const Context& ctx, std::string_view args) const;
  ToolResult GoToDefinition(const Context& ctx, std::string_view args) const;
  ToolResult SymbolHover(const Context& ctx, std::string_view args) const;
  ToolResult FindReferences(const Context& ctx, std::string_view args) const;
  ToolResult CreateChangeset(const Context& ctx, std::string_view args) const;
  ToolResult UpdateChangeset(const Context& ctx, std::string_view args) const;
  ToolResult ValidateChangeset(const Context& ctx, std::string_view args) const;
  ToolResult GetChangeset(const Context& ctx, std::string_view args) const;
  ToolResult SubmitChangeset(const Context& ctx, std::string_view args) const;
  ToolResult GetStack(const Context& ctx, std::string_view args) const;
  ToolResult Restack(const Context& ctx, std::string_view args) const;
  ToolResult SubmitStack(const Context& ctx, std::string_view args) const;

  // ---- Shared helpers ----
  Context Ctx(const Context& ctx) const;
  Result<Slice> ResolveSlice(const Context& ctx, std::string_view text) const;
  Result<Slice> SliceFromRef(const Context& ctx, const pb::SliceRef* ref) const;
  Result<std::string> Head(const Context& ctx) const;
  // The trimmed commit, else the head commit.
  Result<std::string> ResolveCommit(const Context& ctx,
                                    std::string_view commit) const;
  Result<std::optional<std::string>> FetchSingle(const Context& ctx,
                                                 const pb::SliceRef& ref,
                                                 std::string_view commit_id,
                                                 std::string_view root_tree_id,
                                                 std::string_view path) const;
  // A paged, optionally recursive listing of at most limit entries, at the
  // commit or in the root tree when one is given.
  Result<std::vector<pb::TreeEntry>> List(
      const Context& ctx, const Slice& slice, std::string_view commit_id,
      std::string_view path, bool recursive, size_t limit, bool* truncated,
      std::string_view root_tree_id = {}) const;
  // The contents of the entries through the object cache, by entry path.
  Result<ContentMap> Contents(const Context& ctx, const Slice& slice,
                              std::string_view commit_id,
                              std::span<const pb::TreeEntry> entries) const;
  Result<TreeWalkResult> WalkTrees(
      const Context& ctx, const Slice& slice, std::string_view commit_id,
      std::string_view root, int max_depth, int max_nodes,
      const std::function<bool(std::string_view rel)>& skip,
      bool allow_single_file) const;
  Result<ContentMap> FetchFilesBounded(
      const Context& ctx, const Slice& slice, std::string_view commit_id,
      const std::vector<pb::TreeEntry>& entries) const;
  Result<BuiltEdits> BuildFileEdits(const Context& ctx, const Slice& slice,
                                    std::string base_commit,
                                    std::string_view tree_id,
                                    const std::vector<pb::FileEdit>& prior,
                                    bool upload, bool keep_contents,
                                    const std::vector<EditSpec>& specs) const;
  // The current content of a path for an edit: decided by the prior edits
  // when they can, else read at the tree or the base commit (resolved to the
  // head once when both are empty).
  Result<std::optional<std::string>> ReadCurrent(
      const Context& ctx, const Slice& slice, std::string* base_commit,
      std::string_view tree_id, const std::vector<pb::FileEdit>& prior,
      std::string_view path) const;
  Json ChangesetHeader(const pb::Changeset* cs) const;
  // The submit answer: never fails for a refusal of the submit itself.
  Result<Json> Submit(const Context& ctx, std::string_view changeset_id,
                      std::string_view expected_patchset_id) const;
  Result<pb::ResolveSymbolResponse> ResolveCodeIntelAtPos(
      const Context& ctx, std::string_view slice, std::string_view commit,
      std::string_view path, int32_t line, int32_t col,
      std::string_view symbol_hint, std::string_view changeset_id,
      std::string_view patchset_id, int32_t reference_limit) const;
  ToolResult FindSemanticReferences(const Context& ctx, std::string_view slice,
                                    std::string_view commit,
                                    std::string_view path, int32_t line,
                                    int32_t col, std::string_view symbol_hint,
                                    std::string_view changeset_id,
                                    std::string_view patchset_id,
                                    int32_t reference_limit) const;
  std::vector<pb::CheckRun> LatestRuns(const std::vector<pb::CheckRun>& runs,
                                       std::string_view patchset_id) const;

  // Clients: the one set in the deps, else one made on conn.
  Result<std::shared_ptr<pb::SliceServiceClient>> SliceClient() const;
  Result<std::shared_ptr<pb::RepositoryServiceClient>> RepoClient() const;
  Result<std::shared_ptr<pb::ChangesetServiceClient>> ChangesetClient() const;
  // nullptr when neither the client nor conn is set.
  std::shared_ptr<pb::CheckServiceClient> CheckClient() const;
  std::shared_ptr<pb::ChangesetStackServiceClient> StackClient() const;
  std::shared_ptr<pb::CodeIntelServiceClient> CodeIntelClient() const;

  const BackendDeps& deps() const { return deps_; }

 private:
  struct SymbolSources;
  Result<SymbolSources> CollectSymbolSourceFiles(
      const Context& ctx, const Slice& slice, std::string commit_id,
      const std::vector<std::string>& roots, int max_files,
      bool include_ignored) const;
  // Fetches the sources in batches and hands each text file within the
  // size bound to scan; stop, when set, is asked before each batch. Gives
  // the number of files scanned.
  Result<int64_t> ScanSymbolSources(
      const Context& ctx, const Slice& slice, const SymbolSources& src,
      const std::function<bool()>& stop,
      const std::function<void(const std::string& path,
                               const std::string& content)>& scan) const;
  Json CollectValidationOverlaps(const Context& ctx, const pb::SliceRef* ref,
                                 const std::vector<std::string>& paths,
                                 const std::vector<std::string>& own) const;
  Json BuildSubmitReadiness(const Context& ctx, const pb::Changeset& cs,
                            const pb::Patchset* current, bool valid) const;
  struct ConfigReport;
  Result<ConfigReport> ValidateTouchedConfigs(
      const Context& ctx, const Slice& slice, std::string base_commit,
      std::string_view tree_id, const std::vector<pb::FileEdit>& prior,
      const std::vector<std::string>& paths,
      const std::map<std::string, std::string>& written,
      const std::set<std::string>& deleted) const;
  Result<std::pair<std::string, std::string>> ResolveStackID(
      const Context& ctx, std::string_view stack,
      std::string_view changeset) const;
  Json FormatStack(const pb::ChangesetStack& stack) const;
  std::map<std::string, DirectoryStatsSummary> FetchDirectoryStatsMap(
      const Context& ctx, const pb::SliceRef& ref, std::string_view commit_id,
      const std::vector<std::string>& paths) const;

  BackendDeps deps_;
};

// ---- Helpers without state ----

// Whether the first 8000 bytes hold a zero byte or are not valid UTF-8 (a
// character cut at the 8000th byte does not count when the rest is valid).
bool IsBinary(std::string_view content);
// The JSON summary of a commit; {} for none.
Json CommitSummary(const pb::Commit* commit);
// The id without "cs_", at most 10 bytes; the whole id when that is empty.
std::string ShortID(std::string_view id);
// The current patchset of a changeset (by id, else the last); nullptr when
// it has none.
const pb::Patchset* CurrentPatchset(const pb::Changeset& cs);
// The first of the texts that is not blank, trimmed; empty when all are.
std::string FirstNonBlank(std::initializer_list<std::string_view> texts);
// The entries from start on, at most size of them.
std::vector<pb::TreeEntry> BatchOf(const std::vector<pb::TreeEntry>& entries,
                                   size_t start, size_t size);
Result<std::string> ApplyPatchReplacements(
    std::string_view path, int edit_index, std::string text,
    const std::vector<PatchReplacement>& replacements);
// (decided, found, bytes) from the edits of an earlier patchset.
struct PriorRead {
  bool decided = false;
  bool found = false;
  std::string bytes;
};
PriorRead ReadFromPriorEdits(
    const std::function<Result<std::optional<std::string>>(std::string_view)>&
        read_cached,
    const std::vector<pb::FileEdit>& edits, std::string_view path);
std::vector<pb::FileEdit> MergeOverlayEdits(
    std::vector<pb::FileEdit> old_edits,
    const std::vector<pb::PathBase>& old_bases,
    std::vector<pb::FileEdit> new_edits);
bool EditTouchesPathOrAncestor(const pb::FileEdit* edit, std::string_view path);
// The longest prefix of at most n bytes that is valid UTF-8.
std::string_view TrimUTF8Chars(std::string_view text, size_t n);
// A line cut to 300 bytes at a character boundary and "…" when longer.
std::string MatchText(std::string_view line);

}  // namespace vn::mcpserver

#endif  // VN_CONTRACTS_MCPSERVER_BACKEND_H_
