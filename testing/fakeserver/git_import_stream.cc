// The import the server fetches itself: the source is cloned with git into a
// temporary folder, its commits listed (HEAD alone for "shallow" and
// "snapshot", the history for "deep"), and each commit's whole tree placed
// below the mount path as one commit on refs/global/main, with a progress
// message for every step. A repeated request with resume skips what the
// import made before.
#include <fmt/format.h>
#include <stdlib.h>

#include <filesystem>
#include <set>
#include <thread>

#include "core/encoding/utf8.h"
#include "core/strings/strings.h"
#include "platform/process.h"
#include "testing/fakeserver/digest.h"
#include "testing/fakeserver/git_import.h"
#include "testing/fakeserver/services.h"

namespace vn::fakeserver {

using rpc::Code;

namespace {

// git run by the server, in its own environment.
Result<std::string> RunGit(const Context& ctx, const std::string& dir,
                           std::vector<std::string> args,
                           std::optional<std::string> input = std::nullopt) {
  // An exit status other than success becomes FailedPrecondition with the arguments and git's own
  // stderr, so the failure shows which command broke. Output is returned untrimmed, because
  // callers cut it at NUL bytes, at newlines or by byte counts and trim it themselves where
  // needed.
  platform::Command cmd;
  cmd.argv = {"git"};
  cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
  cmd.dir = dir;
  cmd.stdin_data = std::move(input);
  VN_TRY(res, platform::RunCommand(ctx, cmd));
  if (!res.Success()) {
    return StatusFail(Code::kFailedPrecondition,
                      fmt::format("git {}: {}", strings::Join(args, " "),
                                  strings::Trim(res.stderr_data)));
  }
  return std::move(res.stdout_data);
}

// One blob of a commit's tree. The id is git's object id and the key under which ReadBlobs returns
// the contents, so two files with equal contents share it.
struct GitFile {
  std::string path;  // below the mount path
  uint32_t mode = 0100644;
  std::string id;
};

// Lists the blobs of one commit as paths below the mount. A record made of "100644 blob", an id, a
// tab and "src/a.c" becomes the mount plus "/src/a.c" with mode 0100644. One refused path fails
// the whole call, so a commit is never taken in part.
Result<std::vector<GitFile>> ReadTree(const Context& ctx,
                                      const std::string& repo,
                                      const std::string& commit,
                                      const std::string& mount) {
  VN_TRY(out,
         RunGit(ctx, repo, {"ls-tree", "-r", "-z", "--full-tree", commit}));
  std::vector<GitFile> files;
  // With -z git ends each record with NUL and leaves paths unquoted, so newlines and tabs inside a
  // path survive. For the same reason the first tab is the separator and later ones belong to the
  // path.
  for (const std::string& rec : strings::Split(out, '\0')) {
    if (rec.empty()) continue;
    size_t tab = rec.find('\t');
    if (tab == std::string::npos) continue;
    std::vector<std::string> f;
    for (const auto& s : strings::Split(rec.substr(0, tab), ' ')) {
      if (!s.empty()) f.push_back(s);
    }
    // With -r directories are not listed themselves. A submodule is listed with type "commit" and
    // has no contents in this repository, so it is left out and yields no file.
    if (f.size() < 3 || f[1] != "blob") continue;
    const std::string git_path = rec.substr(tab + 1);
    // Paths are joined to the mount as plain text below, so a ".." segment would name something
    // outside it, and an empty or "." segment would give one file a second spelling.
    for (const auto& seg : strings::Split(git_path, '/')) {
      if (seg.empty() || seg == "." || seg == ".." || seg == ".vn") {
        return StatusFail(Code::kFailedPrecondition,
                          fmt::format("refusing git path \"{}\"", git_path));
      }
    }
    // Messages and authors are repaired when they are not UTF-8, but a path is refused: a repaired
    // path would name a different file and could collide with another one.
    if (!encoding::ValidUTF8(git_path)) {
      return StatusFail(Code::kFailedPrecondition,
                        "refusing a git path that is not UTF-8");
    }
    // git prints the mode in octal, hence base 8: "100644" becomes 0100644, which can then be
    // masked for the file type.
    files.push_back({mount + "/" + git_path,
                     static_cast<uint32_t>(std::stoul(f[0], nullptr, 8)),
                     f[2]});
  }
  return files;
}

// The contents of the objects, by id.
Result<std::map<std::string, std::string>> ReadBlobs(
    const Context& ctx, const std::string& repo,
    const std::vector<std::string>& ids) {
  std::map<std::string, std::string> out;
  if (ids.empty()) return out;
  std::string input;
  for (const auto& id : ids) input += id + "\n";
  // Reading all objects through one process avoids starting git once per file. A repeated id is
  // answered again and just overwrites its map entry with the same bytes.
  VN_TRY(data, RunGit(ctx, repo, {"cat-file", "--batch"}, input));
  std::string_view s = data;
  while (!s.empty()) {
    size_t nl = s.find('\n');
    if (nl == std::string_view::npos) break;
    std::vector<std::string> f = strings::Split(s.substr(0, nl), ' ');
    s.remove_prefix(nl + 1);
    // A found object has a header of three fields: id, type and size. An object git can't find
    // gives a shorter line, which fails here instead of leaving a file with empty contents.
    if (f.size() != 3) {
      return StatusFail(Code::kFailedPrecondition, "bad git cat-file output");
    }
    // Contents may hold newlines or NUL, so they are cut by size. For a header ending in "blob 5"
    // followed by "hello" and a newline, 5 bytes are kept and 6 removed, which leaves the next
    // header in front.
    size_t size = std::stoul(f[2]);
    out[f[0]] = std::string(s.substr(0, size));
    s.remove_prefix(std::min(s.size(), size + 1));
  }
  return out;
}

// Removes the clone on every way out of RunServerImport, early errors included. The error_code
// overload keeps a failed removal from throwing out of the destructor.
struct TempDir {
  std::string path;
  ~TempDir() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
};

}  // namespace

// The lock is taken only for short steps; git and send run outside it, so a slow clone or a slow
// reader doesn't block other requests. Each commit is recorded as soon as it is made, so after a
// failure a request with resume set carries on from there.
Result<pb::ImportGitRepositoryResponse> RunServerImport(
    State& state, GitImports& g, rpc::ServerContext& ctx,
    const pb::ImportGitRepositoryRequest& req, const ProgressSend& send) {
  const Context& cc = ctx.context();
  const std::string mode = req.mode();
  if (mode != "shallow" && mode != "deep" && mode != "snapshot") {
    return StatusFail(Code::kInvalidArgument,
                      fmt::format("import mode \"{}\" is not shallow, deep or "
                                  "snapshot",
                                  mode));
  }
  if (req.source().empty()) {
    return StatusFail(Code::kInvalidArgument, "import source is required");
  }
  std::string import_id;
  VN_TRY(mount, state.With([&](Model& m) -> Result<std::string> {
    VN_TRY(canonical, CheckImportRequest(m, ctx, req.authoring_slice(),
                                         req.mount_path(), req.target_ref()));
    // The key uses the canonical mount and kMainRef, so different spellings of one mount find the
    // same record. Only the id is carried out of the lock; later steps look the record up again.
    GitImportRec& rec = ImportFor(m, g, req.source(), canonical,
                                  req.authoring_slice(), kMainRef);
    // Without resume the import forgets its earlier commits and makes them all again. The commits
    // themselves stay in the model.
    if (!req.resume()) {
      rec.completed.clear();
      rec.by_git_id.clear();
    }
    import_id = rec.id;
    return canonical;
  }));
  GitImportFaults faults;
  {
    // The copy is taken before the counters go down, so with drops at 1 this run still sees 1 and
    // drops, while the next one sees 0. A run uses up a count even if it ends before the fault can
    // strike.
    std::lock_guard lock(g.mu);
    faults = g.faults;
    if (g.faults.drops > 0) --g.faults.drops;
    if (g.faults.silences > 0) --g.faults.silences;
  }
  auto phase = [&](std::string p) {
    pb::ImportGitRepositoryProgress m;
    m.set_phase(std::move(p));
    return m;
  };
  VN_CHECK_OK(send(phase("cloning")));
  TempDir tmp;
  tmp.path = (std::filesystem::temp_directory_path() / "vn-fake-import-XXXXXX")
                 .string();
  // mkdtemp replaces the six X characters in place, so tmp.path then holds the real folder name
  // that the destructor removes.
  if (::mkdtemp(tmp.path.data()) == nullptr) {
    return StatusFail(Code::kInternal, "cannot make a temporary folder");
  }
  const std::string repo = tmp.path + "/repo.git";
  std::vector<std::string> clone = {"clone", "--bare", "--quiet"};
  if (mode != "deep") clone.insert(clone.end(), {"--depth", "1"});
  // The "--" makes git read a source that begins with a dash as a repository and not as an option.
  clone.insert(clone.end(), {"--", req.source(), repo});
  VN_CHECK_OK(RunGit(cc, "", clone));
  VN_CHECK_OK(send(phase("listing_commits")));
  std::vector<std::string> commits;
  if (mode == "deep") {
    std::vector<std::string> args = {"rev-list", "--topo-order", "--reverse"};
    // Commits must come oldest first, so that parents are placed before their children. With a
    // limit, git picks the newest ones and the list is turned round afterwards: for history A, B,
    // C, D and a limit of 2 it prints D, C, and the import makes C, then D.
    if (req.max_commits() > 0) {
      args = {"rev-list", "--topo-order",
              fmt::format("--max-count={}", req.max_commits()), "HEAD"};
    } else {
      args.push_back("HEAD");
    }
    VN_TRY(out, RunGit(cc, repo, args));
    for (auto& l : strings::Split(out, '\n')) {
      if (!strings::Trim(l).empty()) commits.push_back(strings::Trim(l));
    }
    if (req.max_commits() > 0) std::reverse(commits.begin(), commits.end());
  } else {
    VN_TRY(out, RunGit(cc, repo, {"rev-parse", "HEAD"}));
    commits.push_back(strings::Trim(out));
  }
  const int64_t total = static_cast<int64_t>(commits.size());
  pb::ImportGitRepositoryProgress listed = phase("listed_commits");
  listed.set_total(total);
  VN_CHECK_OK(send(listed));

  pb::ImportGitRepositoryResponse result;
  result.set_source(req.source());
  result.set_mount_path(mount);
  result.set_mode(mode);
  result.set_target_ref(std::string(kMainRef));
  int published = 0;
  bool silenced = false;
  for (int64_t i = 0; i < total; ++i) {
    const std::string& id = commits[static_cast<size_t>(i)];
    auto step = [&](std::string p) {
      pb::ImportGitRepositoryProgress m = phase(std::move(p));
      m.set_current(i + 1);
      m.set_total(total);
      m.set_git_commit_id(id);
      return m;
    };
    // The entry is copied out under the lock, since the record may change once it is released. A
    // skipped commit still goes into the result, so a resumed import answers with the full list.
    std::optional<pb::ImportedGitCommit> done = state.With([&](Model&) {
      GitImportRec& rec = g.by_id[import_id];
      auto it = rec.by_git_id.find(id);
      return it == rec.by_git_id.end()
                 ? std::nullopt
                 : std::optional(rec.completed[it->second]);
    });
    if (done) {
      pb::ImportGitRepositoryProgress m = step("skipped");
      m.set_native_commit_id(done->native_commit_id());
      VN_CHECK_OK(send(m));
      *result.add_commits() = *done;
      result.set_final_commit_id(done->native_commit_id());
      continue;
    }
    VN_CHECK_OK(send(step("working")));
    // The flag limits the silence to the first commit worked on in this run. The wait goes through
    // the context, and the check after it ends the import if the caller has gone by then.
    if (faults.silence_ms > 0 && faults.silences > 0 && !silenced) {
      silenced = true;
      cc.WaitFor(std::chrono::milliseconds(faults.silence_ms));
      VN_CHECK_OK(cc.Err());
    }
    VN_TRY(subject, RunGit(cc, repo, {"log", "-1", "--format=%s", id}));
    VN_TRY(message, RunGit(cc, repo, {"log", "-1", "--format=%B", id}));
    VN_TRY(author, RunGit(cc, repo, {"log", "-1", "--format=%an <%ae>", id}));
    pb::ImportGitRepositoryProgress reading = step("reading_commit");
    reading.set_message(encoding::ToValidUTF8(strings::Trim(subject)));
    VN_CHECK_OK(send(reading));
    VN_TRY(files, ReadTree(cc, repo, id, mount));
    std::vector<std::string> ids;
    for (const auto& f : files) ids.push_back(f.id);
    VN_TRY(blobs, ReadBlobs(cc, repo, ids));
    pb::ImportGitRepositoryProgress uploading = step("uploading_blobs");
    uploading.set_changed_path_count(static_cast<int32_t>(files.size()));
    VN_CHECK_OK(send(uploading));
    VN_CHECK_OK(send(step("submitting")));
    // Comparing with head, committing and recording happen under one lock, so no other writer can
    // change the mount in between, and no commit exists without its entry in the record.
    VN_TRY(native, state.With([&](Model& m) -> Result<std::string> {
      std::vector<FileChange> changes;
      std::set<std::string> fresh;
      // Since each commit replaces the whole tree below the mount, files at head that it lacks are
      // deleted. If head has a.txt and b.txt there and the commit has only b.txt, a.txt gets a
      // delete and b.txt is put again.
      for (const auto& f : files) fresh.insert(f.path);
      const std::string head = m.HeadCommitId();
      if (!head.empty()) {
        WalkFiles(
            m, m.FindCommit(head)->root_tree_id(), mount,
            [&](const std::string& p, const TreeItem&) {
              if (!fresh.contains(p)) {
                changes.push_back({.path = p, .op = FileChange::Op::kDelete});
              }
            });
      }
      for (const auto& f : files) {
        FileChange ch{.path = f.path};
        // The type bits tell a symlink (0120000) from a regular file. A symlink's blob holds the
        // link target as text, so it is passed as content and not stored through PutBlob.
        if ((f.mode & 0170000) == 0120000) {
          ch.op = FileChange::Op::kSymlink;
          ch.content = blobs[f.id];
        } else {
          const Blob& b = m.PutBlob(blobs[f.id]);
          ch.op = FileChange::Op::kPut;
          ch.item.kind = pb::ENTRY_KIND_FILE;
          ch.item.mode = f.mode;
          ch.item.blob_id = b.id;
          ch.item.content_hash = b.content_hash;
          ch.item.size = b.size();
        }
        changes.push_back(std::move(ch));
      }
      VN_TRY(cid,
             m.Commit(changes, encoding::ToValidUTF8(strings::Trim(author)),
                      encoding::ToValidUTF8(strings::Trim(message))));
      GitImportRec& rec = g.by_id[import_id];
      pb::ImportedGitCommit c;
      c.set_git_commit_id(id);
      c.set_native_commit_id(cid);
      c.set_message(encoding::ToValidUTF8(strings::Trim(subject)));
      // The index is taken before the push, so it is the position the new entry is about to get: 0
      // for the first commit.
      rec.by_git_id[id] = rec.completed.size();
      rec.completed.push_back(c);
      rec.final_commit_id = cid;
      *result.add_commits() = c;
      result.set_final_commit_id(cid);
      return cid;
    }));
    pb::ImportGitRepositoryProgress pub = step("published");
    pub.set_native_commit_id(native);
    pub.set_changed_path_count(static_cast<int32_t>(files.size()));
    VN_CHECK_OK(send(pub));
    ++published;
    // Only commits made in this run count, not skipped ones. With drop_after_published at 2, the
    // run ends after the second "published" message, with both commits kept for a resumed request.
    if (faults.drops > 0 && published >= faults.drop_after_published) {
      return StatusFail(Code::kUnavailable, "transport is closing");
    }
  }
  return result;
}

Result<pb::ImportGitRepositoryResponse> RepositoryService::ImportGitRepository(
    rpc::ServerContext& ctx, const pb::ImportGitRepositoryRequest& req) {
  // Progress is discarded, but the faults still apply, so this call can also go silent or end with
  // Unavailable.
  return RunServerImport(
      state_, *imports_, ctx, req,
      [](const pb::ImportGitRepositoryProgress&) { return Status(); });
}

Status RepositoryService::ImportGitRepositoryStream(
    rpc::ServerContext& ctx, const pb::ImportGitRepositoryRequest& req,
    pb::RepositoryService_ImportGitRepositoryStreamServer& stream) {
  VN_TRY(result, RunServerImport(state_, *imports_, ctx, req,
                                 [&](const pb::ImportGitRepositoryProgress& p) {
                                   return stream.Send(p);
                                 }));
  // The response travels inside the last message. A failed import returns before this point, so a
  // client that never sees "done" knows the import did not finish.
  pb::ImportGitRepositoryProgress done;
  done.set_phase("done");
  *done.mutable_result() = std::move(result);
  return stream.Send(done);
}

}  // namespace vn::fakeserver
