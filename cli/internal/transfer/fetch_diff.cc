// Reading both sides of a diff between two commits: each path's kind and
// content, in as few round trips as the number of paths allows.
#include <fmt/format.h>

#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "cli/internal/transfer/fetch_internal.h"
#include "cli/internal/transfer/transfer.h"
#include "core/base/task_group.h"
#include "core/objectid/objectid.h"
#include "rpc/status.h"

namespace vn::transfer {
namespace {

using internal::CutRuns;
using internal::Gzip;
using internal::HashMismatch;
using internal::IsFallbackCode;
using internal::MatchEntries;
using rpc::Code;

constexpr int kDiffWorkers = 4;
constexpr size_t kDiffSingleReadsUpTo = 8;
// A diff of at most this many paths reads them beside the look-up of their
// kinds.
constexpr size_t kDiffEarlyReadsUpTo = 8;
// A folder holding at least this many of a diff's paths is listed once rather
// than each of them resolved.
constexpr size_t kDiffListFolderFrom = 16;

}  // namespace

namespace {

struct DiffReader {
  const Context& ctx;
  const v1::RepositoryServiceClient* repo;
  const v1::BlobServiceClient* blob;
  cache::ObjectCache* cache;
  const std::string& commit_id;
  std::mutex mu;
  std::unordered_map<std::string, diffutil::File> files;

  void Put(const std::string& path, bool exists, std::string data) {
    std::lock_guard lk(mu);
    files[path] = diffutil::File{path, exists, std::move(data)};
  }

  // One ReadFiles of the chunk: each path's content, checked against the
  // hash the answer gives, or none where the answer holds no entry for it.
  Result<std::vector<std::optional<std::string>>> ReadBatch(
      const Context& c, std::span<const std::string> chunk) const {
    VN_TRY(resp, repo->ReadFiles(c, ReadRequest(chunk), Gzip()));
    return TakeRead(chunk, *resp);
  }

  v1::ReadFilesRequest ReadRequest(std::span<const std::string> chunk) const {
    v1::ReadFilesRequest req;
    req.set_commit_id(commit_id);
    for (const auto& p : chunk) req.add_paths(p);
    return req;
  }

  // ReadBatch's result of the answer to ReadRequest(chunk).
  static Result<std::vector<std::optional<std::string>>> TakeRead(
      std::span<const std::string> chunk, v1::ReadFilesResponse& answer) {
    std::vector<std::string_view> paths(chunk.begin(), chunk.end());
    VN_TRY(entries, MatchEntries(paths, answer));
    std::vector<std::optional<std::string>> out(chunk.size());
    for (size_t i = 0; i < chunk.size(); ++i) {
      if (entries[i] < 0) continue;
      v1::ReadFilesEntry* e = answer.mutable_files(entries[i]);
      // What the server says a content is, it must be.
      if (!e->content_hash().empty()) {
        const std::string got = objectid::RawContentHash(e->data());
        if (got != e->content_hash()) {
          return Fail(HashMismatch(chunk[i], got, e->content_hash()));
        }
      }
      out[i] = std::move(*e->mutable_data());
    }
    return out;
  }

