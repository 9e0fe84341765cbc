// The tools that read a slice at the head of the main line: read_file,
// list_directory, search, history and blame, with the paged listing and the
// bulk content fetch they share with other tools.
#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <utility>

#include "contracts/mcpserver/args.h"
#include "contracts/mcpserver/backend.h"
#include "contracts/model/model.h"
#include "core/glob/glob.h"
#include "core/strings/strings.h"
#include "rpc/status.h"

namespace vn::mcpserver {
namespace {

constexpr size_t kReadFileMaxBytes = 524288;
constexpr int kListPageSize = 1000;
constexpr size_t kListDirectoryLimit = 2000;
constexpr size_t kSearchListLimit = 10000;
constexpr int64_t kSearchMaxFileBytes = 1048576;
constexpr size_t kSearchBatch = 200;

// The pattern run once over a whole text, never across a line break: it
// finds a match in the text whenever one of the text's lines holds one, so a
// file it finds none in is passed over without trying each line. Nothing for
// a pattern that names the text's own start or end (\A, \z) or sets its own
// flags, whose meaning a line and the whole text do not share.
std::unique_ptr<RE2> WholeTextFilter(const std::string& pattern,
                                     bool ignore_case) {
  if (pattern.find("\\A") != std::string::npos ||
      pattern.find("\\z") != std::string::npos ||
      pattern.find("(?") != std::string::npos) {
    return nullptr;
  }
  RE2::Options opts;
  opts.set_log_errors(false);
  opts.set_never_nl(true);
  opts.set_case_sensitive(!ignore_case);
  auto re = std::make_unique<RE2>("(?m)" + pattern, opts);
  if (!re->ok()) return nullptr;
  return re;
}

// Runs work(k) for each of n parts, on up to `workers` threads and at most
// `ahead` parts past the last one taken, and take(k) on this thread for each
// part in order once its work is done; a take that answers false stops the
// rest. The first failed work is the answer. A single part is worked on this
// thread, which would only wait for another.
Status InOrder(const Context& ctx, size_t n, size_t workers, size_t ahead,
               const std::function<Status(const Context&, size_t)>& work,
               const std::function<bool(size_t)>& take) {
  if (workers <= 1 || n <= 1) {
    for (size_t k = 0; k < n; ++k) {
      VN_CHECK_OK(ctx.Err());
      VN_CHECK_OK(work(ctx, k));
      if (!take(k)) break;
    }
    return Ok();
  }
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::optional<Status>> done(n);
  size_t next = 0, taken = 0;
  bool stop = false;
  auto worker = [&] {
    std::unique_lock l(mu);
    for (;;) {
      cv.wait(l, [&] { return stop || next >= n || next < taken + ahead; });
      if (stop || next >= n) return;
      const size_t k = next++;
      l.unlock();
      Status st = ctx.Err();
      if (st) st = work(ctx, k);
      l.lock();
      done[k] = std::move(st);
      cv.notify_all();
    }
  };
  Status out = Ok();
  std::vector<std::jthread> pool;
  for (size_t w = 0; w < std::min(workers, n); ++w) pool.emplace_back(worker);
  for (size_t k = 0; k < n; ++k) {
    std::unique_lock l(mu);
    cv.wait(l, [&] { return done[k].has_value(); });
    Status st = std::move(*done[k]);
    l.unlock();
    const bool more = st && take(k);
    if (!st) out = std::move(st);
    l.lock();
    taken = k + 1;
    stop = !more;
    cv.notify_all();
    if (!more) break;
  }
  {
    std::lock_guard l(mu);
    stop = true;
  }
  cv.notify_all();
  pool.clear();  // joins
  return out;
}

std::string_view KindWord(pb::EntryKind kind) {
  switch (kind) {
    case pb::ENTRY_KIND_FILE:
      return "file";
    case pb::ENTRY_KIND_DIRECTORY:
      return "directory";
    case pb::ENTRY_KIND_SYMLINK:
      return "symlink";
    default:
      return "unspecified";
  }
}

// The pieces of a text after each newline, each keeping its newline; a text
// that ends with a newline has a last, empty piece.
std::vector<std::string_view> SplitAfterNewlines(std::string_view text) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (true) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, nl + 1 - start));
    start = nl + 1;
  }
}

}  // namespace

