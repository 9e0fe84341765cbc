// The batched git import of a client that reads git itself: begin (or find)
// an import, apply batches of commits whose edits name uploaded contents, and
// complete it. Every commit lands on refs/global/main in the name of the
// authoring slice; a commit the import already made is answered, never made
// again.
#include "testing/fakeserver/git_import.h"

#include <fmt/format.h>

#include "testing/fakeserver/changes.h"
#include "testing/fakeserver/digest.h"
#include "testing/fakeserver/services.h"

namespace vn::fakeserver {

using rpc::Code;

std::shared_ptr<GitImports> NewGitImports() {
  return std::make_shared<GitImports>();
}

namespace {

// Compares whole segments, so ".vn" is refused anywhere in a path while a folder named ".vornwell"
// passes. Both mount paths and edit paths go through this.
bool HasReservedSegment(std::string_view path) {
  for (const auto& seg : SplitPath(path)) {
    if (seg == ".vn" || seg == ".." || seg == ".") return true;
  }
  return false;
}

std::string CommitAuthor(const pb::ImportGitCommitInput& c) {
  if (c.author_email().empty()) return c.author_name();
  return fmt::format("{} <{}>", c.author_name(), c.author_email());
}

// The landed commit carries the full message when there is one. The record returned to the client
// keeps the short message instead.
std::string CommitMessage(const pb::ImportGitCommitInput& c) {
  return c.full_message().empty() ? c.message() : c.full_message();
}

// An import id is good only for the slice and mount it was begun with. The mount must be in the
// form CheckImportRequest returns, because that is what rec.mount_path is compared with. The
// pointer refers to the record inside by_id, so changes made through it persist.
Result<GitImportRec*> FindImport(GitImports& g, std::string_view id,
                                 const pb::SliceRef& slice,
                                 std::string_view mount) {
  auto it = g.by_id.find(std::string(id));
  if (it == g.by_id.end()) {
    return StatusFail(Code::kNotFound, fmt::format("import {} not found", id));
  }
  GitImportRec& rec = it->second;
  if (rec.slice.account() != slice.account() ||
      rec.slice.slice() != slice.slice() || rec.mount_path != mount) {
    return StatusFail(
        Code::kInvalidArgument,
        fmt::format("import {} is for {} in {}/{}", id, rec.mount_path,
                    rec.slice.account(), rec.slice.slice()));
  }
  return &rec;
}

}  // namespace

// Finds the import of this source, mount, slice and ref, or makes it, so that beginning the same
// import twice gives the same id and its completed commits. The parts must be passed in one
// settled form, as any difference in the text gives another import.
GitImportRec& ImportFor(Model& m, GitImports& g, std::string_view source,
                        std::string_view mount, const pb::SliceRef& slice,
                        std::string_view target_ref) {
  // Line breaks between the parts keep neighbouring values from running together into one key.
  const std::string key =
      fmt::format("{}\n{}\n{}/{}\n{}", source, mount, slice.account(),
                  slice.slice(), target_ref);
  auto it = g.id_by_key.find(key);
  if (it != g.id_by_key.end()) return g.by_id[it->second];
  GitImportRec rec;
  rec.id = m.NewId("imp_");
  rec.mount_path = std::string(mount);
  rec.slice = slice;
  g.id_by_key[key] = rec.id;
  // The id is read for the lookup before the assignment moves the record, so using rec on both
  // sides is sound.
  return g.by_id[rec.id] = std::move(rec);
}

// The common gate of begin, batch and complete. It requires a caller with the writer role on the
// slice and returns the mount rebuilt from its segments; callers go on with that form, not with
// the one in the request.
Result<std::string> CheckImportRequest(Model& m, const rpc::ServerContext& ctx,
                                       const pb::SliceRef& slice,
                                       std::string_view mount,
                                       std::string_view target_ref) {
  VN_TRY(who, RequireCaller(m, ctx));
  VN_TRY(s, SliceWithRole(m, who, slice, "writer"));
  // An empty ref is accepted and stands for the main ref.
  if (!target_ref.empty() && target_ref != kMainRef) {
    return StatusFail(
        Code::kInvalidArgument,
        fmt::format("imports land on {}, not {}", kMainRef, target_ref));
  }
  std::string canonical;
  for (const auto& seg : SplitPath(mount)) canonical += "/" + seg;
  // A mount must start with a slash and lie at least one level below the account: /acme is
  // refused, /acme/app is accepted. The emptiness test has to precede front(), which is undefined
  // on an empty view.
  if (SplitPath(mount).size() < 2 || HasReservedSegment(mount) ||
      mount.empty() || mount.front() != '/') {
    return StatusFail(Code::kInvalidArgument,
                      fmt::format("invalid mount path \"{}\"", mount));
  }
  const auto& inc = s->slice.definition().included_paths();
  // The whole mount must lie within a single included path. With /acme/app included, /acme/app/lib
  // passes, while the wider /acme does not.
  if (!std::any_of(inc.begin(), inc.end(), [&](const std::string& p) {
        return PathWithin(p, canonical);
      })) {
    return StatusFail(Code::kPermissionDenied,
                      fmt::format("mount path {} is outside slice {}/{}",
                                  canonical, slice.account(), slice.slice()));
  }
  return canonical;
}

// Calls fn for everything at or below path that is not a directory, symlinks included, in the
// order the trees hold their entries. A path that does not exist gives no calls and no error.
void WalkFiles(
    const Model& m, std::string_view root_tree, std::string_view path,
    const std::function<void(const std::string&, const TreeItem&)>& fn) {
  std::optional<TreeItem> top = m.Lookup(root_tree, path);
  if (!top) return;
  // A path naming a file or symlink is reported itself, under the path given.
  if (top->kind != pb::ENTRY_KIND_DIRECTORY) {
    fn(std::string(path), *top);
    return;
  }
  // Held in a std::function so that the lambda can call itself through the captured reference.
  std::function<void(const std::string&, const std::string&)> walk =
      [&](const std::string& dir, const std::string& tree_id) {
        const Tree* t = m.FindTree(tree_id);
        if (t == nullptr) return;
        for (const auto& [name, item] : *t) {
          // The root needs its own case: joining "/" and a name in the usual way would give
          // "//name".
          const std::string p = dir == "/" ? "/" + name : dir + "/" + name;
          if (item.kind == pb::ENTRY_KIND_DIRECTORY) {
            walk(p, item.tree_id);
          } else {
            fn(p, item);
          }
        }
      };
  walk(std::string(path), top->tree_id);
}

Result<pb::BeginGitImportResponse> RepositoryService::BeginGitImport(
    rpc::ServerContext& ctx, const pb::BeginGitImportRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::BeginGitImportResponse> {
    VN_TRY(mount, CheckImportRequest(m, ctx, req.authoring_slice(),
                                     req.mount_path(), req.target_ref()));
    if (req.mode() != "shallow" && req.mode() != "deep") {
      return StatusFail(
          Code::kInvalidArgument,
          fmt::format("import mode \"{}\" is not shallow or deep", req.mode()));
    }
    // The ref passed is kMainRef and not the request's, so a client that leaves the ref empty and
    // one that names main share an import. The mode is not part of the key, so shallow and deep
    // share one too.
    GitImportRec& rec = ImportFor(m, *imports_, req.source(), mount,
                                  req.authoring_slice(), kMainRef);
    pb::BeginGitImportResponse r;
    r.set_import_id(rec.id);
    r.set_target_ref(std::string(kMainRef));
    r.set_mount_path(mount);
    // Tells a returning client which commits are already made. For a new import this list and the
    // final commit id are empty.
    for (const auto& c : rec.completed) *r.add_completed_commits() = c;
    r.set_final_commit_id(rec.final_commit_id);
    std::string head = m.HeadCommitId();
    // Before the first commit there is no tree to walk, so no mounted files are listed.
    if (!head.empty()) {
      WalkFiles(m, m.FindCommit(head)->root_tree_id(), mount,
                [&](const std::string& p, const TreeItem& item) {
                  pb::TreeEntry* e = r.add_mounted_files();
                  e->set_path(p);
                  e->set_mode(item.mode);
                  // A symlink's hash is taken over its target text, so a client can compare it
                  // like a file's.
                  e->set_content_hash(item.kind == pb::ENTRY_KIND_SYMLINK
                                          ? ContentHash(item.symlink_target)
                                          : item.content_hash);
                });
    }
    return r;
  });
}

