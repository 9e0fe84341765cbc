// `vn mount list` (every lazy workspace on this machine, mounted or not) and
// `vn mount status` (one workspace, with the daemon's counters while it is
// mounted).
#include <fmt/format.h>

#include "cli/internal/cachepolicy/cachepolicy.h"
#include "cli/internal/cmd/mount/internal.h"
#include "cli/mountd/redirects.h"
#include "core/strings/strings.h"

namespace vn::cmd::mount {

std::string HumanBytes(int64_t n) { return cachepolicy::HumanBytes(n); }

namespace {

// One workspace in the list, for both the JSON and the text output. A damaged workspace fills only
// id, damaged, problem and remove_command; its other fields keep their defaults, so text output
// must test damaged before it uses ref or mount_path.
struct ListEntry {
  std::string id, ref, slice_ref, mount_path;
  bool mounted = false;
  std::string base_commit, base_commit_id;
  int64_t files = 0;
  std::vector<std::string> included_paths;
  std::string files_under, backend;
  bool read_only = false, lazy_tree = false;
  std::string changeset_id, stack_id;
  std::vector<std::string> redirects;
  // A workspace whose mount.json cannot be read: why, and the command that
  // removes it.
  bool damaged = false;
  std::string problem, remove_command;
  static const clibase::FieldTable<ListEntry>& JSONFields() {
    using F = clibase::FieldTable<ListEntry>;
    using E = ListEntry;
    // Built once, on the first call, and then shared by reference. The strings are the JSON keys
    // that callers of the command see, and a new member of the struct stays out of the output
    // until it has a row here.
    static const F table{F::Always("id", &E::id),
                         F::Always("ref", &E::ref),
                         F::Always("slice_ref", &E::slice_ref),
                         F::Always("mount_path", &E::mount_path),
                         F::Always("mounted", &E::mounted),
                         F::Always("base_commit", &E::base_commit),
                         F::Always("base_commit_id", &E::base_commit_id),
                         F::Always("files", &E::files),
                         F::OmitEmpty("included_paths", &E::included_paths),
                         F::OmitEmpty("files_under", &E::files_under),
                         F::OmitEmpty("backend", &E::backend),
                         F::OmitEmpty("read_only", &E::read_only),
                         F::OmitEmpty("lazy_tree", &E::lazy_tree),
                         F::OmitEmpty("changeset_id", &E::changeset_id),
                         F::OmitEmpty("stack_id", &E::stack_id),
                         F::OmitEmpty("redirects", &E::redirects),
                         F::OmitEmpty("damaged", &E::damaged),
                         F::OmitEmpty("problem", &E::problem),
                         F::OmitEmpty("remove_command", &E::remove_command)};
    return table;
  }
};

struct ListOutput {
  std::vector<ListEntry> workspaces;
  static const clibase::FieldTable<ListOutput>& JSONFields() {
    using F = clibase::FieldTable<ListOutput>;
    static const F table{F::Always("workspaces", &ListOutput::workspaces)};
    return table;
  }
};

// Joins three sources: the stored record, the workspace's state.json for the changeset and stack
// ids, and a mount test made now.
ListEntry EntryOf(clibase::App& app, const Deps& deps,
                  const mountd::Record& r) {
  // The result of the read is dropped, so a workspace whose state.json is absent or unreadable is
  // still listed instead of failing the whole command.
  State st;
  (void)workspace::ReadJSONFile(VnDir(app, deps, r.id) + "/state.json", &st);
  ListEntry e;
  e.id = r.id;
  e.ref = RefLabel(r);
  e.slice_ref = r.account + "/" + r.slice;
  e.mount_path = r.mount_path;
  // Asked of the system through the replaceable is_mounted hook, since the record does not say
  // whether the mount is up.
  e.mounted = is_mounted(r.mount_path);
  // Both JSON keys carry the same commit; change them together.
  e.base_commit = e.base_commit_id = r.base_commit;
  e.files = r.files;
  e.included_paths = r.included_paths;
  e.files_under = WorkspaceFilesLocation(r.included_paths);
  // Trimming serves the test only: a backend of two spaces is shown as "auto", while a name with
  // spaces around it is shown as recorded.
  e.backend = strings::Trim(r.backend).empty() ? "auto" : r.backend;
  e.read_only = r.read_only;
  e.lazy_tree = r.lazy_tree;
  e.changeset_id = st.current_changeset_id;
  e.stack_id = st.active_stack_id;
  e.redirects = RedirectPaths(r.redirects);
  return e;
}

}  // namespace

// Readable records come first and damaged ones after them, each group in the order of the scan. A
// damaged workspace is a row in the output, not an error; only a failure of the scan itself ends
// the command.
Status RunMountList(AppPtr app, const Deps& deps,
                    const clibase::Options& opts) {
  VN_TRY(scan, mountd::ScanRecords(MountsRoot(*app, deps)));
  ListOutput out;
  for (const auto& r : scan.records)
    out.workspaces.push_back(EntryOf(*app, deps, r));
  for (const auto& d : scan.damaged) {
    // Designated initializers have to follow the order in which ListEntry declares its members, so
    // moving those fields means reordering these too.
    out.workspaces.push_back(ListEntry{.id = d.id,
                                       .damaged = true,
                                       .problem = d.problem,
                                       .remove_command =
                                           mountd::DiscardCommand(d.id)});
  }
  // Tested before quiet, so asking for both still prints the JSON. With no workspaces the JSON is
  // written as well, and the sentence below is for text output alone.
  if (opts.JSONOutput()) return clibase::WriteJSONOutput(*app, opts, out);
  if (opts.quiet) return Ok();
  std::ostream& w = app->Stdout();
  // Damaged rows are counted here, so a machine with one damaged workspace and no readable one
  // prints that row and not this message.
  if (out.workspaces.empty()) {
    w << "no lazy workspaces (this build of vn does not make them; vn init "
         "<slice> makes a full checkout)\n";
    return Ok();
  }
  for (const auto& e : out.workspaces) {
    if (e.damaged) {
      w << fmt::format("{}  damaged ({}); {} removes it\n", e.id, e.problem,
                       e.remove_command);
      continue;
    }
    w << fmt::format("{}  {}  {}  ({}, {} files, commit {})\n", e.id, e.ref,
                     e.mount_path, e.mounted ? "mounted" : "not mounted",
                     e.files, ShortCommit(e.base_commit));
  }
  return Ok();
}

// Answers from the record alone when it must: the daemon is asked only while the workspace is
// mounted, and a failed call just leaves its part of the output empty.
Status RunMountStatus(AppPtr app, const Context&, std::string_view target,
                      const Deps& deps, const clibase::Options& opts) {
  VN_TRY(rec, FindRecord(*app, deps, target));
  const bool mounted = is_mounted(rec.mount_path);
  // Unset means that nobody answered, which the output keeps apart from an answer of zero.
  std::optional<mountd::ControlReply> daemon;
  std::optional<int64_t> edits;
  if (mounted) {
    mountd::ControlRequest req;
    req.op = "status";
    mountd::ControlReply reply;
    // CallDaemon fills the reply even when it fails, so the reply is kept only on success;
    // otherwise a failed call would be printed as real counters.
    if (CallDaemon(*app, deps, rec.id, req, &reply)) daemon = std::move(reply);
    // The request is reused with another op, but the answer goes into a fresh reply because the
    // first may have been moved into daemon.
    req.op = "edits";
    mountd::ControlReply er;
    if (CallDaemon(*app, deps, rec.id, req, &er)) {
      int64_t n = 0;
      for (const auto& e : er.edits) {
        // Edits under redirected paths are left out of the count: five edits with two of them
        // below a redirect give 3.
        if (!mountd::IsRedirectedPath(rec.redirects, e.path)) ++n;
      }
      edits = n;
    }
  }
  if (opts.JSONOutput()) {
    // prefetch and daemon are always present and turn null when there is nothing to show, so
    // readers can rely on the keys.
    std::vector<std::pair<std::string, encoding::Json>> kv{
        {"id", rec.id},
        {"ref", RefLabel(rec)},
        {"mount_path", rec.mount_path},
        {"mounted", mounted},
        {"read_only", rec.read_only},
        {"base_commit", rec.base_commit},
        {"files", rec.files},
        {"prefetch", rec.prefetch.empty() ? encoding::Json(nullptr)
                                          : encoding::Json(rec.prefetch)},
        {"daemon", daemon ? mountd::ControlReplyJSON(*daemon)
                          : encoding::Json(nullptr)}};
    // Unlike daemon, this key is missing when the count is unknown; a present 0 means the daemon
    // reported no edits outside the redirects.
    if (edits) kv.emplace_back("local_edits", *edits);
    return app->WriteJSONOutput(opts, KeyMap(std::move(kv)));
  }
  // The lookup has already run, so a quiet call still fails for a target without a record.
  if (opts.quiet) return Ok();
  std::ostream& w = app->Stdout();
  // The mount test comes first, so a read-only workspace that is not mounted reads "not mounted",
  // without a word on read-only.
  w << fmt::format("{}:{} at {}: {}\n", rec.account, rec.slice, rec.mount_path,
                   !mounted        ? "not mounted"
                   : rec.read_only ? "mounted read-only"
                                   : "mounted");
  w << fmt::format("workspace {}, base commit {}, {} files\n", rec.id,
                   ShortCommit(rec.base_commit), rec.files);
  if (edits) {
    w << fmt::format(
        "{} local edit(s), on this machine only until vn create (vn status "
        "lists them)\n",
        *edits);
  }
  if (!rec.prefetch.empty()) {
    w << "prefetch: " << strings::Join(rec.prefetch, " ") << "\n";
  }
  if (daemon) {
    // A reply may name no backend; then only this line is dropped and the counters still follow.
    if (!daemon->backend.empty()) {
      w << fmt::format("backend {} (pid {})\n", daemon->backend, daemon->pid);
    }
    w << fmt::format("opens {}, of which {} fetched; {} files ({}) fetched in "
                     "all\n",
                     daemon->opens, daemon->fetches, daemon->fetched_files,
                     HumanBytes(daemon->fetched_bytes));
    if (daemon->errors > 0) {
      w << fmt::format("errors {}, last: {}\n", daemon->errors,
                       daemon->last_error);
    }
  }
  return Ok();
}

}  // namespace vn::cmd::mount
