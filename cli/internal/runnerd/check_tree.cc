/*
 * Decides which directories and files a check's tree holds and where each belongs on local disk.
 * Paths are first brought to one normalised form, "/" for the root and otherwise relative with no
 * leading slash, and the plan, the sorting and the prefix matching all work on that form. A client
 * wrapper maps logical paths onto an account's folder for requests and maps listed entries back.
 * StreamTree fills a CheckMaterializePlan from one checkout stream and puts file contents in the
 * object cache by hash; if the server will not stream, it returns a distinct error so that a
 * caller can take another way.
 */
#include "cli/internal/runnerd/check_tree.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "cli/internal/runnerd/protocol.h"
#include "client/cache/object_cache.h"
#include "core/encoding/quote.h"
#include "core/paths/paths.h"
#include "core/strings/strings.h"
#include "platform/fs.h"
#include "rpc/status.h"

namespace vn::runnerd {

namespace {

// Puts shallow paths first and breaks ties by bytes, so a directory comes before what lies in it:
// "z" (depth 1) sorts before "a/b" (depth 2).
bool DepthThenBytes(const std::string& a, const std::string& b) {
  int da = CheckTreeDepth(a), db = CheckTreeDepth(b);
  if (da != db) return da < db;
  return a < b;
}

// The path from base to target when target is base or lies below it; both
// absolute and clean.
std::optional<std::string> RelBelow(std::string_view base,
                                    std::string_view target) {
  if (target == base) return ".";
  // The root already ends in a slash, so the boundary test below would look one byte too far: for
  // "/a" it would find "a" where it wants a slash.
  if (base == "/") return std::string(target.substr(1));
  // The byte after base must be a slash. "/w/ab" starts with "/w/a" but has "b" there, so it is a
  // sibling and not below.
  if (target.size() > base.size() && target.starts_with(base) &&
      target[base.size()] == '/') {
    return std::string(target.substr(base.size() + 1));
  }
  return std::nullopt;
}

}  // namespace

// Expects the normalised form: "/" is 0, "a" is 1, "a/b" is 2. A leading slash would be counted as
// a level.
int CheckTreeDepth(std::string_view normalised) {
  if (normalised == "/") return 0;
  return static_cast<int>(
             std::count(normalised.begin(), normalised.end(), '/')) +
         1;
}

// ---- RepoClient ----

Result<std::unique_ptr<pbr::ReadFilesResponse>> RepoClient::ReadFiles(
    const Context&, const pbr::ReadFilesRequest&) const {
  // The default for clients without batch reads. CheckTreeRepoClient calls it too, so a wrapped
  // client that lacks them gives the same error.
  return std::unexpected(rpc::StatusError(
      rpc::Code::kUnimplemented, "repository client cannot read files in batches"));
}

Result<std::unique_ptr<pbr::RepositoryService_CheckoutClient>>
RepoClient::Checkout(const Context&, const pbr::CheckoutRequest&) const {
  // StreamTree treats this code as "streaming not offered" and not as a failure.
  return std::unexpected(rpc::StatusError(
      rpc::Code::kUnimplemented, "repository client cannot check out trees"));
}

namespace {

class ServiceRepoClient : public RepoClient {
 public:
  explicit ServiceRepoClient(std::shared_ptr<rpc::Conn> conn)
      : client_(std::move(conn)) {}
  Result<std::unique_ptr<pbr::ListDirectoryResponse>> ListDirectory(
      const Context& ctx, const pbr::ListDirectoryRequest& req) const override {
    return client_.ListDirectory(ctx, req);
  }
  Result<std::unique_ptr<pbr::ReadFileResponse>> ReadFile(
      const Context& ctx, const pbr::ReadFileRequest& req) const override {
    return client_.ReadFile(ctx, req);
  }
  bool CanReadFiles() const override { return true; }
  Result<std::unique_ptr<pbr::ReadFilesResponse>> ReadFiles(
      const Context& ctx, const pbr::ReadFilesRequest& req) const override {
    return client_.ReadFiles(ctx, req);
  }
  bool CanCheckout() const override { return true; }
  Result<std::unique_ptr<pbr::RepositoryService_CheckoutClient>> Checkout(
      const Context& ctx, const pbr::CheckoutRequest& req) const override {
    // The one call here that carries options: it names gzip as the compressor.
    rpc::CallOptions o;
    o.compressor = "gzip";
    return client_.Checkout(ctx, req, o);
  }