ToolResult Backend::ReadFile(const Context& ctx, std::string_view args) const {
  std::string path_arg, slice_arg;
  int64_t start_line = 0, end_line = 0;
  VN_CHECK_OK(DecodeArguments(
      args,
      {StringField("path", &path_arg), StringField("slice", &slice_arg),
       IntField("start_line", &start_line), IntField("end_line", &end_line)}));
  VN_TRY(slice, ResolveSlice(ctx, slice_arg));
  VN_TRY(path, slice.CheckedPath(path_arg, false));
  VN_TRY(head, Head(ctx));
  if (!deps_.fetch_single) {
    return FailUser("file_read_unavailable",
                    "file reads are not configured on this MCP server");
  }
  VN_TRY(content, deps_.fetch_single(Ctx(ctx), slice.ref, head, path));
  if (!content) {
    return std::unexpected(
        rpc::StatusError(rpc::Code::kNotFound, "file not found: " + path));
  }
  Json out = Json::object();
  out["path"] = path;
  out["size"] = content->size();
  out["commit"] = head;
  if (IsBinary(*content)) {
    out["binary"] = true;
    return out;
  }
  // The text is moved, not copied, from the fetch into the answer.
  std::string text = std::move(*content);
  if (start_line > 0 || end_line > 0) {
    std::vector<std::string_view> pieces = SplitAfterNewlines(text);
    const int64_t n = static_cast<int64_t>(pieces.size());
    int64_t last = end_line > 0 && end_line < n ? end_line : n;
    int64_t first = start_line > 0 ? start_line : 1;
    std::string sliced;
    for (int64_t i = first; i <= last; ++i) sliced.append(pieces[i - 1]);
    text = std::move(sliced);
    out["start_line"] = first;
    out["end_line"] = last;
  }
  if (text.size() > kReadFileMaxBytes) {
    text.resize(TrimUTF8Chars(text, kReadFileMaxBytes).size());
    out["truncated"] = true;
  }
  out["content"] = std::move(text);
  return out;
}

Result<std::vector<pb::TreeEntry>> Backend::List(
    const Context& ctx, const Slice& slice, std::string_view commit_id,
    std::string_view path, bool recursive, size_t limit, bool* truncated,
    std::string_view root_tree_id) const {
  *truncated = false;
  VN_TRY(client, RepoClient());
  std::vector<pb::TreeEntry> out;
  std::deque<std::string> queue{std::string(path)};
  while (!queue.empty()) {
    std::string folder = std::move(queue.front());
    queue.pop_front();
    std::string cursor;
    do {
      pb::ListDirectoryRequest req;
      req.set_commit_id(std::string(commit_id));
      req.set_root_tree_id(std::string(root_tree_id));
      req.set_path(folder);
      *req.mutable_slice() = slice.ref;
      req.set_cursor(cursor);
      req.set_page_size(kListPageSize);
      req.set_recursive(recursive);
      VN_TRY(page, client->ListDirectory(Ctx(ctx), req));
      for (const pb::TreeEntry& e : page->entries()) {
        if (out.size() >= limit) {
          *truncated = true;
          return out;
        }
        out.push_back(e);
        if (recursive && !page->recursive() &&
            e.kind() == pb::ENTRY_KIND_DIRECTORY) {
          queue.push_back(e.path());
        }
      }
      cursor = page->next_cursor();
    } while (!cursor.empty());
  }
  return out;
}

