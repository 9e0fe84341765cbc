// `vn fs` (alias `file`): reads and changes the files of the signed-in user's
// home slice on the server, without a workspace. Reads look at the current
// commit of refs/global/main; every change becomes exactly one changeset on
// the home slice (the Mutator), created, filled, submitted and waited for
// until it lands, unless --no-submit leaves it open for review. The home-slice
// scope (which slice, what its root is, which paths a user may name), the
// Mutator and the listing helpers also serve the remote shell, the upload and
// the runner's adapters.
#ifndef VN_CLI_INTERNAL_CMD_FS_FS_H_
#define VN_CLI_INTERNAL_CMD_FS_FS_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/clibase/app.h"
#include "cli/clibase/fields.h"
#include "cli/clibase/options.h"
#include "cli/command/command.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "proto/core/v1/blob.vnrpc.h"
#include "proto/core/v1/changeset.pb.h"
#include "proto/core/v1/repository.vnrpc.h"
#include "proto/core/v1/slice.pb.h"
#include "rpc/conn.h"

namespace vn::cmd::fs {

namespace v1 = ::vornwell::core::v1;

// What the publication wait reports: the commit the changeset landed as and
// the commit of refs/global/main read after the landing.
struct PublishedChangeset {
  std::string commit_id;
  std::string new_ref_commit_id;
};

// What the runner lends the family.
struct Deps {
  // Polls the changeset until it is published on refs/global/main, within the
  // time-out; the last argument asks for status lines (the fs code always
  // passes false). Empty: a submitted mutation that must wait fails.
  std::function<Result<PublishedChangeset>(
      const Context& ctx, std::shared_ptr<rpc::Conn> conn,
      const workspace::UserConfig& cfg, std::string_view changeset_id,
      std::string_view display_id, std::chrono::milliseconds timeout,
      bool print_status)>
      WaitForChangesetPublished;
};

// ---- The home-slice scope ----

// The signed-in user's home slice "<personal account>/home"; "no_home_slice"
// when the server answers NotFound or PermissionDenied.
Result<v1::Slice> PersonalHomeSlice(clibase::Session& session);
// The first included path of the slice, cleaned.
Result<std::string> HomeSliceRoot(const v1::Slice& slice);
// A user's path as a cleaned account-rooted path inside the slice's included
// paths; allow_home_root lets an included path itself pass.
Result<std::string> NormalizeHomePath(const v1::Slice& slice,
                                      std::string_view path,
                                      bool allow_home_root);
// "account:slice" of the slice's reference.
std::string SliceLabel(const v1::Slice& slice);

// ---- Remote mutation as one changeset ----

struct FileMutationOutput {
  std::string operation;
  std::string slice;
  std::string changeset;
  std::string changeset_id;
  std::string changeset_url;
  bool submitted = false;
  bool up_to_date = false;
  std::string commit_id;
  std::string new_ref_commit_id;
  std::vector<std::string> changed_paths;
  int skipped_paths = 0;
  bool dry_run = false;
  std::vector<std::string> added_paths;
  std::vector<std::string> modified_paths;
  std::vector<std::string> deleted_paths;
  static const clibase::FieldTable<FileMutationOutput>& JSONFields();
};

struct ApplyOptions {
  clibase::Options Output;
  bool NoSubmit = false;
  std::string Title;  // blank: generated from the operation and the paths
  int SkippedPaths = 0;
  // The command that lists a path, named when an interrupt leaves unknown
  // whether the change landed ("vn fs ls", the shell's "ls").
  std::string ListCommand = "vn fs ls";
};

// A change interrupted after its submit was sent: whether its changeset
// landed all the same, as the server told right after the interrupt.
// Attached to the failure, whose code is "canceled" either way.
struct SubmittedBeforeInterrupt : ErrorDetail {
  std::string changeset;  // the display id
  std::string changeset_url;
  bool landed = false;
  std::string commit_id;  // the commit it landed as
};

// Turns a list of file edits on one authoring slice into exactly one
// changeset against refs/global/main, and reports it. Lives for one command.
class Mutator {
 public:
  Mutator(clibase::App& app, Deps deps, clibase::Session& session,
          v1::Slice slice);

  // Applies the edits as one changeset (their paths are rewritten in place to
  // their normalised form), submits it unless NoSubmit, waits for the landing
  // and reports the result.
  Status ApplyWithOptions(const Context& ctx, std::string_view operation,
                          std::vector<v1::FileEdit>& edits,
                          const ApplyOptions& options);
  // Records and reports that nothing had to change.
  Status WriteUpToDateWithSkipped(std::string_view operation, int skipped,
                                  const clibase::Options& output);