Result<pb::ImportGitCommitBatchResponse>
RepositoryService::ImportGitCommitBatch(
    rpc::ServerContext& ctx, const pb::ImportGitCommitBatchRequest& req) {
  bool lose_answer = false;
  {
    // imports_->mu guards the fault settings, which GitImportControl changes under the same lock.
    // It is released before the model is entered. One lost answer is counted off here, before the
    // batch is checked, so a batch that fails uses one up too.
    std::lock_guard lock(imports_->mu);
    if (imports_->faults.lost_batch_answers > 0) {
      --imports_->faults.lost_batch_answers;
      lose_answer = true;
    }
  }
  auto made =
      state_.With([&](Model& m) -> Result<pb::ImportGitCommitBatchResponse> {
        VN_TRY(mount, CheckImportRequest(m, ctx, req.authoring_slice(),
                                         req.mount_path(), req.target_ref()));
        VN_TRY(rec, FindImport(*imports_, req.import_id(),
                               req.authoring_slice(), mount));
        // The whole batch is checked and its trees built before anything lands.
        struct Planned {
          const pb::ImportGitCommitInput* in;
          std::string tree;
          // The paths the commit's edits touch, handed to CommitTree along with the finished tree.
          std::vector<std::string> changed;
        };
        std::vector<Planned> plan;
        std::string head = m.HeadCommitId();
        // Planning starts from the current head's tree, and each planned commit then builds on the
        // tree of the one before it. If A of a batch A, B, C is already made, B builds on the head
        // and C on B's tree.
        std::string tree =
            head.empty() ? "" : m.FindCommit(head)->root_tree_id();
        int last_pos = 0;
        for (const auto& c : req.commits()) {
          // Positions must rise by one within the batch, whatever the first one is: 4, 5, 6
          // passes, and 4, 5, 7 is refused at 7.
          if (last_pos != 0 && c.position() != last_pos + 1) {
            return StatusFail(Code::kInvalidArgument,
                              "batch commits are not consecutive");
          }
          last_pos = c.position();
          // Comes after the position check, so commits already made still count towards the order,
          // but their edits are neither checked nor applied again.
          if (rec->by_git_id.contains(c.git_commit_id())) continue;
          for (const auto& e : c.edits()) {
            // The equality test is separate because an edit must name something below the mount;
            // the mount itself cannot be replaced.
            if (!PathWithin(mount, e.path()) || HasReservedSegment(e.path()) ||
                e.path() == mount) {
              return StatusFail(
                  Code::kInvalidArgument,
                  fmt::format("edit path {} is not below the mount "
                              "path {}",
                              e.path(), mount));
            }
          }
          VN_TRY(next, ApplyEdits(m, tree, c.edits()));
          plan.push_back({&c, next, EditedPaths(c.edits())});
          tree = next;
        }
        pb::ImportGitCommitBatchResponse r;
        size_t planned = 0;
        for (const auto& c : req.commits()) {
          auto it = rec->by_git_id.find(c.git_commit_id());
          // A repeated commit is answered from the record with the native id it got the first
          // time, which lets a client resend a batch whose answer it did not receive.
          if (it != rec->by_git_id.end()) {
            *r.add_commits() = rec->completed[it->second];
            continue;
          }
          const Planned& p = plan[planned++];
          std::string id = m.CommitTree(p.tree, p.changed, CommitAuthor(c),
                                        CommitMessage(c));
          pb::ImportedGitCommit done;
          done.set_git_commit_id(c.git_commit_id());
          done.set_native_commit_id(id);
          done.set_message(c.message());
          // The index is taken before the push, so it is the position the commit is about to have
          // in completed: 0 for the first, 1 for the next. Swapping the two lines would make every
          // lookup point one too far.
          rec->by_git_id[c.git_commit_id()] = rec->completed.size();
          rec->completed.push_back(done);
          rec->final_commit_id = id;
          *r.add_commits() = done;
        }
        // This is the end of the import, not of the batch: resending commits 1 and 2 of an import
        // that has reached 3 answers with the id of 3.
        r.set_final_commit_id(rec->final_commit_id);
        return r;
      });
  // The commits have landed by now and only the answer is withheld, so the client sees a broken
  // connection and has to resend. A batch that failed keeps its own error.
  if (made && lose_answer) {
    return StatusFail(Code::kUnavailable, "transport is closing");
  }
  return made;
}