ToolResult Backend::ListDirectory(const Context& ctx,
                                  std::string_view args) const {
  std::string path_arg, slice_arg;
  bool recursive = false;
  VN_CHECK_OK(DecodeArguments(
      args, {StringField("path", &path_arg), StringField("slice", &slice_arg),
             BoolField("recursive", &recursive)}));
  VN_TRY(slice, ResolveSlice(ctx, slice_arg));
  VN_TRY(path, slice.CheckedPath(path_arg, false));
  VN_TRY(head, Head(ctx));
  bool truncated = false;
  VN_TRY(entries, List(ctx, slice, head, path, recursive, kListDirectoryLimit,
                       &truncated));
  Json list = Json::array();
  for (const pb::TreeEntry& e : entries) {
    Json item = Json::object();
    item["path"] = e.path();
    item["kind"] = KindWord(e.kind());
    if (e.kind() == pb::ENTRY_KIND_FILE) item["size"] = e.size();
    list.push_back(std::move(item));
  }
  Json out = Json::object();
  out["path"] = path;
  out["entries"] = std::move(list);
  out["truncated"] = truncated;
  return out;
}

Result<ContentMap> Backend::Contents(
    const Context& ctx, const Slice& slice, std::string_view commit_id,
    std::span<const pb::TreeEntry> entries) const {
  ContentMap out;
  std::vector<const pb::TreeEntry*> missing;
  for (const pb::TreeEntry& e : entries) {
    // The read tells whether the content is cached: no look first.
    if (!e.content_hash().empty() && deps_.read_cached) {
      VN_TRY(data, deps_.read_cached(e.content_hash()));
      if (data) {
        out[e.path()] = std::move(*data);
        continue;
      }
    }
    missing.push_back(&e);
  }
  if (missing.empty()) return out;
  if (!deps_.prefetch_to_cache) {
    return Fail("content prefetch is not configured on this MCP server");
  }
  std::vector<ReadTarget> targets;
  for (const pb::TreeEntry* e : missing) {
    targets.push_back({e->path(), e->content_hash(), e->size()});
  }
  VN_TRY(fetched,
         deps_.prefetch_to_cache(Ctx(ctx), slice.ref, commit_id, targets));
  for (const pb::TreeEntry* e : missing) {
    if (auto it = fetched.find(e->path()); it != fetched.end()) {
      out[e->path()] = std::move(it->second);
      continue;
    }
    if (e->content_hash().empty() || !deps_.read_cached) continue;
    VN_TRY(data, deps_.read_cached(e->content_hash()));
    if (!data) {
      return Fail(fmt::format("missing fetched content for {} ({})", e->path(),
                              e->content_hash()));
    }
    out[e->path()] = std::move(*data);
  }
  return out;
}