  const v1::Slice& Slice() const { return slice_; }
  const FileMutationOutput& last() const { return last_; }

 private:
  Status report(const FileMutationOutput& out, const clibase::Options& opts);
  // Abandons the changeset whose first patchset was refused and gives the
  // refusal; when the abandon fails too, the refusal names the changeset and
  // the command that removes it.
  Error abandonRefused(const std::string& changeset_id, const Error& refused);
  // The failure of a change whose submit was sent: unchanged unless the
  // command was interrupted; then it tells whether the changeset landed
  // (asked with a short time of its own) or that it is not known.
  Error interruptedAfterSubmit(const Context& ctx,
                               const FileMutationOutput& out,
                               const ApplyOptions& options, const Error& err);

  clibase::App& app_;
  Deps deps_;
  clibase::Session& session_;
  v1::Slice slice_;
  FileMutationOutput last_;
};

// Whether the entry is a file with this raw content hash and mode (0 on either
// side counting as 0100644); false for no entry.
bool fileEntryMatches(const v1::TreeEntry* entry, std::string_view hash,
                      uint32_t mode);
// Whether refs/global/main holds anything at path (nullptr when not), as of
// one read of the ref.
Result<std::unique_ptr<v1::TreeEntry>> remoteEntryAtMain(
    const Context& ctx, const v1::RepositoryServiceClient& repo,
    std::string_view path);
Result<bool> remoteDirExists(const Context& ctx,
                             const v1::RepositoryServiceClient& repo,
                             std::string_view path);

// ---- A file never replaces a folder, nor a folder a file ----
// An upsert or a move onto a path where the main line holds a folder replaces
// the folder with everything in it; the commands refuse that before they send
// anything, and a folder is replaced only by removing it first.

// The refusal "is_a_folder" of a file put at folder, which holds files files.
// The hint begins with suggestion (what the user likely meant) and goes on to
// removing the folder with remove_command ("vn fs rm", the shell's "rm").
Error FolderInTheWay(std::string_view folder, size_t files,
                     std::string_view suggestion,
                     std::string_view remove_command);
// The files (every entry but folders) strictly below folder among entries
// keyed by path.
size_t FilesBelow(const std::map<std::string, v1::TreeEntry>& entries,
                  std::string_view folder);
// The entry at path on the main line (nullptr when nothing is there), or the
// refusal when it is a folder; the hint offers folder/inside_name.
Result<std::unique_ptr<v1::TreeEntry>> FileTargetAtMain(
    const Context& ctx, const v1::RepositoryServiceClient& repo,
    std::string_view path, std::string_view inside_name,
    std::string_view remove_command);
// Refuses every "rename" or "copy" edit that would replace what the main
// line holds at its new path by the other kind: onto a folder (offering the
// path inside it that keeps the old name), or a folder onto a file. The
// edits' paths are normalised in place first (home root refused).
Status RefuseReplacingMove(const Context& ctx,
                           const v1::RepositoryServiceClient& repo,
                           const v1::Slice& slice,
                           std::vector<v1::FileEdit>& edits,
                           std::string_view remove_command);
// The command of the fs family that removes a folder.
inline constexpr std::string_view kRemoveCommand = "vn fs rm";
// Normalises every edit's paths (home root refused); the sorted set of them.
Result<std::vector<std::string>> NormalizeMutationEdits(
    const v1::Slice& slice, std::vector<v1::FileEdit>& edits);
// Uploads the bytes as one blob of the slice: an "upsert" edit of mode
// 0100644 for path.
Result<v1::FileEdit> UploadFileEdit(const Context& ctx,
                                    const v1::BlobServiceClient& blob,
                                    const v1::SliceRef& slice,
                                    std::string_view path,
                                    std::string_view data);
std::string mutationTitle(std::string_view operation,
                          const std::vector<std::string>& paths);
std::string changedPathsSummary(const std::vector<std::string>& paths);

// The wait's time-out for a number of edits: 120 s plus 1 s per whole 100
// edits, at most 15 minutes.
std::chrono::milliseconds publishTimeout(size_t edits);
// The longest changeset title in bytes, cut back to a character boundary.
inline constexpr size_t kMaxTitleBytes = 180;

// ---- Listing and reading ----

struct EntryOutput {
  std::string path;
  std::string name;
  std::string kind;
  uint32_t mode = 0;
  int64_t size = 0;
  std::string tree_id;
  std::string blob_id;
  std::string content_hash;
  static const clibase::FieldTable<EntryOutput>& JSONFields();
};

struct ListOutput {
  std::string path;
  std::string slice;
  std::string commit_id;
  std::vector<EntryOutput> entries;
  static const clibase::FieldTable<ListOutput>& JSONFields();
};

struct CatOutput {
  std::string path;
  std::string slice;
  std::string commit_id;
  std::string content_hash;
  std::string data_base64;
  static const clibase::FieldTable<CatOutput>& JSONFields();
};

// Every page of one ListDirectory request (the request is not changed), and
// whether every page came back recursive.
Result<std::vector<v1::TreeEntry>> ListDirectoryPages(
    const Context& ctx, const v1::RepositoryServiceClient& repo,
    const v1::ListDirectoryRequest& req, bool* recursive);
// The whole subtree below path: walked by the server when it can, else
// breadth-first by the client.
Result<std::vector<v1::TreeEntry>> ListDirectoryRecursive(
    const Context& ctx, const v1::RepositoryServiceClient& repo,
    std::string_view commit_id, std::string_view path);
// Every remote entry at and below path, by path; *found is false when nothing
// is there.
Result<std::map<std::string, v1::TreeEntry>> ListRemoteEntriesMap(
    const Context& ctx, const v1::RepositoryServiceClient& repo,
    std::string_view commit_id, std::string_view path, bool* found);

std::string fsEntryDisplayPath(const v1::TreeEntry* entry,
                               std::string_view listed_path, bool recursive);
std::string fsEntryModeLabel(const v1::TreeEntry* entry);
EntryOutput entryOutputFromProto(const v1::TreeEntry& entry);

// ---- Local upload and comparison ----

struct LocalUploadFile {
  std::string LocalPath;
  std::string RemotePath;
  uint32_t Mode = 0100644;
  int64_t Size = 0;
  std::string ContentHash;
  std::string BlobID;
};

struct LocalUploadPlan {
  bool IsDir = false;
  std::string RemoteRoot;
  std::vector<LocalUploadFile> Files;
  std::vector<std::string> EmptyDirs;
};

struct UploadDiff {
  std::vector<LocalUploadFile> Uploads;
  std::vector<std::string> Mkdirs;
  std::vector<std::string> Added;
  std::vector<std::string> Modified;
  std::vector<std::string> Deleted;
  int Unchanged = 0;
};

struct uploadOptions {
  bool Recursive = false;
  int Concurrency = 0;
  bool NoSubmit = false;
  std::vector<std::string> Exclude;
  std::string Message;
  bool DryRun = false;
  bool Delete = false;
  bool Force = false;
};

struct DiffOutput {
  std::string local_path;
  std::string remote_path;
  std::string slice;
  std::string commit_id;
  bool in_sync = false;
  std::vector<std::string> added;
  std::vector<std::string> modified;
  std::vector<std::string> deleted;
  int unchanged_count = 0;
  static const clibase::FieldTable<DiffOutput>& JSONFields();
};

std::string localUploadSourcePath(std::string_view cwd, std::string_view arg);
Result<LocalUploadPlan> BuildLocalUploadPlan(
    const v1::Slice& home, std::string_view local_path,
    std::string_view remote_arg, bool recursive,
    const std::vector<std::string>& exclude);
// Whether a path relative to the local source is excluded by the patterns.
bool MatchesUploadExclude(std::string_view rel_path, bool is_dir,
                          const std::vector<std::string>& patterns);
bool matchGlobPath(std::string_view pattern, std::string_view path);
// Fills ContentHash and Size of every file, hashing with workers threads.
Status hashLocalUploadFiles(const Context& ctx,
                            std::vector<LocalUploadFile>& files, int workers);
// The classification of the plan against the remote entries. Remote files
// under the destination that an exclude pattern names are never deleted.
UploadDiff ComputeUploadDiff(bool is_dir, std::string_view destination,
                             const std::vector<LocalUploadFile>& files,
                             const std::vector<std::string>& empty_dirs,
                             const std::map<std::string, v1::TreeEntry>& remote,
                             bool force, bool delete_missing,
                             const std::vector<std::string>& exclude = {});
// Upsert edits with blob ids for the files; contents the server holds are
// referenced, the others uploaded from the local files, each checked against
// the hash it was planned with.
Result<std::vector<v1::FileEdit>> uploadHashedLocalFiles(
    clibase::Session& session, const v1::SliceRef& slice,
    const std::vector<LocalUploadFile>& files, int concurrency);

// ---- The command tree ----

std::unique_ptr<command::Command> NewCommand(std::shared_ptr<clibase::App> app,
                                             const clibase::Options& options,
                                             Deps deps);

}  // namespace vn::cmd::fs

#endif  // VN_CLI_INTERNAL_CMD_FS_FS_H_