  Status ReadChunk(const Context& c, std::span<const std::string> chunk) {
    if (repo == nullptr)
      return Fail(
          fmt::format("repository client cannot read {}", chunk.front()));
    auto read = ReadBatch(c, chunk);
    if (!read) {
      if (!IsFallbackCode(read.error())) return Fail(read.error());
      if (chunk.size() <= kDiffSingleReadsUpTo ||
          rpc::CodeOf(read.error()) == Code::kUnimplemented) {
        for (const auto& p : chunk) {
          VN_TRY(data, FetchSingleRemoteTarget(c, repo, blob, nullptr, cache,
                                               commit_id, p, ""));
          Put(p, data.has_value(), data ? std::move(*data) : std::string());
        }
        return Ok();
      }
      const size_t half = chunk.size() / 2;
      VN_CHECK_OK(ReadChunk(c, chunk.first(half)));
      return ReadChunk(c, chunk.subspan(half));
    }
    for (size_t i = 0; i < chunk.size(); ++i) {
      std::optional<std::string>& data = (*read)[i];
      Put(chunk[i], data.has_value(), data ? std::move(*data) : std::string());
    }
    return Ok();
  }
};

// A look-up's failure as the kinds take it: a path or folder the commit
// lacks holds none of the paths (Ok); a server that will not say leaves
// every kind unknown (*unknown, Ok); anything else fails the diff.
Status RefusedLookUp(const Error& err, bool* unknown) {
  const Code code = rpc::CodeOf(err);
  if (code == Code::kNotFound || code == Code::kFailedPrecondition) return Ok();
  if (code == Code::kUnimplemented || code == Code::kPermissionDenied) {
    *unknown = true;
    return Ok();
  }
  return Fail(err);
}

// The entries of the commit at the paths. Each path is resolved on its own,
// so that a change of a few names in a large folder costs their entries
// rather than the folder's whole listing; a folder holding kDiffListFolderFrom
// of the paths or more is listed once instead (on its own, not recursively).
// The calls go kDiffWorkers at a time. A path the commit lacks has no entry.
// Nothing when the server cannot tell, so that every path is read as a file.
Result<std::optional<std::unordered_map<std::string, v1::TreeEntry>>>
CommitEntryKinds(const Context& ctx, const v1::RepositoryServiceClient* repo,
                 const std::string& commit_id,
                 const std::vector<std::string>& paths) {
  using Kinds = std::unordered_map<std::string, v1::TreeEntry>;
  if (repo == nullptr) return std::optional<Kinds>{};
  auto parent = [](std::string_view p) {
    size_t slash = p.rfind('/');
    return std::string(slash == std::string_view::npos || slash == 0
                           ? std::string_view("/")
                           : p.substr(0, slash));
  };
  std::map<std::string, std::vector<const std::string*>> by_folder;
  for (const std::string& p : paths) by_folder[parent(p)].push_back(&p);
  std::mutex mu;
  Kinds out;
  bool unknown = false;
  auto refused = [&](const Error& err) -> Status {
    std::lock_guard l(mu);
    return RefusedLookUp(err, &unknown);
  };
  auto resolve = [&](const Context& c, const std::string& path) -> Status {
    v1::ResolvePathRequest req;
    req.set_commit_id(commit_id);
    req.set_path(path);
    auto resp = repo->ResolvePath(c, req);
    if (!resp) return refused(resp.error());
    std::lock_guard l(mu);
    out[path] = std::move(*(*resp)->mutable_entry());
    return Ok();
  };
  auto list = [&](const Context& c, const std::string& dir,
                  const std::vector<const std::string*>& names) -> Status {
    std::unordered_set<std::string_view> wanted;
    for (const std::string* n : names) wanted.insert(*n);
    v1::ListDirectoryRequest req;
    req.set_commit_id(commit_id);
    req.set_path(dir);
    req.set_page_size(10000);
    for (;;) {
      auto resp = repo->ListDirectory(c, req);
      if (!resp) return refused(resp.error());
      {
        std::lock_guard l(mu);
        for (auto& e : *(*resp)->mutable_entries()) {
          if (wanted.contains(e.path())) out[e.path()] = std::move(e);
        }
      }
      if ((*resp)->next_cursor().empty() ||
          (*resp)->next_cursor() == req.cursor())
        return Ok();
      req.set_cursor((*resp)->next_cursor());
    }
  };
  // A single look-up (a diff of one file) runs on this thread, which would
  // only wait for it.
  if (paths.size() == 1) {
    VN_CHECK_OK(resolve(ctx, paths.front()));
    if (unknown) return std::optional<Kinds>{};
    return std::optional<Kinds>(std::move(out));
  }
  TaskGroup group(ctx, kDiffWorkers);
  for (const auto& [dir, names] : by_folder) {
    if (names.size() >= kDiffListFolderFrom) {
      group.Go([&list, &dir, &names](const Context& c) {
        return list(c, dir, names);
      });
      continue;
    }
    for (const std::string* p : names) {
      group.Go([&resolve, p](const Context& c) { return resolve(c, *p); });
    }
  }
  VN_CHECK_OK(group.Wait());
  if (unknown) return std::optional<Kinds>{};
  return std::optional<Kinds>(std::move(out));
}

// The files of a diff side in one Checkout stream of the commit's root tree,
// limited to the paths: each path's entry (kind and mode) and its content
// come in one call, rather than a look-up of each path and reads after it.
// Every path maps to a File, absent where the tree has no file or link
// there. Nothing when the server will not stream the tree so, or the stream
// lacks a content it listed: the caller then looks the paths up one by one.
Result<std::optional<std::unordered_map<std::string, diffutil::File>>>
StreamCommitDiffFiles(const Context& ctx,
                      const v1::RepositoryServiceClient& repo,
                      const std::string& root_tree_id,
                      const std::vector<std::string>& paths) {
  using Files = std::unordered_map<std::string, diffutil::File>;
  auto refused = [](const Error& e) {
    const Code c = rpc::CodeOf(e);
    return c == Code::kInvalidArgument || c == Code::kUnimplemented ||
           c == Code::kPermissionDenied || c == Code::kNotFound ||
           c == Code::kFailedPrecondition || c == Code::kResourceExhausted;
  };
  v1::CheckoutRequest req;
  req.set_root_tree_id(root_tree_id);
  req.set_include_content(true);
  Files out;
  out.reserve(paths.size());
  for (const std::string& p : paths) {
    req.add_paths(p);
    out.emplace(p, diffutil::File{p});
  }
  auto stream = repo.Checkout(ctx, req, Gzip());
  if (!stream) {
    if (refused(stream.error())) return std::optional<Files>{};
    return Fail(stream.error());
  }
  // The files that wait for a content, by its hash, and the contents that
  // came before their entries. A content is hashed once, however many of
  // the paths hold it.
  std::unordered_map<std::string, std::vector<diffutil::File*>> waiting;
  std::unordered_map<std::string, std::string> early;
  auto fill = [&](std::vector<diffutil::File*>& files, std::string data,
                  std::string_view hash) -> Status {
    const std::string got = objectid::RawContentHash(data);
    if (got != hash) return Fail(HashMismatch(files.front()->path, got, hash));
    for (size_t i = 0; i < files.size(); ++i) {
      files[i]->exists = true;
      files[i]->data = i + 1 < files.size() ? data : std::move(data);
    }
    return Ok();
  };
  for (bool first = true;; first = false) {
    auto msg = (*stream)->Recv();
    if (!msg) {
      // A part too large for a message can come at any point of the stream.
      if ((first || rpc::CodeOf(msg.error()) == Code::kResourceExhausted) &&
          refused(msg.error())) {
        return std::optional<Files>{};
      }
      return Fail(msg.error());
    }
    if (!*msg) break;
    v1::CheckoutResponse& r = **msg;
    if (r.has_entries()) {
      // Entries below a path that is a folder here are no files of the diff.
      for (v1::TreeEntry& e : *r.mutable_entries()->mutable_entries()) {
        auto it = out.find(e.path());
        if (it == out.end()) continue;
        diffutil::File& f = it->second;
        if (e.kind() == v1::ENTRY_KIND_SYMLINK) {
          f.exists = true;
          f.data = std::move(*e.mutable_symlink_target());
          f.mode = 0120000;
        } else if (e.kind() == v1::ENTRY_KIND_FILE) {
          f.mode = e.mode();
          waiting[e.content_hash()].push_back(&f);
        }
      }
      continue;
    }
    if (!r.has_contents()) continue;
    for (v1::CheckoutContent& c : *r.mutable_contents()->mutable_contents()) {
      auto w = waiting.find(c.content_hash());
      if (w == waiting.end()) {
        early.emplace(c.content_hash(), std::move(*c.mutable_data()));
        continue;
      }
      VN_CHECK_OK(fill(w->second, std::move(*c.mutable_data()), w->first));
      waiting.erase(w);
    }
  }
  static const std::string kEmpty = objectid::RawContentHash("");
  for (auto& [hash, files] : waiting) {
    auto e = early.find(hash);
    if (e == early.end() && hash != kEmpty) return std::optional<Files>{};
    VN_CHECK_OK(fill(
        files, e == early.end() ? std::string() : std::move(e->second), hash));
  }
  return std::optional<Files>(std::move(out));
}

// The root tree of a commit known by its id, empty when the server will not
// say: the tree of its root folder, which one read of that folder alone
// gives, else the one the commit's record names. The record is the second
// choice because it carries every path the commit changed (all of them for the
// commit that brought a tree in, often the parent of a wide change).
std::string RootTreeOf(const Context& ctx,
                       const v1::RepositoryServiceClient& repo,
                       const std::string& commit_id) {
  v1::ReadTreesRequest req;
  req.set_commit_id(commit_id);
  req.set_path("/");
  req.set_max_nodes(1);
  if (auto got = repo.ReadTrees(ctx, req);
      got && (*got)->trees_size() > 0 && (*got)->trees(0).path() == "/" &&
      !(*got)->trees(0).tree_id().empty()) {
    return (*got)->trees(0).tree_id();
  }
  v1::GetCommitRequest get;
  get.set_commit_id(commit_id);
  if (auto got = repo.GetCommit(ctx, get)) return (*got)->root_tree_id();
  return "";
}

}  // namespace

namespace {

using Files = std::unordered_map<std::string, diffutil::File>;
using EarlyRead = Result<std::vector<std::optional<std::string>>>;
using Kinds =
    Result<std::optional<std::unordered_map<std::string, v1::TreeEntry>>>;

// A side's kinds out of its look-ups made at once (InvokeTogether): each
// path's answer, or its failure as CommitEntryKinds takes it.
Kinds KindsOfLookUps(std::span<const std::string> paths,
                     std::span<const Status> got,
                     std::span<v1::ResolvePathResponse> found) {
  using Entries = std::unordered_map<std::string, v1::TreeEntry>;
  Entries out;
  bool unknown = false;
  for (size_t i = 0; i < paths.size(); ++i) {
    if (!got[i]) {
      VN_CHECK_OK(RefusedLookUp(got[i].error(), &unknown));
      continue;
    }
    out[paths[i]] = std::move(*found[i].mutable_entry());
  }
  if (unknown) return std::optional<Entries>{};
  return std::optional(std::move(out));
}

// What a side's look-up of the kinds settles, with the early read of its
// paths (a failed one when none went out): folders and missing paths are no
// files, a link is its target, and the files the early read did not bring are
// read in batches.
Result<Files> FinishDiffSide(const Context& ctx, DiffReader& r,
                             const std::vector<std::string>& paths,
                             EarlyRead early, Kinds listed) {
  VN_TRY(kinds, std::move(listed));
  std::vector<std::string> files;
  if (kinds) {
    for (const std::string& p : paths) {
      auto it = kinds->find(p);
      if (it == kinds->end() || it->second.kind() == v1::ENTRY_KIND_DIRECTORY) {
        r.Put(p, false, "");
      } else if (it->second.kind() == v1::ENTRY_KIND_SYMLINK) {
        r.Put(p, true, it->second.symlink_target());
        r.files[p].mode = 0120000;
      } else {
        files.push_back(p);
      }
    }
  }
  if (!kinds) files = paths;
  std::span<const std::string> all(files);
  if (early) {
    std::unordered_map<std::string_view, size_t> at;
    for (size_t i = 0; i < paths.size(); ++i) at.emplace(paths[i], i);
    for (const std::string& p : files) {
      std::optional<std::string>& data = (*early)[at.at(p)];
      r.Put(p, data.has_value(), data ? std::move(*data) : std::string());
    }
    all = {};
  }
  // In batches of 256 files and 4 MiB of the sizes the look-up gave, so
  // that no answer is refused as too large.
  TaskGroup group(ctx, kDiffWorkers);
  auto size = [&](size_t i) -> int64_t {
    if (!kinds) return 0;
    auto it = kinds->find(all[i]);
    return it == kinds->end() ? 0 : it->second.size();
  };
  for (auto [begin, end] : CutRuns(all.size(), size)) {
    auto chunk = all.subspan(begin, end - begin);
    group.Go([&r, chunk](const Context& c) { return r.ReadChunk(c, chunk); });
  }
  VN_CHECK_OK(group.Wait());
  if (kinds) {
    for (const std::string& p : files) {
      auto it = kinds->find(p);
      auto f = r.files.find(p);
      if (it != kinds->end() && f != r.files.end())
        f->second.mode = it->second.mode();
    }
  }
  return std::move(r.files);
}

}  // namespace

Result<std::unordered_map<std::string, diffutil::File>>
BatchReadCommitDiffFiles(const Context& ctx,
                         const v1::RepositoryServiceClient* repo,
                         const v1::BlobServiceClient* blob,
                         cache::ObjectCache* cache, const v1::Commit* commit,
                         const std::vector<std::string>& paths) {
  if (commit == nullptr || commit->id().empty() || paths.empty()) {
    std::unordered_map<std::string, diffutil::File> out;
    for (const auto& p : paths) out[p] = diffutil::File{p, false, ""};
    return out;
  }
  // Many paths come in one stream of the commit's tree (its root tree is
  // looked up first when the caller has only the commit's id); a server that
  // will not stream them has each path looked up.
  if (repo != nullptr && paths.size() > kDiffEarlyReadsUpTo) {
    std::string root = commit->root_tree_id();
    if (root.empty()) root = RootTreeOf(ctx, *repo, commit->id());
    if (!root.empty()) {
      VN_TRY(streamed, StreamCommitDiffFiles(ctx, *repo, root, paths));
      if (streamed) return std::move(*streamed);
    }
  }
  DiffReader r{ctx, repo, blob, cache, commit->id(), {}, {}};
  // A few paths are read at once with the look-up of their kinds rather than
  // after it, so a commit of a few files costs one round trip a side. The
  // answer is taken for the paths the look-up shows as files; a read the
  // server refuses (a path this side lacks or holds as a folder, or an answer
  // too large) leaves them to the reads after the look-up, as a larger
  // diff's.
  EarlyRead early = Fail("not read");
  std::jthread early_reader;
  if (repo != nullptr && paths.size() <= kDiffEarlyReadsUpTo) {
    early_reader = std::jthread([&] { early = r.ReadBatch(ctx, paths); });
  }
  // Folders are no files of the diff and a link's side is its target text,
  // so only the paths the commit holds as files are read.
  Kinds listed = CommitEntryKinds(ctx, repo, commit->id(), paths);
  if (early_reader.joinable()) early_reader.join();
  return FinishDiffSide(ctx, r, paths, std::move(early), std::move(listed));
}

CommitDiffFiles BatchReadCommitDiffSides(
    const Context& ctx, const v1::RepositoryServiceClient* repo,
    const v1::BlobServiceClient* blob, cache::ObjectCache* cache,
    const v1::Commit* old_commit, const v1::Commit* new_commit,
    const std::vector<std::string>& paths) {
  auto known = [](const v1::Commit* c) {
    return c != nullptr && !c->id().empty();
  };
  CommitDiffFiles out{Files{}, Files{}};
  if (repo == nullptr || paths.empty() || paths.size() > kDiffEarlyReadsUpTo ||
      !known(old_commit) || !known(new_commit)) {
    // Each side waits mostly on the server: the old one on a thread of its
    // own.
    std::jthread old_side([&] {
      out.old_files =
          BatchReadCommitDiffFiles(ctx, repo, blob, cache, old_commit, paths);
    });
    out.new_files =
        BatchReadCommitDiffFiles(ctx, repo, blob, cache, new_commit, paths);
    return out;
  }
  // A few paths on both sides: every call (each side's read and its look-up
  // of each path's kind) starts from here at once, rather than one side's
  // calls from a thread that starts another, whose start waited for its
  // starter's.
  DiffReader old_reader{ctx, repo, blob, cache, old_commit->id(), {}, {}};
  DiffReader new_reader{ctx, repo, blob, cache, new_commit->id(), {}, {}};
  EarlyRead old_early = Fail("not read"), new_early = Fail("not read");
  Kinds old_kinds =
      std::optional<std::unordered_map<std::string, v1::TreeEntry>>{};
  Kinds new_kinds = old_kinds;
  if (const std::shared_ptr<rpc::Conn>& conn = repo->conn()) {
    // Over a connection (not a client that answers the calls itself) the
    // calls all go out from this thread before any answer is waited for:
    // one round trip and no thread for each call. The reads come first: the
    // answers waited for last are theirs, the larger ones.
    const std::span<const std::string> all(paths);
    const size_t n = paths.size();
    const v1::ReadFilesRequest old_req = old_reader.ReadRequest(all);
    const v1::ReadFilesRequest new_req = new_reader.ReadRequest(all);
    v1::ReadFilesResponse old_read, new_read;
    std::vector<v1::ResolvePathRequest> look(2 * n);
    std::vector<v1::ResolvePathResponse> found(2 * n);
    std::vector<rpc::UnaryCall> calls;
    calls.reserve(2 + 2 * n);
    calls.push_back({v1::RepositoryService_ReadFiles_FullMethodName, &old_req,
                     &old_read, Gzip()});
    calls.push_back({v1::RepositoryService_ReadFiles_FullMethodName, &new_req,
                     &new_read, Gzip()});
    for (size_t i = 0; i < 2 * n; ++i) {
      look[i].set_commit_id(i < n ? old_commit->id() : new_commit->id());
      look[i].set_path(paths[i % n]);
      calls.push_back({v1::RepositoryService_ResolvePath_FullMethodName,
                       &look[i], &found[i], {}});
    }
    const std::vector<Status> got = conn->InvokeTogether(ctx, calls);
    const std::span<const Status> answers(got);
    auto read = [&](size_t i, v1::ReadFilesResponse& resp) -> EarlyRead {
      if (!got[i]) return Fail(got[i].error());
      return DiffReader::TakeRead(all, resp);
    };
    old_early = read(0, old_read);
    new_early = read(1, new_read);
    old_kinds = KindsOfLookUps(all, answers.subspan(2, n),
                               std::span(found).first(n));
    new_kinds = KindsOfLookUps(all, answers.subspan(2 + n, n),
                               std::span(found).subspan(n));
  } else {
    // A client that answers the calls itself is asked in turn.
    old_early = old_reader.ReadBatch(ctx, paths);
    new_early = new_reader.ReadBatch(ctx, paths);
    old_kinds = CommitEntryKinds(ctx, repo, old_commit->id(), paths);
    new_kinds = CommitEntryKinds(ctx, repo, new_commit->id(), paths);
  }
  out.old_files = FinishDiffSide(ctx, old_reader, paths, std::move(old_early),
                                 std::move(old_kinds));
  out.new_files = FinishDiffSide(ctx, new_reader, paths, std::move(new_early),
                                 std::move(new_kinds));
  return out;
}

}  // namespace vn::transfer