ToolResult Backend::Search(const Context& ctx, std::string_view args) const {
  std::optional<std::string> given;
  std::string path_arg, slice_arg, glob_arg;
  bool ignore_case = false;
  int64_t max_results = 0;
  VN_CHECK_OK(DecodeArguments(
      args,
      {OptionalStringField("pattern", &given), StringField("path", &path_arg),
       StringField("slice", &slice_arg), StringField("glob", &glob_arg),
       BoolField("ignore_case", &ignore_case),
       IntField("max_results", &max_results)}));
  // Without its pattern a search would match every line: a caller that named
  // it otherwise (query, say) is told, not answered with everything. An
  // empty pattern, given, matches every line.
  if (!given) {
    return FailUser("invalid_arguments", "arguments: pattern is required",
                    "Pass pattern, a regular expression (RE2) matched per "
                    "line.");
  }
  std::string pattern = std::move(*given);
  const std::unique_ptr<RE2> whole = WholeTextFilter(pattern, ignore_case);
  if (ignore_case) pattern = "(?i)" + pattern;
  RE2::Options re_opts;
  re_opts.set_log_errors(false);
  RE2 re(pattern, re_opts);
  if (!re.ok()) {
    return FailUser("invalid_pattern",
                    "invalid regular expression: " + re.error(),
                    "Use RE2 syntax, as Go does.");
  }
  std::optional<glob::Pattern> glob;
  if (!glob_arg.empty()) {
    auto g = glob::Pattern::Compile(glob_arg);
    if (!g) {
      return FailUser("invalid_glob", "invalid glob " + glob_arg,
                      "Use a pattern such as **/*.go.");
    }
    glob = std::move(*g);
  }
  VN_TRY(slice, ResolveSlice(ctx, slice_arg));
  std::vector<std::string> folders;
  if (!strings::TrimSpace(path_arg).empty() || slice.included.size() == 1) {
    VN_TRY(p, slice.CheckedPath(path_arg, false));
    folders.push_back(p);
  } else {
    folders = slice.included;
  }
  VN_TRY(head, Head(ctx));

  bool truncated = false;
  std::vector<std::string> cut_folders;
  std::vector<pb::TreeEntry> files;
  for (const std::string& folder : folders) {
    bool cut = false;
    VN_TRY(entries,
           List(ctx, slice, head, folder, true, kSearchListLimit, &cut));
    truncated = truncated || cut;
    if (cut) cut_folders.push_back(folder);
    for (pb::TreeEntry& e : entries) {
      if (e.kind() != pb::ENTRY_KIND_FILE || e.size() > kSearchMaxFileBytes) {
        continue;
      }
      if (glob) {
        std::string_view rel = e.path();
        rel = strings::StripPrefix(rel, folder);
        rel = strings::StripPrefix(rel, "/");
        if (!glob->Match(rel)) continue;
      }
      files.push_back(std::move(e));
    }
  }
  const int64_t limit =
      max_results < 1 ? 100 : std::min<int64_t>(max_results, 1000);
  // Each file is read and matched on its own, a part of the files at a time
  // by each of search_workers; the parts' matches are then taken in the
  // files' order, so that the answer is the one a search of one file after
  // the other gives. A file keeps at most one match more than the answer
  // still has room for when its part starts: that one only tells that the
  // answer is cut.
  struct FileMatches {
    bool searched = false;
    std::vector<std::pair<int64_t, std::string>> lines;
  };
  auto match_file = [&](std::string_view text, int64_t cap, FileMatches* out) {
    out->searched = true;
    if (whole != nullptr &&
        !RE2::PartialMatch(re2::StringPiece(text.data(), text.size()),
                           *whole)) {
      return;
    }
    int64_t line_no = 0;
    size_t start = 0;
    while (static_cast<int64_t>(out->lines.size()) < cap) {
      size_t nl = text.find('\n', start);
      std::string_view line = text.substr(start, nl == std::string_view::npos
                                                     ? std::string_view::npos
                                                     : nl - start);
      ++line_no;
      if (RE2::PartialMatch(re2::StringPiece(line.data(), line.size()), re)) {
        std::string shown = MatchText(line);
        while (!shown.empty() && shown.back() == '\r') shown.pop_back();
        out->lines.emplace_back(line_no, std::move(shown));
      }
      if (nl == std::string_view::npos) break;
      start = nl + 1;
    }
  };
  const size_t workers = static_cast<size_t>(std::max(1, deps_.search_workers));
  // Parts of a quarter batch when several search, so that one of large
  // files does not hold the others up.
  const size_t per = workers == 1 ? kSearchBatch : kSearchBatch / 4;
  const size_t parts = (files.size() + per - 1) / per;
  std::vector<std::vector<FileMatches>> found(parts);
  Json matches = Json::array();
  std::atomic<int64_t> have{0};
  int64_t searched = 0;
  auto search_part = [&](const Context& c, size_t k) -> Status {
    std::span<const pb::TreeEntry> part(files);
    part = part.subspan(k * per, std::min(per, files.size() - k * per));
    found[k].resize(part.size());
    const int64_t cap = limit + 1 - have.load();
    VN_TRY(contents, Contents(c, slice, head, part));
    for (size_t i = 0; i < part.size(); ++i) {
      auto it = contents.find(part[i].path());
      if (it == contents.end() || IsBinary(it->second)) continue;
      match_file(it->second, cap, &found[k][i]);
    }
    return Ok();
  };
  auto take_part = [&](size_t k) {
    for (size_t i = 0; i < found[k].size(); ++i) {
      if (!found[k][i].searched) continue;
      for (auto& [line_no, text] : found[k][i].lines) {
        if (static_cast<int64_t>(matches.size()) >= limit) {
          truncated = true;
          return false;
        }
        Json m = Json::object();
        m["path"] = files[k * per + i].path();
        m["line"] = line_no;
        m["text"] = std::move(text);
        matches.push_back(std::move(m));
      }
      ++searched;
    }
    have = static_cast<int64_t>(matches.size());
    std::vector<FileMatches>().swap(found[k]);
    return true;
  };
  VN_CHECK_OK(
      InOrder(ctx, parts, workers, 2 * workers, search_part, take_part));
  Json out = Json::object();
  out["matches"] = std::move(matches);
  out["files_searched"] = searched;
  out["truncated"] = truncated;
  out["commit"] = head;
  // A folder listed only in part was searched only in part: the answer says
  // so and how to search the rest, since the listing's bound is the same for
  // every call.
  if (!cut_folders.empty()) {
    out["hint"] = fmt::format(
        "only the first {} entries below {} were listed and searched; give "
        "\"path\" a folder below it to search that folder whole",
        kSearchListLimit, strings::Join(cut_folders, ", "));
  }
  return out;
}

