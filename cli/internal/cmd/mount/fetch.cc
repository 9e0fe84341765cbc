// `vn fetch [path...]`: the contents of a lazy workspace's base files put into
// the object cache ahead of use, from the mount record and base manifest
// alone, so that later reads need no server.
#include <fmt/format.h>

#include <filesystem>
#include <unordered_set>

#include "cli/internal/cmd/mount/internal.h"
#include "core/paths/paths.h"

namespace vn::cmd::mount {

namespace {

// The account-rooted prefix an argument names inside the workspace.
Result<std::string> FetchPrefix(const std::string& cwd, const std::string& arg,
                                const mountd::Record& rec) {
  std::string abs = arg.starts_with('/') ? arg : platform::Join(cwd, arg);
  abs = paths::Clean(abs);
  std::error_code ec;
  // Works on the text of the paths alone, so the path need not exist on disk and links are not
  // followed. With the workspace at /w, /w/acme/a becomes acme/a and ends as /acme/a.
  std::string rel =
      std::filesystem::path(abs).lexically_relative(rec.mount_path).string();
  if (rel.empty() || rel.starts_with("..")) {
    return Fail(UserErr("outside_workspace",
                        arg + " is outside the lazy workspace at " +
                            rec.mount_path,
                        "Name paths inside it."));
  }
  // The workspace folder itself stands for everything, which Selects knows as "/".
  if (rel == ".") return std::string("/");
  for (char& c : rel) {
    if (c == '\\') c = '/';
  }
  return "/" + rel;
}

bool Selects(std::string_view path, const std::string& prefix) {
  if (prefix == "/") return true;
  // The slash after the prefix keeps siblings apart: /acme/web selects /acme/web/a but not
  // /acme/website. The size check has to come first, as it guards the index.
  return path == prefix ||
         (path.size() > prefix.size() && path.starts_with(prefix) &&
          path[prefix.size()] == '/');
}

}  // namespace

Status RunMountFetch(AppPtr app, const Context& ctx,
                     std::string_view workspace,
                     const std::vector<std::string>& paths, const Deps& deps,
                     const clibase::Options& opts) {
  VN_TRY(rec, FindRecord(*app, deps, workspace));
  VN_TRY(manifest, LoadManifest(*app, deps, rec));
  std::vector<std::string> prefixes;
  // Without paths the mount folder is the one argument, and FetchPrefix turns it into "/".
  const std::vector<std::string> args =
      paths.empty() ? std::vector<std::string>{rec.mount_path} : paths;
  for (const std::string& a : args) {
    VN_TRY(p, FetchPrefix(app->Cwd(), a, rec));
    prefixes.push_back(std::move(p));
  }
  std::vector<lazyfs::BaseEntry> selected;
  std::vector<bool> named(prefixes.size(), false);
  manifest->Files([&](const lazyfs::BaseEntry& e) {
    // Starting as taken, a link is not selected but still marks the prefixes that name it. The
    // loop also runs on after a file is selected, so overlapping arguments are each marked while
    // the file is listed once.
    bool taken = e.kind != lazyfs::Kind::kFile;
    for (size_t i = 0; i < prefixes.size(); ++i) {
      if (!Selects(e.path, prefixes[i])) continue;
      named[i] = true;
      if (!taken) selected.push_back(e);
      taken = true;
    }
  });
  // A path that names nothing of the base is a mistake, never "0 files".
  for (size_t i = 0; i < prefixes.size(); ++i) {
    // "/" passes even with an empty base, and the lookup lets through a folder that has no files
    // below it.
    if (named[i] || prefixes[i] == "/" || manifest->Lookup(prefixes[i])) {
      continue;
    }
    const std::string& a = args[i];
    return Fail(UserErr(
        "path_not_found",
        a + " names nothing in the lazy workspace at " + rec.mount_path,
        a.starts_with('/')
            ? "Name a file or folder of the workspace; vn fetch without "
              "paths fetches all of it."
            : "A relative path is read from the current folder (" +
                  app->Cwd() +
                  "); name a file or folder of the workspace, or run vn "
                  "fetch without paths to fetch all of it."));
  }
  VN_TRY(cache, ObjectCacheOf(deps));
  std::vector<lazyfs::BaseEntry> fetch;
  std::unordered_set<std::string> listed;
  int64_t here = 0;
  for (const auto& e : selected) {
    // Counts files, not contents: three files sharing one uncached hash make one fetch and add two
    // to here.
    if (listed.contains(e.content_hash) || cache->Exists(e.content_hash)) {
      ++here;
      continue;
    }
    listed.insert(e.content_hash);
    fetch.push_back(e);
  }
  mountd::FetchTotals got;
  // With every content here already the server is not needed: the command
  // works offline.
  if (!fetch.empty()) {
    VN_TRY(user, app->ReadUserConfig());
    VN_TRY(addr, RecordServerAddr(rec, user));
    VN_TRY(conn, app->DialServer(ctx, addr));
    // Closes the connection on leaving this block, also when a step below returns early with an
    // error.
    rpc::ChannelCloser closer(conn);
    const Context actx = AuthContextOf(deps, ctx, user);
    VN_TRY(totals, FetchConcurrently(actx, conn, rec.Ref(), rec.base_commit,
                                     fetch, cache));
    got = totals;
  }
  // Tested before quiet, so JSON output is written even when both are set.
  if (opts.JSONOutput()) {
    return app->WriteJSONOutput(
        opts, KeyMap({{"files", static_cast<int64_t>(selected.size())},
                      {"fetched", got.files},
                      {"fetched_bytes", got.bytes},
                      {"already_cached", here}}));
  }
  if (opts.quiet) return Ok();
  app->Stdout() << fmt::format("fetched {} files ({}); {} were already here\n",
                               got.files, HumanBytes(got.bytes), here);
  return Ok();
}

}  // namespace vn::cmd::mount
