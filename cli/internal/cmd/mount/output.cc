// What a mount reports: three or four lines of text, or one JSON object.
#include <fmt/format.h>

#include "cli/internal/cmd/mount/internal.h"
#include "core/strings/strings.h"

namespace vn::cmd::mount {

// Optional values are left out when empty or false, not written as null, so a reader must test for
// the key. `status` may be null.
encoding::Json BuildMountJSONPayload(
    clibase::App& app, const std::optional<InitChangesetTarget>& target,
    const mountd::ControlReply* status, bool already, const Deps& deps,
    const mountd::Record& rec) {
  std::vector<std::pair<std::string, encoding::Json>> kv;
  const std::string ref = RefLabel(rec);
  kv.emplace_back("kind", "lazy");
  kv.emplace_back("root", rec.mount_path);
  kv.emplace_back("id", rec.id);
  // One label is written under both `ref` and `workspace`, just as the base commit appears under
  // two keys below.
  kv.emplace_back("ref", ref);
  kv.emplace_back("workspace", ref);
  kv.emplace_back("slice_ref", rec.account + "/" + rec.slice);
  kv.emplace_back("mount_path", rec.mount_path);
  kv.emplace_back("base_commit", rec.base_commit);
  kv.emplace_back("base_commit_id", rec.base_commit);
  kv.emplace_back("files", rec.files);
  // The backend the daemon reports comes first, then the one in the record, then "auto". A record
  // holding only spaces counts as unset.
  std::string backend = "auto";
  if (status != nullptr && !status->backend.empty()) {
    backend = status->backend;
  } else if (!strings::Trim(rec.backend).empty()) {
    backend = rec.backend;
  }
  kv.emplace_back("backend", backend);
  if (!rec.slice_id.empty()) kv.emplace_back("slice_id", rec.slice_id);
  if (!rec.included_paths.empty()) {
    kv.emplace_back("included_paths", rec.included_paths);
  }
  if (auto under = WorkspaceFilesLocation(rec.included_paths); !under.empty()) {
    kv.emplace_back("files_under", under);
  }
  if (rec.read_only) kv.emplace_back("read_only", true);
  if (rec.lazy_tree) kv.emplace_back("lazy_tree", true);
  if (already) kv.emplace_back("already_mounted", true);
  if (auto r = RedirectPaths(rec.redirects); !r.empty()) {
    kv.emplace_back("redirects", r);
  }
  auto add = [&](const char* key, const std::string& v) {
    if (!v.empty()) kv.emplace_back(key, v);
  };
  // The changeset just applied takes precedence over the state file, which is read only when no
  // target was given. The handle is written only in this branch.
  if (target) {
    kv.emplace_back("changeset_id", target->changeset.id());
    add("changeset_handle", ChangesetHandle(target->changeset.id()));
    add("patchset_id", target->changeset.current_patchset_id());
    add("stack_id", target->changeset.stack_id());
  } else {
    State st;
    // A state file that cannot be read is no error; the three ids are simply missing from the
    // object.
    if (workspace::ReadJSONFile(VnDir(app, deps, rec.id) + "/state.json",
                                &st)) {
      add("changeset_id", st.current_changeset_id);
      add("patchset_id", st.current_patchset_id);
      add("stack_id", st.active_stack_id);
    }
  }
  // The hook is optional, and calling an empty std::function would throw, hence the test.
  if (deps.DiscoverAgentMetadata) {
    AgentMetadata meta = deps.DiscoverAgentMetadata(
        rec.mount_path, VnDir(app, deps, rec.id), rec.included_paths);
    if (!meta.agent_guides.empty()) {
      kv.emplace_back("agent_guides", meta.agent_guides);
    }
    if (!meta.ancestor_agent_guides.empty()) {
      // Built by hand because each guide is a pair of paths and becomes an object of its own,
      // unlike the plain lists around it.
      encoding::Json list = encoding::Json::array();
      for (const auto& g : meta.ancestor_agent_guides) {
        list.push_back(KeyMap(
            {{"local_path", g.local_path}, {"source_path", g.source_path}}));
      }
      kv.emplace_back("ancestor_agent_guides", std::move(list));
    }
    if (!meta.agent_configs.empty()) {
      kv.emplace_back("agent_configs", meta.agent_configs);
    }
  }
  return KeyMap(std::move(kv));
}

Status WriteMountOutput(clibase::App& app,
                        const std::optional<InitChangesetTarget>& target,
                        const mountd::ControlReply* status, bool already,
                        const Deps& deps, const clibase::Options& opts,
                        const mountd::Record& rec) {
  // Tested before `quiet`, so a run with both options still writes its JSON object.
  if (opts.JSONOutput()) {
    return app.WriteJSONOutput(
        opts, BuildMountJSONPayload(app, target, status, already, deps, rec));
  }
  if (opts.quiet) return Ok();
  std::ostream& w = app.Stdout();
  // For account acme, slice web and 2 files this starts "mounted acme:web at", then gives the
  // mount path and "(2 files, ...". The JSON joins the same two names with a slash.
  w << fmt::format("{} {}:{} at {} ({} files, fetched on first read; {})\n",
                   already ? "already mounted" : "mounted", rec.account,
                   rec.slice, rec.mount_path, rec.files,
                   rec.read_only ? "read-only"
                                 : "edits stay on this machine until vn create");
  // The text names a changeset only when one was passed in; unlike the JSON, it does not look in
  // the state file.
  if (target) {
    // Prints the short handle, so cs_0123456789abcdef shows as 0123456789.
    w << "active changeset: " << ChangesetHandle(target->changeset.id())
      << "\n";
    if (!target->changeset.stack_id().empty()) {
      w << "dependencies: " << target->changeset.stack_id() << "\n";
    }
  }
  w << fmt::format("workspace {}; vn unmount {} to stop\n", rec.id,
                   rec.mount_path);
  return Ok();
}

}  // namespace vn::cmd::mount