ToolResult Backend::History(const Context& ctx, std::string_view args) const {
  std::string path_arg, slice_arg;
  int64_t limit = 0;
  VN_CHECK_OK(DecodeArguments(
      args, {StringField("path", &path_arg), StringField("slice", &slice_arg),
             IntField("limit", &limit)}));
  VN_TRY(slice, ResolveSlice(ctx, slice_arg));
  std::string path;
  if (!strings::TrimSpace(path_arg).empty()) {
    VN_TRY(p, slice.CheckedPath(path_arg, false));
    path = p;
  }
  limit = limit < 1 ? 20 : std::min<int64_t>(limit, 200);
  VN_TRY(client, RepoClient());
  pb::ListCommitsRequest req;
  req.set_ref_name(std::string(model::kMainRef));
  *req.mutable_slice() = slice.ref;
  req.set_path(path);
  req.set_limit(static_cast<int32_t>(limit));
  VN_TRY(resp, client->ListCommits(Ctx(ctx), req));
  Json commits = Json::array();
  for (const pb::Commit& c : resp->commits()) {
    commits.push_back(CommitSummary(&c));
  }
  Json out = Json::object();
  out["path"] = path;
  out["commits"] = std::move(commits);
  out["more"] = !resp->next_page_token().empty();
  return out;
}

ToolResult Backend::Blame(const Context& ctx, std::string_view args) const {
  std::string path_arg, slice_arg;
  VN_CHECK_OK(DecodeArguments(args, {StringField("path", &path_arg),
                                     StringField("slice", &slice_arg)}));
  VN_TRY(slice, ResolveSlice(ctx, slice_arg));
  VN_TRY(path, slice.CheckedPath(path_arg, false));
  VN_TRY(client, RepoClient());
  pb::BlameFileRequest req;
  req.set_path(path);
  *req.mutable_slice() = slice.ref;
  VN_TRY(resp, client->BlameFile(Ctx(ctx), req));
  std::map<std::string, const pb::Commit*> commits;
  for (const pb::Commit& c : resp->commits()) commits[c.id()] = &c;
  Json ranges = Json::array();
  for (const pb::BlameRange& r : resp->ranges()) {
    auto it = commits.find(r.commit_id());
    Json range =
        it != commits.end() ? CommitSummary(it->second) : Json::object();
    range["start_line"] = r.start_line();
    range["line_count"] = r.line_count();
    range["commit"] = r.commit_id();
    ranges.push_back(std::move(range));
  }
  Json out = Json::object();
  out["path"] = path;
  out["commit"] = resp->commit_id();
  out["line_count"] = resp->line_count();
  out["ranges"] = std::move(ranges);
  out["truncated"] = resp->truncated();
  return out;
}

}  // namespace vn::mcpserver
