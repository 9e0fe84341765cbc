// `vn workspace info`: what the workspace holding a directory is, from local
// files alone, and the agent guides and configurations its agents read.
#include <fmt/format.h>

#include <algorithm>
#include <functional>

#include "cli/clibase/error.h"
#include "cli/internal/cmd/workspace/internal.h"
#include "core/encoding/utf8.h"
#include "core/paths/paths.h"
#include "platform/fs.h"

namespace vn::cmd::workspacecmd {

namespace meta = ::vn::workspace;

// Maps each reported field to its JSON key. The five Always entries are the ones both kinds of
// workspace fill in. InfoFromCheckout leaves the mount fields and redirects unset, so those are
// registered with OmitEmpty.
const clibase::FieldTable<InfoOutput>& InfoOutput::JSONFields() {
  using R = InfoOutput;
  using F = clibase::FieldTable<R>;
  // A function-local static is built once, on the first call, so the returned reference stays
  // valid for the rest of the run.
  static const F table{
      F::Always("kind", &R::Kind),
      F::Always("root", &R::Root),
      F::Always("workspace", &R::Workspace),
      F::Always("slice_ref", &R::SliceRef),
      F::OmitEmpty("slice_id", &R::SliceID),
      F::Always("base_commit_id", &R::BaseCommitID),
      F::OmitEmpty("included_paths", &R::IncludedPaths),
      F::OmitEmpty("files_under", &R::FilesUnder),
      F::OmitEmpty("mount_id", &R::MountID),
      F::OmitEmpty("mounted", &R::Mounted),
      F::OmitEmpty("backend", &R::Backend),
      F::OmitEmpty("read_only", &R::ReadOnly),
      F::OmitEmpty("lazy_tree", &R::LazyTree),
      F::OmitEmpty("changeset_id", &R::ChangesetID),
      F::OmitEmpty("patchset_id", &R::PatchsetID),
      F::OmitEmpty("stack_id", &R::StackID),
      F::OmitEmpty("agent_guides", &R::AgentGuides),
      F::Custom("ancestor_agent_guides",
                [](const R& r) -> std::optional<encoding::Json> {
                  // The guides are structs that need worktree::ToJson, hence the custom entry. An
                  // empty list gives nullopt rather than an empty array.
                  if (r.AncestorAgentGuides.empty()) return std::nullopt;
                  encoding::Json list = encoding::Json::array();
                  for (const auto& g : r.AncestorAgentGuides)
                    list.push_back(worktree::ToJson(g));
                  return list;
                }),
      F::OmitEmpty("agent_configs", &R::AgentConfigs),
      F::OmitEmpty("redirects", &R::Redirects)};
  return table;
}

namespace {

// The first candidate that is not blank, as stored.
std::string FirstNonBlank(std::initializer_list<const std::string*> values) {
  for (const std::string* v : values) {
    if (!encoding::TrimSpace(*v).empty()) return *v;
  }
  // When all candidates are blank the result is empty, and RunInfo then leaves out its base_commit
  // line.
  return "";
}

// state.json of a metadata folder; missing: an empty state.
Result<State> ReadStateIn(const std::string& vn_dir) {
  State st;
  Status s = meta::ReadJSONFile(platform::Join(vn_dir, "state.json"), &st);
  if (!s) {
    // Only a missing file counts as an empty state. Any other read failure is passed on, so a
    // damaged state.json is not mistaken for a new one.
    if (platform::IsNotExist(s.error())) return State{};
    return std::unexpected(s.error());
  }
  return st;
}

// The relative paths, in discovery order and each once, of the names found
// in the included folders and then at the root.
std::vector<std::string> DiscoverAt(const std::string& root,
                                    const std::vector<std::string>& included,
                                    std::initializer_list<std::string_view> names) {
  // Included paths {"/services/api"} give the folders {"services/api", ""}, so AGENTS.md is looked
  // for as services/api/AGENTS.md and then as AGENTS.md.
  std::vector<std::string> folders;
  for (const std::string& p : included) {
    std::string_view f = encoding::TrimSpace(p);
    if (!f.empty() && f.front() == '/') f.remove_prefix(1);
    // An included path of "/" becomes empty and is dropped here, because the root is added below
    // in any case.
    if (!f.empty()) folders.emplace_back(f);
  }
  folders.emplace_back();
  std::vector<std::string> out;
  for (const std::string& folder : folders) {
    for (std::string_view name : names) {
      std::string rel =
          folder.empty() ? std::string(name) : folder + "/" + std::string(name);
      // Repeated included paths produce the same relative name again. The first occurrence keeps
      // its place.
      if (std::find(out.begin(), out.end(), rel) != out.end()) continue;
      // A name that cannot be examined, or that is a folder, is skipped without an error, so
      // discovery cannot fail the command.
      auto info = platform::Stat(platform::Join(root, rel));
      if (info && !info->IsDir()) out.push_back(std::move(rel));
    }
  }
  return out;
}

// Fills the report from the two records already read and from files on disk. The mount fields stay
// unset, which is how RunInfo knows to print no mount line.
InfoOutput InfoFromCheckout(const std::string& root, const Config& cfg,
                            const State& st) {
  InfoOutput o;
  o.Kind = "checkout";
  o.Root = root;
  o.Workspace = cfg.account + ":" + cfg.slice;
  o.SliceRef = cfg.account + "/" + cfg.slice;
  o.SliceID = cfg.slice_id;
  // The state's commit wins over the config's: with a blank state and a config of "c1" the result
  // is "c1". RunHydrate picks its base in the same order.
  o.BaseCommitID = FirstNonBlank({&st.base_commit_id, &cfg.base_commit_id});
  o.IncludedPaths = cfg.included_paths;
  o.FilesUnder = FilesLocation(cfg.included_paths);
  o.ChangesetID = st.current_changeset_id;
  o.PatchsetID = st.current_patchset_id;
  o.StackID = st.active_stack_id;
  o.AgentGuides = DiscoverWorkspaceAgentGuidesAt(root, cfg.included_paths);
  o.AncestorAgentGuides =
      ListLocalAncestorAgentGuides(platform::Join(root, ".vn"));
  o.AgentConfigs = DiscoverWorkspaceAgentConfigsAt(root, cfg.included_paths);
  return o;
}

}  // namespace

// A single location exists only when exactly one path is included. "/services/api/" gives
// "./services/api", while no path, two paths or "/" give an empty string, which RunInfo and
// WriteInitText take as nothing to print.
std::string FilesLocation(const std::vector<std::string>& included) {
  if (included.size() != 1) return "";
  std::string_view p = included[0];
  while (!p.empty() && p.front() == '/') p.remove_prefix(1);
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  if (p.empty()) return "";
  return "./" + std::string(p);
}

// Sorting makes the output independent of the order in the mount record. Redirects without a path
// are dropped.
std::vector<std::string> MountRedirectPaths(
    const std::vector<mountd::Redirect>& redirects) {
  std::vector<std::string> out;
  for (const mountd::Redirect& r : redirects) {
    if (!r.path.empty()) out.push_back(r.path);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> DiscoverWorkspaceAgentGuidesAt(
    const std::string& root, const std::vector<std::string>& included) {
  return DiscoverAt(root, included, {"AGENTS.md", "CLAUDE.md", "GEMINI.md"});
}

std::vector<std::string> DiscoverWorkspaceAgentConfigsAt(
    const std::string& root, const std::vector<std::string>& included) {
  return DiscoverAt(root, included, {".vornwell/agent.yaml"});
}

// vn_dir is a separate argument because the metadata folder need not be root's own .vn: for a lazy
// workspace it is looked up by mount id.
AgentFiles AgentFilesAt(const std::string& root, const std::string& vn_dir,
                        const std::vector<std::string>& included) {
  return AgentFiles{DiscoverWorkspaceAgentGuidesAt(root, included),
                    ListLocalAncestorAgentGuides(vn_dir),
                    DiscoverWorkspaceAgentConfigsAt(root, included)};
}

std::vector<worktree::AncestorAgentGuide> ListLocalAncestorAgentGuides(
    const std::string& vn_dir) {
  std::vector<worktree::AncestorAgentGuide> out;
  // InspectLazyLocal passes an empty vn_dir when no MountVnDir hook is set. Without this check the
  // path built below would belong to no particular workspace.
  if (encoding::TrimSpace(vn_dir).empty()) return out;
  const std::string base = platform::Join(vn_dir, "ancestor-guides");
  auto top = platform::Stat(base);
  if (!top || !top->IsDir()) return out;
  // The lambda calls itself by name, which needs a std::function captured by reference. A folder
  // that cannot be read ends only its own branch of the walk.
  std::function<void(const std::string&, const std::string&)> walk =
      [&](const std::string& abs, const std::string& rel) {
        auto names = platform::ReadDirNames(abs);
        if (!names) return;
        for (const std::string& n : *names) {
          const std::string child = platform::Join(abs, n);
          const std::string child_rel = rel.empty() ? n : rel + "/" + n;
          // Lstat describes a link itself, so a link to a folder is listed as an entry and not
          // entered. This keeps the walk from circling through links.
          auto info = platform::Lstat(child);
          if (!info) continue;
          if (info->IsDir()) {
            walk(child, child_rel);
            continue;
          }
          // For services/AGENTS.md the pair is .vn/ancestor-guides/services/AGENTS.md, where the
          // copy is kept, and /services/AGENTS.md, where it came from.
          out.push_back({".vn/ancestor-guides/" + child_rel, "/" + child_rel});
        }
      };
  walk(base, "");
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return a.local_path < b.local_path;
  });
  return out;
}

// Picks the deepest mount that holds dir. With mounts at /w and /w/a, /w/a/b belongs to /w/a and
// /w/ab to /w. Without the hook, or when the records cannot be read, the answer is none and
// InspectLocal goes on to look for a checkout.
std::optional<mountd::Record> LazyWorkspaceContaining(const std::string& dir,
                                                      const Deps& deps) {
  if (!deps.MountRecords) return std::nullopt;
  auto records = deps.MountRecords();
  if (!records) return std::nullopt;
  const std::string clean = paths::Clean(dir);
  const mountd::Record* best = nullptr;
  for (const mountd::Record& r : *records) {
    if (r.mount_path.empty()) continue;
    const std::string mp = paths::Clean(r.mount_path);
    if (mp.empty()) continue;
    // A prefix match alone would put /w/ab inside /w/a, so the character after the prefix must be
    // a slash. A mount path that itself ends in a slash, such as "/", has already consumed it.
    const bool inside = clean == mp || (clean.size() > mp.size() &&
                                        clean.starts_with(mp) &&
                                        (mp.back() == '/' ||
                                         clean[mp.size()] == '/'));
    if (!inside) continue;
    if (best == nullptr || mp.size() > paths::Clean(best->mount_path).size()) {
      // The pointer refers into records, which lives until the return. The caller gets a copy.
      best = &r;
    }
  }
  if (best == nullptr) return std::nullopt;
  return *best;
}

// Builds the report from the mount record, and adds what the daemon and the metadata folder can
// tell. Neither can fail it: what is unavailable falls back to the record or stays empty.
InfoOutput InspectLazyLocal(const Deps& deps, const mountd::Record& rec) {
  InfoOutput o;
  const bool live = IsMountedOf(deps, rec.mount_path);
  std::string backend =
      encoding::TrimSpace(rec.backend).empty() ? "auto" : rec.backend;
  // Only a live mount is asked. The daemon's backend replaces the recorded one, and a failed call
  // or an empty reply keeps the recorded one, or "auto" if that is blank.
  if (live && deps.CallMountDaemon) {
    mountd::ControlRequest req;
    req.op = "status";
    if (auto reply = deps.CallMountDaemon(rec.id, req);
        reply && !reply->backend.empty()) {
      backend = reply->backend;
    }
  }
  State st;
  std::string vn_dir;
  if (deps.MountVnDir) {
    vn_dir = deps.MountVnDir(rec.id);
    // An unreadable state leaves st empty here, whereas InspectLocal returns that error for a
    // checkout.
    if (auto s = ReadStateIn(vn_dir)) st = std::move(*s);
  }
  o.Kind = "lazy";
  o.Root = rec.mount_path;
  o.Workspace = rec.account + ":" + rec.slice;
  o.SliceRef = rec.account + "/" + rec.slice;
  o.SliceID = rec.slice_id;
  // The mount record comes before the state, the reverse of the order used for a checkout.
  o.BaseCommitID = FirstNonBlank({&rec.base_commit, &st.base_commit_id});
  o.IncludedPaths = rec.included_paths;
  o.FilesUnder = FilesLocation(rec.included_paths);
  o.MountID = rec.id;
  o.Mounted = live;
  o.Backend = backend;
  o.ReadOnly = rec.read_only;
  o.LazyTree = rec.lazy_tree;
  o.ChangesetID = st.current_changeset_id;
  o.PatchsetID = st.current_patchset_id;
  o.StackID = st.active_stack_id;
  // Guides and configs are looked up through the mount path, so they are searched for only while
  // it is mounted. The ancestor guides come from the metadata folder and are listed either way.
  if (live) {
    o.AgentGuides =
        DiscoverWorkspaceAgentGuidesAt(rec.mount_path, rec.included_paths);
    o.AgentConfigs =
        DiscoverWorkspaceAgentConfigsAt(rec.mount_path, rec.included_paths);
  }
  o.AncestorAgentGuides = ListLocalAncestorAgentGuides(vn_dir);
  o.Redirects = MountRedirectPaths(rec.redirects);
  return o;
}

Result<InfoOutput> InspectLocal(clibase::App&, const std::string& dir,
                                const Deps& deps) {
  // Mounts are tried first, so a directory inside one is reported as lazy without a search for a
  // checkout root.
  if (auto rec = LazyWorkspaceContaining(dir, deps)) {
    return InspectLazyLocal(deps, *rec);
  }
  VN_TRY(root, WorkspaceRootFrom(dir));
  Config cfg;
  State st;
  if (deps.WithDir) {
    BoundRun bound = deps.WithDir(root);
    VN_TRY(c, bound.first->ReadWorkspaceConfig());
    cfg = std::move(c);
  } else {
    Status s = meta::ReadJSONFile(
        platform::Join(platform::Join(root, ".vn"), "slice.json"), &cfg);
    if (!s) {
      // Only a missing slice.json means that this is no workspace. Other failures keep their own
      // error.
      if (platform::IsNotExist(s.error())) {
        return Fail(clibase::UserError("not_in_workspace",
                                       "not in a vornwell workspace",
                                       "Run vn init <slice|account:slice>."));
      }
      return std::unexpected(s.error());
    }
  }
  VN_TRY(state, ReadStateIn(platform::Join(root, ".vn")));
  st = std::move(state);
  return InfoFromCheckout(root, cfg, st);
}

Status RunInfo(clibase::App& app, const Context&, std::string_view dir_arg,
               const Deps& deps, const clibase::Options& opts) {
  std::string dir(encoding::TrimSpace(dir_arg));
  if (dir.empty()) {
    dir = app.Cwd();
  } else if (dir.front() != '/') {
    // Relative arguments are resolved against the app's working directory before Absolute sees
    // them.
    dir = platform::Join(app.Cwd(), dir);
  }
  VN_TRY(abs, platform::Absolute(dir));
  VN_TRY(out, InspectLocal(app, paths::Clean(abs), deps));
  // JSON is tested before quiet, so --quiet does not silence a JSON report.
  if (opts.JSONOutput()) return clibase::WriteJSONOutput(app, opts, out);
  if (opts.quiet) return Ok();
  std::ostream& w = app.Stdout();
  w << fmt::format("workspace: {} ({})\n", out.Workspace, out.Kind);
  w << fmt::format("root: {}\n", out.Root);
  if (!out.FilesUnder.empty()) {
    w << fmt::format("files_under: {}\n", out.FilesUnder);
  }
  if (!out.BaseCommitID.empty()) {
    w << fmt::format("base_commit: {}\n", out.BaseCommitID);
  }
  if (!out.MountID.empty()) {
    // Mounted is optional, and an unset value reads as not mounted.
    const char* state = out.Mounted.value_or(false) ? "mounted" : "not mounted";
    if (!out.Backend.empty()) {
      w << fmt::format("mount: {} ({}, backend {})\n", out.MountID, state,
                       out.Backend);
    } else {
      w << fmt::format("mount: {} ({})\n", out.MountID, state);
    }
  }
  if (!out.ChangesetID.empty()) {
    w << fmt::format("changeset: {}\n", out.ChangesetID);
  }
  if (!out.StackID.empty()) w << fmt::format("stack: {}\n", out.StackID);
  if (!out.Redirects.empty()) {
    std::string joined;
    for (const std::string& r : out.Redirects) {
      joined += (joined.empty() ? "" : ", ") + r;
    }
    w << fmt::format("redirects: {}\n", joined);
  }
  return Ok();
}

}  // namespace vn::cmd::workspacecmd
