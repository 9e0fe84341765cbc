// The remote shell: walks and changes the files of a slice on the server as if
// it were a small file system, without a workspace. Reads go straight to the
// repository service at one commit; changes go through a Mutator that the
// `shell` command supplies, each landing as one changeset, after which the
// shell reads at the new commit. The interpreter (Exec and the path rules)
// is terminal-free; the front end puts it on a line editor with history and
// completion, or on a plain input stream, under a plain or a pinned header.
#ifndef VN_CLI_INTERNAL_REMOTESHELL_REMOTESHELL_H_
#define VN_CLI_INTERNAL_REMOTESHELL_REMOTESHELL_H_

#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/context.h"
#include "core/base/error.h"
#include "proto/core/v1/changeset.pb.h"
#include "proto/core/v1/repository.vnrpc.h"

namespace vn::remoteshell {

namespace v1 = ::vornwell::core::v1;

// What one change did on the server.
struct MutationResult {
  std::string Changeset;     // the changeset's display reference
  std::string ChangesetURL;  // may be empty
  std::string
      NewRefCommitID;  // refs/global/main after the change; may be empty
};

// The changing side of the shell.
class Mutator {
 public:
  virtual ~Mutator() = default;
  // Applies the edits ("mv", "rm" or "mkdir") as one changeset.
  virtual Result<MutationResult> Apply(const Context& ctx,
                                       std::string_view operation,
                                       std::vector<v1::FileEdit> edits) = 0;
  // Stores the bytes as the file at the global path, as one changeset.
  virtual Result<MutationResult> WriteFile(const Context& ctx,
                                           std::string_view path,
                                           std::string_view data) = 0;
};

// Makes the error for a path outside the slice from a message and a hint.
using OutsideSliceErrorFunc =
    std::function<Error(std::string message, std::string hint)>;

// Checks a text the shell is about to send in a string field (a path, a
// name), naming what it is; the error is printed like any other.
using TextCheckFunc =
    std::function<Status(std::string_view what, std::string_view text)>;

// Everything New takes.
struct ShellConfig {
  std::ostream* stdout_stream = nullptr;
  std::ostream* stderr_stream = nullptr;
  const v1::RepositoryServiceClient* repo = nullptr;
  std::shared_ptr<Mutator> mutator;  // absent: read-only
  std::string root = "/";
  std::string commit_id;
  std::string scope = "/";
  bool scoped = false;
  std::map<std::string, v1::TreeEntry> synthetic_dirs;
  std::vector<std::string> projection;
  bool color = false;
  bool sticky_header = false;
  OutsideSliceErrorFunc outside_slice_error;
  TextCheckFunc check_text;  // absent: lines are sent as typed
};

class Shell {
 public:
  // The shell starts at its root, with the header not on screen.
  static std::unique_ptr<Shell> New(ShellConfig config);

  // Runs one input line; true when the shell is to end. An error never ends
  // the shell: the loops print it and read the next line.
  Result<bool> Exec(const Context& ctx, std::string_view line);

  // ---- The front end ----

  // The interactive loop over the line editor on the process's terminal.
  Status RunLineEditor(const Context& ctx);
  // The loop over a plain input stream; quiet suppresses prompt and header.
  Status RunScanner(const Context& ctx, std::istream& in, bool quiet);
  // Completions for the text before the cursor, each a replacement for that
  // whole text.
  std::vector<std::string> CompleteLine(const Context& ctx,
                                        std::string_view line);
  // Shows the header once, at start.
  void PrintHeader();
  // Gives the terminal its whole screen back when the pinned header is on.
  void RestoreHeader();
  std::string prompt() const;
  std::string plainPrompt() const;

  // ---- The path rules (public for the front end and the tests) ----

  // The form in which a global path is shown.
  std::string shellPath(std::string_view path) const;
  // The global path a typed path names, or the outside-slice error.
  Result<std::string> resolve(std::string_view input) const;
  // The visible entries of a directory, sorted by display name.
  Result<std::vector<v1::TreeEntry>> directoryEntries(const Context& ctx,
                                                      std::string_view path);

  const std::string& cwd() const { return cwd_; }
  const std::string& commitID() const { return commit_id_; }

 private:
  explicit Shell(ShellConfig config);

  Result<v1::TreeEntry> resolveEntry(const Context& ctx,
                                     const std::string& path);
  Error lookupError(const Error& err, const std::string& path) const;
  bool pathInProjection(std::string_view path) const;
  std::optional<v1::TreeEntry> projectionDirectoryEntry(
      const std::string& path) const;
  Error outsideSlice(std::string message, std::string hint) const;
  Status requireArgs(const std::vector<std::string>& args, size_t min,
                     size_t max, std::string_view usage) const;

  Status cd(const Context& ctx, const std::vector<std::string>& args);
  Status ls(const Context& ctx, const std::vector<std::string>& args);
  Status cat(const Context& ctx, const std::vector<std::string>& args);
  Status stat(const Context& ctx, const std::vector<std::string>& args);
  Status mutate(const Context& ctx, const std::string& word,
                const std::vector<std::string>& args);
  Status write(const Context& ctx, const std::string& word,
               const std::vector<std::string>& args);
  Status finishMutation(const Context& ctx, std::string_view operation,
                        const MutationResult& result);

  // Front-end helpers.
  std::string promptWithColor(bool color) const;
  void refreshHeader();
  std::vector<std::string> completePath(const Context& ctx,
                                        std::string_view partial,
                                        bool dirs_only);
  void printLineError(const Error& err);
  std::string colorize(std::string_view escape, std::string_view text) const;

  std::ostream& stdout_;
  std::ostream& stderr_;
  const v1::RepositoryServiceClient& repo_;
  std::shared_ptr<Mutator> mutator_;
  std::string root_;
  std::string cwd_;
  std::string commit_id_;
  std::string scope_;
  bool scoped_;
  std::map<std::string, v1::TreeEntry> synthetic_dirs_;
  std::vector<std::string> projection_;
  bool color_;
  bool sticky_header_;
  bool header_active_ = false;
  OutsideSliceErrorFunc outside_slice_error_;
  TextCheckFunc check_text_;
};

// "file", "directory", "symlink", or "unspecified" for any other kind.
std::string EntryKindName(v1::EntryKind kind);

// ---- Front-end functions (public for the tests) ----

// One word of the line being completed, with its byte offsets.
struct shellLineToken {
  std::string value;
  size_t start = 0;
  size_t end = 0;  // exclusive
};
std::vector<shellLineToken> shellLineTokens(std::string_view line);
bool isShellLineSpace(char c);
bool shellLineEndsWithSpace(std::string_view line);
// Whether argument position pos of command word completes a path, and whether
// only directories.
bool shellCommandAcceptsPath(std::string_view word, size_t pos,
                             bool* dirs_only);
std::vector<std::string> completeShellCommand(std::string_view kept,
                                              std::string_view word);
// The directory to list, the name prefix and the text kept before names.
struct shellCompletionParts {
  std::string dir;
  std::string prefix;
  std::string kept;
};
shellCompletionParts shellCompletionPathParts(std::string_view partial);
std::vector<std::string> compactSortedStrings(std::vector<std::string> v);
// The commit id without "sha256:", at most 12 characters.
std::string shortID(std::string_view id);

}  // namespace vn::remoteshell

#endif  // VN_CLI_INTERNAL_REMOTESHELL_REMOTESHELL_H_
