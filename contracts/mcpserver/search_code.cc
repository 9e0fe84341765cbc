// search_code: lines of text in the files of a slice at one commit, found
// without a checkout. The slice's folders are walked, candidate files picked
// by path, fetched in batches through the object cache and scanned; a
// code-search index answers instead when the backend has one for the commit.
#include <re2/re2.h>

#include <set>

#include "contracts/codesearch/language.h"
#include "contracts/mcpserver/args.h"
#include "contracts/mcpserver/backend.h"
#include "core/encoding/utf8.h"
#include "core/glob/glob.h"
#include "core/strings/strings.h"

namespace vn::mcpserver {
namespace {

// Applied twice: to the listed size, which saves a fetch, and to the fetched bytes, since an entry
// may carry no size.
constexpr int64_t kMaxScanBytes = 1048576;
constexpr int kWalkNodes = 2048;
// A search that reaches its match limit early does not fetch the batches after the current one.
constexpr size_t kScanBatch = 64;

// The zeros stand for limits that were not given; SearchCode turns them into defaults. The flags
// start false, so a plain request is a literal search that ignores case and leaves out ignored
// paths.
struct SearchArgs {
  std::string slice, commit, query, path_prefix, glob;
  bool regex = false, case_sensitive = false, include_ignored = false;
  int64_t max_results = 0, max_files_scanned = 0;
};

// How lines are tested: an expression, or a plain substring.
struct Matcher {
  // Null means that literal is used instead; BuildMatcher sets one of the two.
  std::unique_ptr<RE2> re;
  std::string literal;

