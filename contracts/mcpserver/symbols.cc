// find_symbols and find_references: declarations, imports and uses of names
// in a slice at one commit, found by scanning its source files on the client
// (the live scan) or, when the backend has a symbol index for the commit, by
// asking the index.
#include <fmt/format.h>

#include <algorithm>

#include "contracts/codesearch/language.h"
#include "contracts/mcpserver/args.h"
#include "contracts/mcpserver/backend.h"
#include "core/strings/strings.h"

namespace vn::mcpserver {

// Applied twice: to the size listed in the tree while files are collected, and to the fetched
// content before it is scanned.
constexpr int64_t kMaxSourceBytes = 1048576;
// Handed to the walk of each root separately, so several roots can together visit more nodes than
// this.
constexpr int kSourceWalkNodes = 2048;
// Files are fetched and scanned in groups of this size, which also sets how often a scan can stop
// early.
constexpr size_t kSourceBatch = 64;

// The outcome of collecting files for a live scan: what to read, at which commit, and what was
// left out. The counters feed the stats of the reply, while walk_truncated and capped make it
// report truncated.
struct Backend::SymbolSources {
  std::vector<pb::TreeEntry> files;  // by path
  std::string commit_id;
  bool walk_truncated = false;
  int64_t skipped_large = 0;
  int64_t skipped_cap = 0;
  bool capped = false;
};

namespace {

// Values below 1, including the 0 of an omitted argument, select the fallback instead of being
// raised to 1. With fallback 50 and most 500, 0 gives 50, 20 stays 20 and 900 gives 500.
int64_t Clamp(int64_t v, int64_t fallback, int64_t most) {
  return v < 1 ? fallback : std::min(v, most);
}

// Sort key that puts declarations before imports and both before other uses, so cutting the list
// to the limit drops plain uses first.
int ReferenceKindOrder(std::string_view kind) {
  if (kind == "declaration") return 0;
  if (kind == "import") return 1;
  return 2;
}

Json ReferencesOutput(const std::vector<codesearch::Reference>& refs,
                      std::string_view commit_id) {
  Json out = Json::array();
  for (const codesearch::Reference& r : refs) {
    Json o = Json::object();
    o["name"] = r.name;
    o["kind"] = r.kind;
    o["path"] = r.path;
    o["line"] = r.line;
    o["commit_id"] = commit_id;
    // Columns are 1-based, so 0 means that none is known and the key is left out.
    if (r.column > 0) o["column"] = r.column;
    if (!r.snippet.empty()) o["snippet"] = r.snippet;
    if (!r.target.empty()) o["target"] = r.target;
    out.push_back(std::move(o));
  }
  return out;
}

Json SymbolOutput(const codesearch::Symbol& s, std::string_view commit_id) {
  Json o = Json::object();
  o["name"] = s.name;
  o["kind"] = s.kind;
  o["path"] = s.path;
  o["line"] = s.line;
  o["signature"] = s.signature;
  o["commit_id"] = commit_id;
  if (!s.receiver.empty()) o["receiver"] = s.receiver;
  return o;
}

}  // namespace

// Fetches the collected files batch by batch and passes the cleaned path and content of each
// usable one to scan, in the order of src.files. Returns how many files reached scan; a failed
// fetch ends the whole scan with that error.
Result<int64_t> Backend::ScanSymbolSources(
    const Context& ctx, const Slice& slice, const SymbolSources& src,
    const std::function<bool()>& stop,
    const std::function<void(const std::string& path,
                             const std::string& content)>& scan) const {
  int64_t scanned = 0;
  for (size_t b = 0; b < src.files.size(); b += kSourceBatch) {
    // Asked before each batch and not between files, so up to 64 files are still scanned after the
    // caller has enough. It is asked only while files remain, which lets a caller read a true
    // answer as files left unscanned.
    if (stop && stop()) break;
    std::vector<pb::TreeEntry> batch = BatchOf(src.files, b, kSourceBatch);
    VN_TRY(contents, FetchFilesBounded(ctx, slice, src.commit_id, batch));
    for (const pb::TreeEntry& e : batch) {
      std::string clean = CleanRepoPath(e.path());
      auto it = contents.find(e.path());
      // The fetched map may be keyed by the path as listed or by its cleaned form, so both are
      // tried before the file counts as missing.
      if (it == contents.end()) it = contents.find(clean);
      // The size is checked again here because an entry built for a single-file root carries no
      // size, so collection could not filter it. Missing, oversized and binary files are passed
      // over without an error and are not counted as scanned.
      if (it == contents.end() ||
          static_cast<int64_t>(it->second.size()) > kMaxSourceBytes ||
          IsBinary(it->second)) {
        continue;
      }
      ++scanned;
      scan(clean, it->second);
    }
  }
  return scanned;
}

// Walks every root and gathers the files whose language supports symbols, without duplicates,
// sorted by path and cut to max_files. commit_id is taken by value because the walks may replace
// it with the commit they resolved.
Result<Backend::SymbolSources> Backend::CollectSymbolSourceFiles(
    const Context& ctx, const Slice& slice, std::string commit_id,
    const std::vector<std::string>& roots, int max_files,
    bool include_ignored) const {
  SymbolSources out;
  std::set<std::string> added;
  // Stays empty when ignored paths are wanted, so the walk gets no filter.
  std::function<bool(std::string_view)> skip;
  if (!include_ignored) {
    skip = [](std::string_view rel) {
      return codesearch::IsDefaultIgnoredPath(rel);
    };
  }
  for (const std::string& root : roots) {
    VN_TRY(walk, WalkTrees(ctx, slice, commit_id, root, -1, kSourceWalkNodes,
                           skip, true));
    if (walk.truncated) out.walk_truncated = true;
    if (walk.single_file) {
      // A root that is itself a file skips the ignore test: naming it directly is enough, provided
      // its language is supported.
      if (!added.contains(root) && codesearch::SupportsSymbols(root)) {
        added.insert(root);
        pb::TreeEntry e;
        e.set_path(root);
        e.set_name(std::string(LastSegment(root)));
        e.set_kind(pb::ENTRY_KIND_FILE);
        out.files.push_back(std::move(e));
      }
    } else {
      for (const pb::TreeSnapshot& snap : walk.snapshots) {
        for (const pb::TreeEntry& e : snap.entries()) {
          if (e.kind() != pb::ENTRY_KIND_FILE) continue;
          std::string clean = CleanRepoPath(e.path());
          // Roots may overlap, for example /a and /a/b, so a file met in an earlier walk is not
          // added again.
          if (added.contains(clean)) continue;
          // The path is tested relative to the root, so folder names above it do not count: under
          // root /app/gen, the file /app/gen/a.cc is judged as "a.cc".
          if (!include_ignored &&
              codesearch::IsDefaultIgnoredPath(RelativeToRoot(root, clean))) {
            continue;
          }
          if (!codesearch::SupportsSymbols(clean)) continue;
          if (e.size() > kMaxSourceBytes) {
            ++out.skipped_large;
            continue;
          }
          added.insert(clean);
          out.files.push_back(e);
        }
      }
    }
    // Later roots are walked at the commit that an earlier walk reported. Without this, an empty
    // commit could resolve differently from root to root and mix two states of the repository.
    if (!walk.commit_id.empty()) commit_id = walk.commit_id;
  }
  out.commit_id = commit_id;
  // Sorting before the cap makes the kept files the first ones by path instead of depending on
  // walk order. FindSymbols also relies on this order when it stops early.
  std::sort(out.files.begin(), out.files.end(),
            [](const pb::TreeEntry& a, const pb::TreeEntry& b) {
              return a.path() < b.path();
            });
  if (static_cast<int64_t>(out.files.size()) > max_files) {
    // With 620 files and a cap of 500, skipped_cap becomes 120 and the last 120 paths are dropped.
    out.skipped_cap = static_cast<int64_t>(out.files.size()) - max_files;
    out.files.resize(static_cast<size_t>(max_files));
    out.capped = true;
  }
  return out;
}

// Validates the kind, resolves slice, roots and commit, and then answers from the symbol index if
// it supports the commit, or else from a live scan. Both routes return the same main keys, but
// their stats differ.
ToolResult Backend::FindSymbols(const Context& ctx,
                                std::string_view args) const {
  std::string slice_arg, commit_arg, query_arg, kind_arg, prefix;
  int64_t max_results = 0, max_files_scanned = 0;
  VN_CHECK_OK(DecodeArguments(
      args,
      {StringField("slice", &slice_arg), StringField("commit", &commit_arg),
       StringField("query", &query_arg), StringField("kind", &kind_arg),
       StringField("path_prefix", &prefix),
       IntField("max_results", &max_results),
       IntField("max_files_scanned", &max_files_scanned)}));
  std::optional<std::string> kind = codesearch::NormalizeKind(kind_arg);
  // No value means an unsupported kind, while an empty string means that no kind filter was asked
  // for; the later kind->empty() tests depend on that difference.
  if (!kind) {
    return FailUser("invalid_kind", "unsupported symbol kind: " + kind_arg,
                    "Use one of: function, type, struct, interface, class, "
                    "method, const.");
  }
  VN_TRY(slice, ResolveSlice(ctx, slice_arg));
  VN_TRY(roots, ResolveSliceRoots(slice, prefix));
  VN_TRY(commit, ResolveCommit(ctx, commit_arg));
  std::string query(strings::TrimSpace(query_arg));
  const int64_t limit = Clamp(max_results, 50, 500);

  Json out = Json::object();
  out["query"] = query;
  if (!kind->empty()) out["kind"] = *kind;
  // The index is asked only about a known commit. An empty one goes to the live scan, where the
  // walk can supply the commit id.
  if (deps_.symbol_index && !commit.empty() &&
      deps_.symbol_index->SupportsCommit(commit)) {
    // The roots may lie above the included folders, so they are intersected with them to keep the
    // index query inside the slice.
    SymbolIndexQueryOptions opts{
        .commit_id = commit,
        .path_prefixes = IntersectSliceRoots(slice.included, roots),
        .query = query,
        .kind = *kind,
        .max_results = static_cast<int>(limit),
        .include_ignored = false};
    VN_TRY(r, deps_.symbol_index->QuerySymbols(Ctx(ctx), opts));
    Json symbols = Json::array();
    for (const codesearch::Symbol& s : r.symbols) {
      symbols.push_back(SymbolOutput(s, commit));
    }
    out["commit_id"] = commit;
    out["symbols"] = std::move(symbols);
    out["truncated"] = r.truncated;
    out["stats"] = {
        {"index_source", r.index_source.empty() ? "derived" : r.index_source},
        {"files_scanned", r.files_scanned},
        {"files_skipped_large", r.files_skipped_large},
        {"symbols_returned", r.symbols.size()},
        {"trees_visited", r.trees_visited},
        {"trees_pruned", r.trees_pruned},
        {"max_results", limit}};
    return out;
  }

  const int64_t max_files = Clamp(max_files_scanned, 500, 2000);
  VN_TRY(src, CollectSymbolSourceFiles(ctx, slice, commit, roots,
                                       static_cast<int>(max_files), false));
  const std::string lower_query = strings::ToLower(query);
  // The rank is kept beside the symbol so that sorting need not compare names with the query
  // again: 0 is an exact match, 1 a prefix and 2 anything else.
  struct Scored {
    codesearch::Symbol sym;
    int rank;
  };
  std::vector<Scored> found;
  int64_t exact = 0;
  bool stopped_early = false;
  // With a query, only exact matches count towards stopping, since a later file may hold an exact
  // match that outranks the prefix matches found so far. Without one, all symbols rank equally and
  // files come in path order, so the first ones found already fill the result.
  auto stop = [&] {
    stopped_early =
        (!query.empty() && exact >= limit) ||
        (query.empty() && static_cast<int64_t>(found.size()) >= limit);
    return stopped_early;
  };
  auto scan = [&](const std::string& path, const std::string& content) {
    for (codesearch::Symbol& s : codesearch::ExtractSymbols(path, content)) {
      if (!kind->empty() && s.kind != *kind) continue;
      int rank = 2;
      // Matching ignores case. For the query "open", Open ranks 0, OpenFile 1 and Reopen 2, while
      // Close is skipped. An empty query keeps every symbol at rank 2.
      if (!query.empty()) {
        std::string name = strings::ToLower(s.name);
        if (name == lower_query) {
          rank = 0;
          ++exact;
        } else if (name.starts_with(lower_query)) {
          rank = 1;
        } else if (name.find(lower_query) == std::string::npos) {
          continue;
        }
      }
      found.push_back({std::move(s), rank});
    }
  };
  VN_TRY(scanned, ScanSymbolSources(ctx, slice, src, stop, scan));
  // Must run before the cut so that the best ranks survive it. Path, line and name then give equal
  // ranks a repeatable order.
  std::stable_sort(found.begin(), found.end(),
                   [](const Scored& a, const Scored& b) {
                     if (a.rank != b.rank) return a.rank < b.rank;
                     if (a.sym.path != b.sym.path)
                       return a.sym.path < b.sym.path;
                     if (a.sym.line != b.sym.line)
                       return a.sym.line < b.sym.line;
                     return a.sym.name < b.sym.name;
                   });
  // Whole batches are scanned, so found can exceed the limit even after an early stop: 120 hits
  // with a limit of 50 leave 50 and set cut.
  const bool cut = static_cast<int64_t>(found.size()) > limit;
  if (cut) found.resize(static_cast<size_t>(limit));
  Json symbols = Json::array();
  for (const Scored& s : found)
    symbols.push_back(SymbolOutput(s.sym, src.commit_id));
  out["commit_id"] = src.commit_id;
  out["symbols"] = std::move(symbols);
  // Any one of four causes marks the list as incomplete: too many hits, an early stop, the file
  // cap or a truncated tree walk.
  out["truncated"] = cut || stopped_early || src.capped || src.walk_truncated;
  out["stats"] = {{"index_source", "live_scan"},
                  {"files_scanned", scanned},
                  {"files_skipped_large", src.skipped_large},
                  {"files_skipped_cap", src.skipped_cap},
                  {"symbols_returned", found.size()},
                  {"max_files_scanned", max_files},
                  {"max_results", limit}};
  return out;
}

// Takes one of three routes: semantic lookup by position, the symbol index, or a live scan by
// name. The last two need a symbol name and share the same ordering of checks as FindSymbols.
ToolResult Backend::FindReferences(const Context& ctx,
                                   std::string_view args) const {
  std::string slice_arg, commit_arg, symbol_arg, path, hint, changeset_id,
      patchset_id, kind_arg, prefix;
  int32_t line = 0, col = 0;
  // Optional, so that an omitted argument can be told from an explicit false; omitted means
  // case-sensitive.
  std::optional<bool> case_arg;
  int64_t max_results = 0, max_files_scanned = 0;
  bool include_ignored = false;
  VN_CHECK_OK(DecodeArguments(
      args,
      {StringField("slice", &slice_arg), StringField("commit", &commit_arg),
       StringField("symbol", &symbol_arg), StringField("path", &path),
       Int32Field("line", &line), Int32Field("col", &col),
       StringField("symbol_hint", &hint),
       StringField("changeset_id", &changeset_id),
       StringField("patchset_id", &patchset_id), StringField("kind", &kind_arg),
       StringField("path_prefix", &prefix),
       OptionalBoolField("case_sensitive", &case_arg),
       IntField("max_results", &max_results),
       IntField("max_files_scanned", &max_files_scanned),
       BoolField("include_ignored", &include_ignored)}));
  std::string symbol(strings::TrimSpace(symbol_arg));
  // The position route needs a path, a positive line and column, and a code intelligence client.
  // If any is absent, the call falls through to the search by name, which then requires symbol.
  if (!strings::TrimSpace(path).empty() && line > 0 && col > 0 &&
      CodeIntelClient()) {
    std::string position_hint(strings::TrimSpace(hint));
    // The symbol name serves as the hint when no separate one was given.
    if (position_hint.empty()) position_hint = symbol;
    // This route passes on neither kind, path_prefix, case_sensitive nor include_ignored.
    // max_results is only fitted into 32 bits, so the 100 and 500 bounds used below do not apply
    // to it.
    return FindSemanticReferences(ctx, slice_arg, commit_arg, path, line, col,
                                  position_hint, changeset_id, patchset_id,
                                  static_cast<int32_t>(std::clamp<int64_t>(
                                      max_results, INT32_MIN, INT32_MAX)));
  }
  if (symbol.empty()) {
    return FailUser("invalid_arguments",
                    "symbol or (path, line, col) is required",
                    "Pass symbol name, or pass path, 1-based line, and 1-based "
                    "col for semantic reference resolution.");
  }
  std::optional<std::string> kind =
      codesearch::NormalizeReferenceKind(kind_arg);
  if (!kind) {
    return FailUser("invalid_kind", "unsupported reference kind: " + kind_arg,
                    "Use one of: declaration, reference, import.");
  }
  const bool case_sensitive = case_arg.value_or(true);
  VN_TRY(slice, ResolveSlice(ctx, slice_arg));
  VN_TRY(roots, ResolveSliceRoots(slice, prefix));
  VN_TRY(commit, ResolveCommit(ctx, commit_arg));
  const int64_t limit = Clamp(max_results, 100, 500);

  Json out = Json::object();
  out["symbol"] = symbol;
  out["case_sensitive"] = case_sensitive;
  if (!kind->empty()) out["kind"] = *kind;
  // As in FindSymbols, the index needs a known commit that it supports; otherwise the files are
  // scanned.
  if (deps_.symbol_index && !commit.empty() &&
      deps_.symbol_index->SupportsCommit(commit)) {
    SymbolIndexRefOptions opts{
        .commit_id = commit,
        .path_prefixes = IntersectSliceRoots(slice.included, roots),
        .symbol = symbol,
        .kind = *kind,
        .case_sensitive = case_sensitive,
        .max_results = static_cast<int>(limit),
        .include_ignored = include_ignored};
    VN_TRY(r, deps_.symbol_index->FindReferences(Ctx(ctx), opts));
    out["commit_id"] = commit;
    out["references"] = ReferencesOutput(r.references, commit);
    out["truncated"] = r.truncated;
    out["stats"] = {
        {"index_source", r.index_source.empty() ? "derived" : r.index_source},
        {"files_scanned", r.files_scanned},
        {"files_skipped_large", r.files_skipped_large},
        {"references_returned", r.references.size()},
        {"trees_visited", r.trees_visited},
        {"trees_pruned", r.trees_pruned},
        {"max_results", limit}};
    return out;
  }

  const int64_t max_files = Clamp(max_files_scanned, 500, 2000);
  VN_TRY(src, CollectSymbolSourceFiles(ctx, slice, commit, roots,
                                       static_cast<int>(max_files),
                                       include_ignored));
  std::vector<codesearch::Reference> refs;
  VN_TRY(scanned,
         ScanSymbolSources(
             ctx, slice, src, nullptr,
             [&](const std::string& path, const std::string& content) {
               for (codesearch::Reference& r :
                    codesearch::FindSymbolReferencesInFile(
                        path, content, symbol, *kind, case_sensitive)) {
                 refs.push_back(std::move(r));
               }
             }));
  // Orders by kind first, then by position, so a declaration in /z.cc comes before a plain use in
  // /a.cc.
  std::stable_sort(
      refs.begin(), refs.end(),
      [](const codesearch::Reference& a, const codesearch::Reference& b) {
        int ka = ReferenceKindOrder(a.kind), kb = ReferenceKindOrder(b.kind);
        if (ka != kb) return ka < kb;
        if (a.path != b.path) return a.path < b.path;
        if (a.line != b.line) return a.line < b.line;
        if (a.column != b.column) return a.column < b.column;
        return a.name < b.name;
      });
  const bool cut = static_cast<int64_t>(refs.size()) > limit;
  if (cut) refs.resize(static_cast<size_t>(limit));
  out["commit_id"] = src.commit_id;
  out["references"] = ReferencesOutput(refs, src.commit_id);
  // There is no early stop on this route, so only the result limit, the file cap and a truncated
  // walk can make the list incomplete.
  out["truncated"] = cut || src.capped || src.walk_truncated;
  out["stats"] = {{"index_source", "live_scan"},
                  {"files_scanned", scanned},
                  {"files_skipped_large", src.skipped_large},
                  {"files_skipped_cap", src.skipped_cap},
                  {"references_returned", refs.size()},
                  {"max_files_scanned", max_files},
                  {"max_results", limit}};
  return out;
}

}  // namespace vn::mcpserver