Result<pb::CompleteGitImportResponse> RepositoryService::CompleteGitImport(
    rpc::ServerContext& ctx, const pb::CompleteGitImportRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::CompleteGitImportResponse> {
    VN_TRY(mount, CheckImportRequest(m, ctx, req.authoring_slice(),
                                     req.mount_path(), req.target_ref()));
    VN_TRY(rec, FindImport(*imports_, req.import_id(), req.authoring_slice(),
                           mount));
    // A client may leave the id empty to skip the comparison. A given id must equal the last
    // commit this import made, so any id is refused while the import has none.
    if (!req.final_commit_id().empty() &&
        req.final_commit_id() != rec->final_commit_id) {
      return StatusFail(
          Code::kFailedPrecondition,
          fmt::format("import {} ends at {}, not {}", rec->id,
                      rec->final_commit_id, req.final_commit_id()));
    }
    // Completing again passes the same checks and gives the same answer.
    rec->complete = true;
    pb::CompleteGitImportResponse r;
    r.set_final_commit_id(rec->final_commit_id);
    return r;
  });
}

// Returns nullopt for an operation it does not know, which differs from an error result for one it
// tried. The body must be a JSON object, since value() throws on other types.
std::optional<Result<nlohmann::json>> GitImportControl(
    State& state, GitImports& g, std::string_view op,
    const nlohmann::json& body) {
  using json = nlohmann::json;
  if (op == "git-import-faults") {
    std::lock_guard lock(g.mu);
    GitImportFaults& f = g.faults;
    // Each setting defaults to its present value, so a request changes only the keys it names;
    // sending 0 for a count clears it.
    f.drop_after_published =
        body.value("drop_after_published", f.drop_after_published);
    f.drops = body.value("drops", f.drops);
    f.silence_ms = body.value("silence_ms", f.silence_ms);
    f.silences = body.value("silences", f.silences);
    f.lost_batch_answers =
        body.value("lost_batch_answers", f.lost_batch_answers);
    return Result<json>(json::object());
  }
  if (op == "tree") {
    return state.With([&](Model& m) -> Result<json> {
      // Without a commit in the body the current head is listed, and without a path the whole
      // tree.
      const std::string commit = body.value("commit", m.HeadCommitId());
      const pb::Commit* c = m.FindCommit(commit);
      if (c == nullptr) return Fail("no commit " + commit);
      json files = json::array();
      WalkFiles(
          m, c->root_tree_id(), body.value("path", "/"),
          [&](const std::string& p, const TreeItem& item) {
            json f = {{"path", p}, {"mode", item.mode}, {"size", item.size}};
            if (item.kind == pb::ENTRY_KIND_SYMLINK) {
              f["kind"] = "symlink";
              f["symlink_target"] = item.symlink_target;
              f["content_hash"] = ContentHash(item.symlink_target);
            } else {
              f["kind"] = "file";
              f["content_hash"] = item.content_hash;
            }
            files.push_back(std::move(f));
          });
      return json{{"commit", commit},
                  {"message", c->message()},
                  {"author", c->author()},
                  {"files", files}};
    });
  }
  return std::nullopt;
}

}  // namespace vn::fakeserver