 private:
  pbr::RepositoryServiceClient client_;
};

}  // namespace

std::shared_ptr<RepoClient> RepositoryRepoClient(
    std::shared_ptr<rpc::Conn> conn) {
  return std::make_shared<ServiceRepoClient>(std::move(conn));
}

// ---- paths ----

// A path from the server is taken as it stands: a backslash and a blank are
// bytes of a name here, never a separator or padding, so that "a\\b.txt" or
// "b.txt " is never written over a/b.txt or b.txt in the check tree.
Status EnsureNotReservedVnPath(std::string_view path) {
  // Compares whole segments at any depth, so "a/.vn/b" is refused while "a/.vnx" passes.
  for (std::string_view seg : paths::Segments(path)) {
    if (seg == ".vn") {
      return Fail(NewRunnerError(
          "reserved_path",
          "path refers to reserved .vn metadata: " + std::string(path),
          "Choose a path outside .vn."));
    }
  }
  return Ok();
}

// Returns "/" for the root and otherwise a relative path, so "/a//b/./c" becomes "a/b/c". Empty
// input and "." also mean the root, so a caller for whom an empty path is an error must test for
// it first.
Result<std::string> NormalizeCheckMaterializePath(std::string_view path) {
  std::string text(path);
  if (text.empty() || text == "." || text == "/") return std::string("/");
  std::string_view rest = text;
  if (rest.front() == '/') rest.remove_prefix(1);
  for (std::string_view seg : paths::Segments(rest)) {
    // Tested before Clean, which would resolve "a/../b" to "b" and hide the segment.
    if (seg == "..") {
      return Fail(fmt::format("check materialize path {} contains .. segment",
                              encoding::Quote(text)));
    }
    if (seg == ".vn") {
      VN_CHECK_OK(EnsureNotReservedVnPath(text));
    }
  }
  // Cleaned as an absolute path so that the root comes out as exactly "/"; the leading slash is
  // cut off again at the end.
  std::string clean = paths::Clean("/" + std::string(rest));
  if (clean == "/") return clean;
  VN_CHECK_OK(EnsureNotReservedVnPath(clean));
  return clean.substr(1);
}

// Returns the fewest prefixes that cover the same paths. From "a/b", "a", "ab" and " a " the
// blanks and the duplicate go first, sorting gives "a", "ab", "a/b", and "a/b" is dropped because
// "a" covers it. An empty list stays empty, but a blank prefix becomes "/" and covers everything.
Result<std::vector<std::string>> NormalizeCheckMaterializePrefixes(
    const std::vector<std::string>& in) {
  std::vector<std::string> all;
  for (const std::string& p : in) {
    // A prefix is written in a check's configuration, where surrounding
    // blanks are layout.
    VN_TRY(n, NormalizeCheckMaterializePath(strings::Trim(p)));
    if (std::find(all.begin(), all.end(), n) == all.end()) all.push_back(n);
  }
  // Shallow first, so a covering prefix is already in kept when the paths below it are looked at.
  std::sort(all.begin(), all.end(), DepthThenBytes);
  std::vector<std::string> kept;
  for (const std::string& p : all) {
    bool covered = false;
    for (const std::string& k : kept) {
      if (k == "/" || k == p ||
          (p.size() > k.size() && p.starts_with(k) && p[k.size()] == '/')) {
        covered = true;
        break;
      }
    }
    if (!covered) kept.push_back(p);
  }
  return kept;
}

// Works on the normalised form: "a/b" gives "a", while a top-level name has no slash and gives
// "/". The root is its own parent.
std::string CheckMaterializeParentDir(std::string_view normalized) {
  size_t slash = normalized.rfind('/');
  if (normalized == "/" || slash == std::string_view::npos) return "/";
  return std::string(normalized.substr(0, slash));
}

// Gives the absolute form used in requests, "a/b" as "/a/b". It cannot fail and checks nothing:
// refusing ".." and .vn is left to NormalizeCheckMaterializePath.
std::string LogicalAbsPath(std::string_view path) {
  if (path.empty() || path == "/") return "/";
  if (path.front() == '/') return paths::Clean(path);
  return paths::Clean("/" + std::string(path));
}

Status EnsureCheckLocalPathInside(std::string_view base,
                                  std::string_view target) {
  std::string b = paths::Clean(base), t = paths::Clean(target);
  if (!RelBelow(b, t)) {
    return Fail(fmt::format("check materialize target escapes destination: {}",
                            target));
  }
  return Ok();
}

// Joins the normalised path to the absolute destination: with "/w", "a/b" gives "/w/a/b" and "/"
// gives "/w" itself.
Result<std::string> CheckTreeLocalPath(std::string_view dest,
                                       std::string_view logical) {
  VN_TRY(n, NormalizeCheckMaterializePath(logical));
  std::string rel = ".";
  if (n != "/") {
    VN_CHECK_OK(EnsureNotReservedVnPath(n));
    rel = n;
  }
  VN_TRY(abs, platform::Absolute(std::string(dest)));
  abs = paths::Clean(abs);
  std::string joined = rel == "." ? abs : paths::Clean(abs + "/" + rel);
  // Checked on the final joined text, whatever the steps before it have done to the path.
  VN_CHECK_OK(EnsureCheckLocalPathInside(abs, joined));
  return joined;
}

// For files, where the destination itself is no valid target. A logical "/" passes
// CheckTreeLocalPath but leaves the relative path "." and is refused here.
Result<std::string> CheckTreeTarget(std::string_view dest,
                                    std::string_view logical) {
  VN_TRY(local, CheckTreeLocalPath(dest, logical));
  VN_TRY(abs, platform::Absolute(std::string(dest)));
  // The destination is made absolute and cleaned in the same way as in CheckTreeLocalPath, so both
  // sides of the comparison share one form.
  auto rel = RelBelow(paths::Clean(abs), local);
  if (!rel || *rel == ".") {
    return Fail(fmt::format(
        "check materialize file target must be inside destination: {}",
        logical));
  }
  VN_CHECK_OK(EnsureNotReservedVnPath(*rel));
  return local;
}

Result<std::string> EntryLogicalPath(const pbr::TreeEntry* e) {
  if (e == nullptr) return Fail("tree entry is nil");
  // Must come before normalising, which would turn an empty path into "/" and pass the entry off
  // as the root.
  if (e->path().empty()) return Fail("tree entry path is empty");
  return NormalizeCheckMaterializePath(e->path());
}

std::string EntryKindName(pbr::EntryKind k) {
  switch (k) {
    case pbr::ENTRY_KIND_FILE:
      return "file";
    case pbr::ENTRY_KIND_DIRECTORY:
      return "directory";
    case pbr::ENTRY_KIND_SYMLINK:
      return "symlink";
    default:
      // The generated name is empty for a number the enum does not define, such as one from a
      // newer server; the number itself is then shown.
      return pbr::EntryKind_Name(k).empty() ? fmt::format("EntryKind({})",
                                                          static_cast<int>(k))
                                            : pbr::EntryKind_Name(k);
  }
}

// ---- CheckTreeRepoClient ----

CheckTreeRepoClient::CheckTreeRepoClient(std::shared_ptr<const RepoClient> inner,
                                         std::string account)
    : inner_(std::move(inner)) {
  // Reduced to a bare relative name, so " /alice/ " becomes "alice". If nothing is left, both
  // mappings below return the absolute path with no folder added or removed.
  std::string a = strings::Trim(account);
  while (!a.empty() && a.front() == '/') a.erase(a.begin());
  while (!a.empty() && a.back() == '/') a.pop_back();
  account_ = a;
}

// With account "alice", "/src" becomes "/alice/src" and "/" becomes "/alice". The folder is added
// without looking for it first, so mapping a path twice nests it: "/alice/alice/src".
std::string CheckTreeRepoClient::StoragePath(std::string_view path) const {
  std::string abs = LogicalAbsPath(path);
  if (account_.empty()) return abs;
  if (abs == "/") return "/" + account_;
  return "/" + paths::Clean(account_ + "/" + abs.substr(1));
}

// The reverse of StoragePath. The slash in the comparison keeps "/alicex/f" from being read as
// part of "/alice"; a path outside the folder is returned unchanged.
std::string CheckTreeRepoClient::LogicalPath(std::string_view path) const {
  std::string abs = LogicalAbsPath(path);
  if (account_.empty()) return abs;
  std::string root = "/" + account_;
  if (abs == root) return "/";
  if (abs.starts_with(root + "/")) return abs.substr(root.size());
  return abs;
}

Result<std::unique_ptr<pbr::ListDirectoryResponse>>
CheckTreeRepoClient::ListDirectory(const Context& ctx,
                                   const pbr::ListDirectoryRequest& req) const {
  pbr::ListDirectoryRequest r;
  r.set_commit_id(req.commit_id());
  r.set_path(StoragePath(req.path()));
  r.set_cursor(req.cursor());
  r.set_page_size(req.page_size());
  // Copied only if set, since mutable_slice would mark an absent field as present.
  if (req.has_slice()) *r.mutable_slice() = req.slice();
  r.set_root_tree_id(req.root_tree_id());
  VN_TRY(resp, inner_->ListDirectory(ctx, r));
  auto out = std::make_unique<pbr::ListDirectoryResponse>();
  out->set_next_cursor(resp->next_cursor());
  for (const pbr::TreeEntry& e : resp->entries()) {
    pbr::TreeEntry* c = out->add_entries();
    *c = e;
    // Mapped back so that callers can compare entries with the logical paths they asked for.
    c->set_path(LogicalPath(e.path()));
  }
  return out;
}

// Paths are mapped one by one in the order given. Only the request is translated; the response is
// handed back just as the inner client returned it.
Result<std::unique_ptr<pbr::ReadFilesResponse>> CheckTreeRepoClient::ReadFiles(
    const Context& ctx, const pbr::ReadFilesRequest& req) const {
  if (!inner_->CanReadFiles()) return RepoClient::ReadFiles(ctx, req);
  pbr::ReadFilesRequest r;
  for (const std::string& p : req.paths()) r.add_paths(StoragePath(p));
  r.set_commit_id(req.commit_id());
  r.set_root_tree_id(req.root_tree_id());
  if (req.has_slice()) *r.mutable_slice() = req.slice();
  return inner_->ReadFiles(ctx, r);
}

Result<std::unique_ptr<pbr::ReadFileResponse>> CheckTreeRepoClient::ReadFile(
    const Context& ctx, const pbr::ReadFileRequest& req) const {
  pbr::ReadFileRequest r = req;
  r.set_path(StoragePath(req.path()));
  return inner_->ReadFile(ctx, r);
}

// ---- listings ----

Result<std::vector<pbr::TreeEntry>> ListCheckDirectoryAll(
    const Context& ctx, const RepoClient& client,
    const pbr::ListDirectoryRequest& in, int64_t max_entries) {
  // A working copy, because its cursor moves on with each page while the caller's request stays as
  // it was.
  pbr::ListDirectoryRequest req;
  req.set_commit_id(in.commit_id());
  req.set_path(in.path());
  req.set_cursor(in.cursor());
  req.set_page_size(in.page_size());
  if (in.has_slice()) *req.mutable_slice() = in.slice();
  req.set_root_tree_id(in.root_tree_id());
  std::vector<pbr::TreeEntry> all;
  for (;;) {
    VN_TRY(resp, client.ListDirectory(ctx, req));
    for (const pbr::TreeEntry& e : resp->entries()) all.push_back(e);
    // Tested after each page, so a runaway listing stops early. Exactly max_entries is still
    // accepted; cmp_greater compares the unsigned size with the signed limit by value.
    if (std::cmp_greater(all.size(), max_entries)) {
      return Fail(fmt::format("check tree lists more than {} entries in {}",
                              max_entries, req.path()));
    }
    // Trimmed only to decide whether another page exists. The next request carries the cursor
    // untouched.
    std::string next = strings::Trim(resp->next_cursor());
    if (next.empty()) return all;
    // Sending the same cursor again would ask for the same page without end.
    if (resp->next_cursor() == req.cursor()) {
      return Fail(fmt::format("directory pagination did not advance for {}",
                              req.path()));
    }
    req.set_cursor(resp->next_cursor());
  }
}

// Finds an entry by listing its parent: "a/b/c" lists "/a/b" and looks for "c". The cost therefore
// grows with the size of that directory. No commit id is set; the root tree id says which tree is
// read.
Result<pbr::TreeEntry> LookupCheckTreeEntry(const Context& ctx,
                                            const RepoClient& client,
                                            std::string_view root_tree_id,
                                            std::string_view path) {
  VN_TRY(n, NormalizeCheckMaterializePath(path));
  std::string name = n, parent = "/";
  if (size_t slash = n.rfind('/'); slash != std::string::npos) {
    name = n.substr(slash + 1);
    parent = slash == 0 ? "/" : n.substr(0, slash);
  }
  pbr::ListDirectoryRequest req;
  req.set_path(LogicalAbsPath(parent));
  req.set_root_tree_id(std::string(root_tree_id));
  req.set_page_size(1000);
  VN_TRY(entries, ListCheckDirectoryAll(ctx, client, req));
  for (const pbr::TreeEntry& e : entries) {
    auto lp = EntryLogicalPath(&e);
    // A name match is enough because the entries come from the parent directory, so an entry whose
    // path does not normalise can still be found.
    if ((lp && *lp == n) || e.name() == name) return e;
  }
  return Fail(fmt::format("check materialize path not found: {}", n));
}

// ---- the plan ----

Status CheckMaterializePlan::AddDir(std::string_view path) {
  // Normalised before the lock is taken, so a refused path leaves the plan unchanged.
  VN_TRY(n, NormalizeCheckMaterializePath(path));
  std::lock_guard l(mu_);
  dirs_.insert(n);
  return Ok();
}

Status CheckMaterializePlan::AddFile(const pbr::TreeEntry& e) {
  VN_TRY(n, EntryLogicalPath(&e));
  std::lock_guard l(mu_);
  // A later entry for the same normalised path replaces the earlier one. Only the key is
  // normalised; the entry keeps its path as given.
  files_[n] = e;
  // Adds the immediate parent only: "a/b/c.txt" adds "a/b" but not "a".
  dirs_.insert(CheckMaterializeParentDir(n));
  return Ok();
}

// Returns a copy taken under the lock, with parents ahead of their children so that directories
// can be made in this order.
std::vector<std::string> CheckMaterializePlan::SortedDirs() const {
  std::lock_guard l(mu_);
  std::vector<std::string> out(dirs_.begin(), dirs_.end());
  std::sort(out.begin(), out.end(), DepthThenBytes);
  return out;
}

std::vector<pbr::TreeEntry> CheckMaterializePlan::SortedFiles() const {
  std::lock_guard l(mu_);
  std::vector<pbr::TreeEntry> out;
  // Nothing is sorted here; the order is that of files_ itself and would change with its
  // container.
  for (const auto& [p, e] : files_) out.push_back(e);
  return out;
}

// ---- the checkout stream ----

Status StreamTree(const Context& ctx, const RepoClient& inner,
                  std::string_view account, std::string_view root_tree_id,
                  const std::vector<std::string>& prefixes,
                  CheckMaterializePlan& plan, cache::ObjectCache* cache) {
  // A distinct error that lets the caller tell "this way is not offered" from a checkout that went
  // wrong.
  auto unavailable = [] {
    return Fail(Error::Of(kErrCheckTreeStreamUnavailable));
  };
  // Without a cache there is nowhere to put the streamed contents, so the request is not even
  // sent.
  if (!inner.CanCheckout() || cache == nullptr) return unavailable();
  // The mapping of logical paths onto the account's folder, without a second
  // client in between.
  CheckTreeRepoClient mapper(nullptr, std::string(account));
  pbr::CheckoutRequest req;
  req.set_root_tree_id(std::string(root_tree_id));
  req.set_include_content(true);
  for (const std::string& p : prefixes) req.add_paths(mapper.StoragePath(p));
  auto stream = inner.Checkout(ctx, req);
  // The codes taken to mean that the server does not support this request. Anything else, such as
  // a lost connection, is passed on as it is.
  auto fallback = [](const Error& e) {
    rpc::Code c = rpc::CodeOf(e);
    return c == rpc::Code::kInvalidArgument || c == rpc::Code::kUnimplemented;
  };
  if (!stream) {
    if (fallback(stream.error())) return unavailable();
    return std::unexpected(stream.error());
  }
  // Normalised paths of the files received, used at the end to tell prefixes that name a file from
  // those that name a directory.
  std::set<std::string> arrived;
  bool first = true;
  for (;;) {
    auto msg = (*stream)->Recv();
    if (!msg) {
      // A refusal may show up only at the first receive and not when the stream is opened. Once a
      // message has arrived the plan may be partly filled, so later errors are returned as real
      // ones and the plan keeps what it has.
      if (first && fallback(msg.error())) return unavailable();
      return std::unexpected(msg.error());
    }
    first = false;
    // A successful receive with a null message marks the end of the stream.
    if (!*msg) break;
    const pbr::CheckoutResponse& r = **msg;
    if (r.has_entries()) {
      for (const pbr::TreeEntry& e : r.entries().entries()) {
        std::string lp = mapper.LogicalPath(e.path());
        if (e.kind() == pbr::ENTRY_KIND_FILE) {
          pbr::TreeEntry f;
          f.set_path(lp);
          f.set_name(e.name());
          f.set_kind(e.kind());
          f.set_mode(e.mode());
          f.set_blob_id(e.blob_id());
          f.set_size(e.size());
          f.set_content_hash(e.content_hash());
          VN_CHECK_OK(plan.AddFile(f));
          // Brought to the form the prefixes are compared in below: "/src/a" becomes "src/a".
          VN_TRY(n, NormalizeCheckMaterializePath(lp));
          arrived.insert(n);
        } else if (e.kind() == pbr::ENTRY_KIND_DIRECTORY) {
          VN_CHECK_OK(plan.AddDir(lp));
        } else {
          // Symlinks end up here as well, and one such entry fails the whole stream.
          return Fail(fmt::format("unsupported check tree entry kind for {}: {}",
                                  lp, EntryKindName(e.kind())));
        }
      }
    } else if (r.has_contents()) {
      for (const pbr::CheckoutContent& c : r.contents().contents()) {
        // A content the cache holds under its hash was verified when it was
        // stored.
        if (!c.content_hash().empty() && cache->Exists(c.content_hash()))
          continue;
        // The hash the cache reports for the bytes must match the one the stream named. Content
        // that names no hash is not skipped above, so it goes through this comparison too.
        VN_TRY(obj, cache->PutBytes(c.data()));
        if (obj.content_hash != c.content_hash()) {
          return Fail(fmt::format("check tree content hash mismatch: got {}, want {}",
                                  obj.content_hash, c.content_hash()));
        }
      }
    }
  }
  // A prefix that yielded no file of its own name is planned as a directory, so an empty one still
  // appears. With prefixes "src" and "go.mod", where go.mod arrived as a file, only "src" is added
  // and no directory is planned in the file's place.
  for (const std::string& p : prefixes) {
    VN_TRY(n, NormalizeCheckMaterializePath(p));
    if (!arrived.contains(n)) VN_CHECK_OK(plan.AddDir(n));
  }
  return Ok();
}

}  // namespace vn::runnerd