  // The 1-based column (in characters) of the first match, or 0.
  int Column(std::string_view line) const {
    size_t start;
    if (re) {
      re2::StringPiece m;
      if (!re->Match(re2::StringPiece(line.data(), line.size()), 0, line.size(),
                     RE2::UNANCHORED, &m, 1)) {
        return 0;
      }
      // The match points into the line itself, so the difference of the two pointers is its byte
      // offset.
      start = static_cast<size_t>(m.data() - line.data());
    } else {
      start = line.find(literal);
      if (start == std::string_view::npos) return 0;
    }
    // Converts the byte offset to characters. In "é x" the x is at byte 3, but two characters
    // precede it, so its column is 3. The added 1 keeps 0 free to mean no match.
    return static_cast<int>(encoding::RuneCount(line.substr(0, start))) + 1;
  }
};

// A glob without "/" selects by file name in every folder; one with "/"
// applies to the path below the search root.
bool MatchGlob(const std::optional<glob::Pattern>& glob, std::string_view rel,
               std::string_view full) {
  if (!glob) return true;
  if (glob->Match(rel)) return true;
  return glob->text().find('/') == std::string::npos &&
         glob->Match(LastSegment(full));
}

// Chooses among three forms: the caller's expression, a quoted expression for a literal search
// that ignores case, and a plain substring for one that respects it.
Result<Matcher> BuildMatcher(const SearchArgs& a) {
  Matcher m;
  RE2::Options opts;
  // A bad expression is the caller's mistake and is returned as an error, so RE2 need not log it
  // too.
  opts.set_log_errors(false);
  if (a.regex) {
    m.re = std::make_unique<RE2>(a.case_sensitive ? a.query : "(?i)" + a.query,
                                 opts);
    if (!m.re->ok()) {
      return FailUser("invalid_pattern",
                      "invalid regular expression: " + m.re->error(),
                      "Use RE2 syntax, or search for the literal text without "
                      "regex: true.");
    }
  } else if (!a.case_sensitive) {
    // Quoting keeps the query literal: a.b finds A.B but not axb.
    m.re = std::make_unique<RE2>("(?i)" + RE2::QuoteMeta(a.query), opts);
    if (!m.re->ok()) {
      return FailUser("invalid_pattern",
                      "query is too large or invalid: " + m.re->error(),
                      "Shorten the query.");
    }
  } else {
    m.literal = a.query;
  }
  return m;
}

// Counts files, not matches. skipped_ignored also takes in folders the walk left out, each as one,
// so the skipped numbers need not add up to visited.
struct ScanStats {
  int64_t visited = 0, scanned = 0, matched = 0, skipped_binary = 0,
          skipped_large = 0, skipped_ignored = 0, skipped_cap = 0,
          bytes_scanned = 0;
};

Result<SearchArgs> DecodeSearchArgs(std::string_view args) {
  SearchArgs a;
  VN_CHECK_OK(DecodeArguments(
      args,
      {StringField("slice", &a.slice), StringField("commit", &a.commit),
       StringField("query", &a.query), BoolField("regex", &a.regex),
       StringField("path_prefix", &a.path_prefix), StringField("glob", &a.glob),
       BoolField("case_sensitive", &a.case_sensitive),
       IntField("max_results", &a.max_results),
       IntField("max_files_scanned", &a.max_files_scanned),
       BoolField("include_ignored", &a.include_ignored)}));
  // An empty literal is found at the start of any line, so without this check the search would
  // match everything.
  if (a.query.empty()) {
    return FailUser(
        "query_required", "query must not be empty",
        "Pass a literal string or set regex: true with a regular expression.");
  }
  return a;
}

Result<std::optional<glob::Pattern>> CompileGlob(std::string_view text) {
  std::string glob_text(strings::TrimSpace(text));
  // Blank text is a success with no pattern, which MatchGlob reads as no restriction; it is kept
  // apart from a pattern that fails to compile.
  if (glob_text.empty()) return std::optional<glob::Pattern>();
  auto g = glob::Pattern::Compile(glob_text);
  if (!g) {
    return FailUser("invalid_glob", "invalid glob " + glob_text,
                    "Use a pattern such as *.go or **/*.ts.");
  }
  return std::optional<glob::Pattern>(std::move(*g));
}

// What one search looks at and how much it may return.
struct SearchScope {
  // These members are references, so the arguments, slice, roots and glob must outlive the scope.
  // SearchCode holds them as locals for the whole call.
  const SearchArgs& args;
  const Slice& slice;
  const std::vector<std::string>& roots;
  const std::optional<glob::Pattern>& glob;
  int64_t max_results = 0;
  int64_t max_files = 0;
};

// The code-search index's answer, filled into out; false when the index
// did not serve the query.
Result<bool> SearchWithIndex(const Backend& backend, const Context& ctx,
                             const SearchScope& scope,
                             const std::string& commit, Json& out) {
  const SearchArgs& a = scope.args;
  CodeSearchIndexOptions opts;
  opts.commit_id = commit;
  opts.path_prefixes = IntersectSliceRoots(scope.slice.included, scope.roots);
  std::vector<std::string> prefixes = opts.path_prefixes;
  // The prefixes and the glob are captured by value, so the filter does not depend on the scope or
  // on later changes to opts.
  opts.path_filter = [prefixes, glob = scope.glob,
                      include = a.include_ignored](std::string_view raw) {
    std::string clean = CleanRepoPath(raw);
    if (codesearch::IsLikelyBinaryPath(clean)) return false;
    std::string rel = clean;
    // The first prefix that contains the path becomes the base for the ignore rules and the glob,
    // as the root does in the walk. If none does, the full path is used.
    for (const std::string& p : prefixes) {
      if (RepoPathContains(p, clean)) {
        rel = RelativeToRoot(p, clean);
        break;
      }
    }
    if (!include && codesearch::IsDefaultIgnoredPath(rel)) return false;
    return MatchGlob(glob, rel, clean);
  };
  opts.query = a.query;
  opts.regex = a.regex;
  opts.case_sensitive = a.case_sensitive;
  // The cast cannot overflow, as SearchCode caps the value at 500.
  opts.max_results = static_cast<int>(scope.max_results);
  opts.include_ignored = a.include_ignored;
  bool served = false;
  VN_TRY(r, backend.deps().code_search_index->SearchCode(backend.Ctx(ctx), opts,
                                                         &served));
  // Nothing has been written to out yet, so the caller can go on to the file scan with the same
  // object.
  if (!served) return false;
  Json matches = Json::array();
  // One file can yield many matches; the set counts it once for files_matched.
  std::set<std::string> files;
  for (const CodeSearchIndexMatch& m : r.matches) {
    std::string clean = CleanRepoPath(m.path);
    files.insert(clean);
    matches.push_back({{"path", clean},
                       {"line", m.line},
                       {"column", m.column},
                       {"text", MatchText(m.text)}});
  }
  out["commit_id"] = commit;
  out["matches"] = std::move(matches);
  out["truncated"] = r.truncated;
  // These figures describe the index's work and differ from those of a file scan; index_source is
  // present only here.
  out["stats"] = {{"index_source", "searchshard"},
                  {"files_matched", files.size()},
                  {"shards_total", r.shards_total},
                  {"shards_routed", r.shards_routed},
                  {"range_reads", r.range_reads},
                  {"range_bytes_read", r.range_bytes_read},
                  {"blobs_fetched", r.blobs_fetched},
                  {"delta_files_scanned", r.delta_files_scanned},
                  {"max_results", scope.max_results}};
  return true;
}

// The files to scan, by path, at most max_files of them: the slice's roots
// walked, each file counted and kept or skipped (ignored, not matching the
// glob, too large, binary). The walk may settle the commit.
Result<std::vector<pb::TreeEntry>> CollectCandidates(
    const Backend& backend, const Context& ctx, const SearchScope& scope,
    std::string& commit, ScanStats& st, bool& truncated) {
  const SearchArgs& a = scope.args;
  // Roots may overlap, so a file reached through two of them is counted and scanned once.
  std::set<std::string> seen;
  std::vector<pb::TreeEntry> candidates;
  for (const std::string& root : scope.roots) {
    // Stays empty when ignored paths are wanted, so the walk gets no skip rule.
    std::function<bool(std::string_view)> skip;
    if (!a.include_ignored) {
      skip = [](std::string_view rel) {
        return codesearch::IsDefaultIgnoredPath(rel);
      };
    }
    VN_TRY(walk, backend.WalkTrees(ctx, scope.slice, commit, root, -1,
                                   kWalkNodes, skip, true));
    truncated = truncated || walk.truncated;
    st.skipped_ignored += walk.dirs_skipped;
    // From here on the later roots, and the scan after them, use the commit this walk settled on,
    // so the answer does not mix two states of the repository.
    if (!walk.commit_id.empty()) commit = walk.commit_id;
    // The root is itself a file. Its entry is built by hand without a size, and neither the ignore
    // rules nor the checks for size and binary names apply; ScanCandidates tests the fetched
    // content instead.
    if (walk.single_file) {
      if (!seen.insert(root).second) continue;
      ++st.visited;
      if (MatchGlob(scope.glob, LastSegment(root), root)) {
        pb::TreeEntry e;
        e.set_path(root);
        e.set_name(std::string(LastSegment(root)));
        e.set_kind(pb::ENTRY_KIND_FILE);
        candidates.push_back(std::move(e));
      }
      continue;
    }
    for (const pb::TreeSnapshot& snap : walk.snapshots) {
      for (const pb::TreeEntry& e : snap.entries()) {
        if (e.kind() != pb::ENTRY_KIND_FILE) continue;
        std::string clean = CleanRepoPath(e.path());
        // The path is recorded before the filters run, so the first root that reaches a file
        // decides its relative path, even if the file is then rejected.
        if (!seen.insert(clean).second) continue;
        ++st.visited;
        std::string rel = RelativeToRoot(root, clean);
        // The tests run in order and the first that applies decides, so a file raises at most one
        // skip counter. A file that fails the glob raises none and shows only in visited.
        if (!a.include_ignored && codesearch::IsDefaultIgnoredPath(rel)) {
          ++st.skipped_ignored;
        } else if (!MatchGlob(scope.glob, rel, clean)) {
        } else if (e.size() > kMaxScanBytes) {
          ++st.skipped_large;
        } else if (codesearch::IsLikelyBinaryPath(clean)) {
          ++st.skipped_binary;
        } else {
          candidates.push_back(e);
        }
      }
    }
  }
  // Sorting comes before the cap, so the files dropped are the last by path whatever order the
  // walk found them in. It also sets the order of the matches.
  std::sort(candidates.begin(), candidates.end(),
            [](const pb::TreeEntry& x, const pb::TreeEntry& y) {
              return x.path() < y.path();
            });
  if (static_cast<int64_t>(candidates.size()) > scope.max_files) {
    // With 620 candidates and a cap of 500, 120 are recorded as skipped and the answer is marked
    // truncated.
    st.skipped_cap = static_cast<int64_t>(candidates.size()) - scope.max_files;
    candidates.resize(static_cast<size_t>(scope.max_files));
    truncated = true;
  }
  return candidates;
}

// Adds the matching lines of one file to matches; false once a match more
// than max_results was found.
bool MatchLines(std::string_view text, const Matcher& matcher,
                const std::string& path, int64_t max_results, Json& matches,
                bool& file_matched) {
  size_t start = 0;
  for (int line_no = 1;; ++line_no) {
    size_t nl = text.find('\n', start);
    std::string_view line =
        text.substr(start, nl == std::string_view::npos ? std::string_view::npos
                                                        : nl - start);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (int col = matcher.Column(line); col > 0) {
      // The limit is checked only once a further match exists. Exactly 50 matches under a limit of
      // 50 are thus a complete answer, and the 51st makes it truncated without being added.
      if (static_cast<int64_t>(matches.size()) >= max_results) return false;
      matches.push_back({{"path", path},
                         {"line", line_no},
                         {"column", col},
                         {"text", MatchText(line)}});
      file_matched = true;
    }
    if (nl == std::string_view::npos) return true;
    start = nl + 1;
  }
}

// The matching lines of the candidates, fetched in batches; stops at
// max_results, marking the answer truncated.
Result<Json> ScanCandidates(const Backend& backend, const Context& ctx,
                            const SearchScope& scope, const std::string& commit,
                            const std::vector<pb::TreeEntry>& candidates,
                            const Matcher& matcher, ScanStats& st,
                            bool& truncated) {
  Json matches = Json::array();
  bool limit_hit = false;
  for (size_t b = 0; b < candidates.size() && !limit_hit; b += kScanBatch) {
    std::vector<pb::TreeEntry> batch = BatchOf(candidates, b, kScanBatch);
    VN_TRY(contents,
           backend.FetchFilesBounded(ctx, scope.slice, commit, batch));
    for (const pb::TreeEntry& e : batch) {
      std::string clean = CleanRepoPath(e.path());
      // The map may be keyed by the path as listed or by its cleaned form, so both are tried. A
      // file found under neither is passed over without being counted.
      auto it = contents.find(e.path());
      if (it == contents.end()) it = contents.find(clean);
      if (it == contents.end()) continue;
      const std::string& data = it->second;
      if (static_cast<int64_t>(data.size()) > kMaxScanBytes) {
        ++st.skipped_large;
        continue;
      }
      // The earlier test went by name alone; this one looks at the content and catches binary
      // files with ordinary names.
      if (IsBinary(data)) {
        ++st.skipped_binary;
        continue;
      }
      bool file_matched = false;
      if (!MatchLines(data, matcher, clean, scope.max_results, matches,
                      file_matched)) {
        limit_hit = true;
        truncated = true;
      }
      // The file in which the limit was hit counts as scanned too, with its full size, although
      // its remaining lines were not tested.
      ++st.scanned;
      if (file_matched) ++st.matched;
      st.bytes_scanned += static_cast<int64_t>(data.size());
      // Leaves the current batch; the outer loop then ends on the same flag before it fetches
      // another.
      if (limit_hit) break;
    }
  }
  return matches;
}

}  // namespace

ToolResult Backend::SearchCode(const Context& ctx,
                               std::string_view args) const {
  // The arguments, expression and glob are checked before the slice and commit are resolved, so a
  // malformed request fails on its own error first.
  VN_TRY(a, DecodeSearchArgs(args));
  VN_TRY(matcher, BuildMatcher(a));
  VN_TRY(glob, CompileGlob(a.glob));
  VN_TRY(slice, ResolveSlice(ctx, a.slice));
  VN_TRY(roots, ResolveSliceRoots(slice, a.path_prefix));
  VN_TRY(commit, ResolveCommit(ctx, a.commit));
  // Values below 1 take the defaults of 50 matches and 500 files, and larger ones are capped: a
  // max_results of 9000 becomes 500.
  const SearchScope scope{
      .args = a,
      .slice = slice,
      .roots = roots,
      .glob = glob,
      .max_results =
          a.max_results < 1 ? 50 : std::min<int64_t>(a.max_results, 500),
      .max_files = a.max_files_scanned < 1
                       ? 500
                       : std::min<int64_t>(a.max_files_scanned, 2000)};

  Json out = Json::object();
  out["query"] = a.query;
  out["regex"] = a.regex;
  out["case_sensitive"] = a.case_sensitive;
  // A positive max_files_scanned bounds a file scan, so a caller who sets it gets the scan and not
  // the index. An empty commit also goes to the scan, since the walk can settle it.
  if (a.max_files_scanned < 1 && deps_.code_search_index && !commit.empty() &&
      deps_.code_search_index->SupportsCommit(commit)) {
    VN_TRY(served, SearchWithIndex(*this, ctx, scope, commit, out));
    if (served) return out;
  }

  ScanStats st;
  bool truncated = false;
  // Must run before the scan: it may fill in commit, which the fetches then use. Both steps share
  // st and truncated, so either can mark the answer as cut.
  VN_TRY(candidates,
         CollectCandidates(*this, ctx, scope, commit, st, truncated));
  VN_TRY(matches, ScanCandidates(*this, ctx, scope, commit, candidates, matcher,
                                 st, truncated));
  out["commit_id"] = commit;
  out["matches"] = std::move(matches);
  out["truncated"] = truncated;
  // Reports the limits that were applied, not those requested, next to the counts, so a caller can
  // see why files were left out.
  out["stats"] = {{"files_visited", st.visited},
                  {"files_scanned", st.scanned},
                  {"files_matched", st.matched},
                  {"files_skipped_binary", st.skipped_binary},
                  {"files_skipped_large", st.skipped_large},
                  {"files_skipped_ignored", st.skipped_ignored},
                  {"files_skipped_cap", st.skipped_cap},
                  {"bytes_scanned", st.bytes_scanned},
                  {"max_files_scanned", scope.max_files},
                  {"max_results", scope.max_results}};
  return out;
}

}  // namespace vn::mcpserver
