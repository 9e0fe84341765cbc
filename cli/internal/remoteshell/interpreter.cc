// The interpreter of the remote shell: the command words, the rules that turn
// a typed path into a server path confined to the attached slice, the
// projection that shows only the slice's included paths and the folders
// above them, and the report of a change.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "cli/internal/remoteshell/remoteshell.h"
#include "cli/internal/workspace/metadata.h"
#include "contracts/model/model.h"
#include "core/encoding/quote.h"
#include "core/paths/paths.h"
#include "core/strings/strings.h"
#include "rpc/status.h"

namespace vn::remoteshell {

namespace {

// Each input line is split into words and dispatched to a command handler, which checks its
// argument count and usually turns typed paths into global paths through resolve. Handlers then
// look up entries or list folders at commit_id_, filling gaps in the server's answers with
// directory entries made up locally. Changes go through the optional mutator, and finishMutation
// then moves commit_id_ on so that later reads see the result. Errors travel back to the caller as
// results, while normal output goes to stdout_. Between lines the interpreter carries over the
// current folder and the commit.
constexpr int kShellPageSize = 1000;
constexpr std::string_view kReadOnly =
    "mutations are unavailable in this shell scope";

// A lone "/" survives because the loop stops at one character: "/a//" gives "/a" and "//" gives
// "/". An empty path stays empty.
std::string trimSlashes(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  return std::string(p);
}

// "/a/b/" gives "b", and "/" gives an empty string, since nothing follows its slash.
std::string lastSegment(std::string_view path) {
  const std::string p = trimSlashes(path);
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string entryName(const v1::TreeEntry& e) {
  return e.name().empty() ? lastSegment(e.path()) : e.name();
}

// Mode, size, hash and ids stay unset, so stat leaves those lines out for such a folder.
v1::TreeEntry syntheticDir(const std::string& path) {
  v1::TreeEntry e;
  e.set_path(path);
  e.set_name(lastSegment(path));
  e.set_kind(v1::ENTRY_KIND_DIRECTORY);
  return e;
}

// "/a/b" gives "/a"; "/a" and "/" both give "/", so a walk upwards ends at the root.
std::string parentOf(std::string_view path) {
  std::string p = trimSlashes(path);
  size_t slash = p.rfind('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return p.substr(0, slash);
}

// The next folder on the way from dir down to proj: dir and the first segment
// of proj's remainder below it; empty when proj is dir itself or not below it.
std::string projectionChildPath(std::string_view dir, std::string_view proj) {
  const std::string d = trimSlashes(dir);
  // The equality test also protects the substr below: with proj equal to dir, the offset d.size()
  // + 1 would lie past the end and throw.
  if (!paths::Contains(d, proj) || trimSlashes(proj) == d) return "";
  // The root's own slash is the separator, so one character is skipped there; for other folders
  // the name and the slash after it are. With dir "/a" and proj "/a/b/c" the rest is "b/c" and the
  // result "/a/b".
  std::string_view rest = proj.substr(d == "/" ? 1 : d.size() + 1);
  size_t slash = rest.find('/');
  std::string first(slash == std::string_view::npos ? rest
                                                    : rest.substr(0, slash));
  return d == "/" ? "/" + first : d + "/" + first;
}

bool isNotFound(const Error& e) {
  return rpc::CodeOf(e) == rpc::Code::kNotFound;
}

// The fallback serves both write and touch.
std::string_view operationPastTense(std::string_view op) {
  if (op == "mv") return "moved";
  if (op == "rm") return "removed";
  if (op == "mkdir") return "created";
  return "wrote";
}

constexpr std::string_view kHelpText =
    "commands:\n"
    "  pwd              print current server path\n"
    "  ls [path]        list a server directory\n"
    "  cd [path]        change server directory\n"
    "  cat <file>       print a server file\n"
    "  stat <path>      inspect server file or directory metadata\n"
    "  mkdir <path>     create a server directory\n"
    "  write <file> <text>\n"
    "                   create or replace a server file\n"
    "  touch <file>     create an empty server file\n"
    "  mv <old> <new>   rename or move a server file or directory\n"
    "  rm <path>        delete a server file or directory\n"
    "  ref              print inspected commit id\n"
    "  help             show this help\n"
    "  exit, quit       leave the shell\n"
    "  <tab>            complete commands and server paths\n";

}  // namespace

// The default also covers numbers a newer server may send, since proto3 enums are open.
std::string EntryKindName(v1::EntryKind kind) {
  switch (kind) {
    case v1::ENTRY_KIND_FILE:
      return "file";
    case v1::ENTRY_KIND_DIRECTORY:
      return "directory";
    case v1::ENTRY_KIND_SYMLINK:
      return "symlink";
    default:
      return "unspecified";
  }
}

// The constructor is private, which rules out std::make_unique here.
std::unique_ptr<Shell> Shell::New(ShellConfig config) {
  return std::unique_ptr<Shell>(new Shell(std::move(config)));
}

// The stream and repository pointers default to null in ShellConfig but are dereferenced here, so
// the caller must set them and keep the objects alive as long as the shell. cwd_ copies root_,
// which relies on root_ being declared first in the class.
Shell::Shell(ShellConfig c)
    : stdout_(*c.stdout_stream),
      stderr_(*c.stderr_stream),
      repo_(*c.repo),
      mutator_(std::move(c.mutator)),
      root_(workspace::CleanGlobalPath(c.root)),
      cwd_(root_),
      commit_id_(std::move(c.commit_id)),
      scope_(std::move(c.scope)),
      scoped_(c.scoped),
      synthetic_dirs_(std::move(c.synthetic_dirs)),
      projection_(std::move(c.projection)),
      color_(c.color),
      sticky_header_(c.sticky_header),
      outside_slice_error_(std::move(c.outside_slice_error)),
      check_text_(std::move(c.check_text)) {}

// In a scoped shell the root is shown as "/": with root "/acme/app", "/acme/app/src" becomes
// "/src". A path outside the root is shown in its global form.
std::string Shell::shellPath(std::string_view path) const {
  const std::string clean = workspace::CleanGlobalPath(path);
  if (!scoped_) return clean;
  if (clean == root_) return "/";
  if (root_ == "/") return clean;
  // The added slash keeps a sibling such as "/acme/app2" from matching root "/acme/app".
  if (clean.starts_with(root_ + "/")) return clean.substr(root_.size());
  return clean;
}

// Containment is tested both ways, so that folders leading to an included path can be walked. With
// "/a/b/c" included, "/a/b" and "/a/b/c/d" pass and "/a/x" does not. An empty projection means no
// filter.
bool Shell::pathInProjection(std::string_view path) const {
  if (projection_.empty() || path == root_) return true;
  for (const std::string& p : projection_) {
    if (paths::Contains(p, path) || paths::Contains(path, p)) return true;
  }
  return false;
}

// Without the callback the hint is dropped and just the message remains.
Error Shell::outsideSlice(std::string message, std::string hint) const {
  if (outside_slice_error_) {
    return outside_slice_error_(std::move(message), std::move(hint));
  }
  return Error(std::move(message));
}

// Relative input is joined to the current folder. Absolute input is global in an unscoped shell;
// in a scoped one it may be either global or relative to the slice's root, and the form is chosen
// by its leading segments. Whichever way the path was joined, the containment and projection
// checks run on its cleaned form, the same string the caller receives.
Result<std::string> Shell::resolve(std::string_view input) const {
  const std::string in = strings::Trim(input);
  // Hence ls without an argument lists the current folder, and cd without one stays where it is.
  if (in.empty() || in == ".") return cwd_;
  const std::string root = trimSlashes(root_);
  // The root becomes an empty prefix, so that appending "/" and a name never yields a double
  // slash.
  const std::string base = root == "/" ? "" : root;
  std::string joined;
  const std::string cwd = trimSlashes(cwd_);
  const std::string rel_base = cwd == "/" ? "" : cwd;
  if (in.front() != '/') {
    joined = rel_base + "/" + in;
  } else if (!scoped_) {
    joined = in;
  } else {
    const std::string scoped_prefix = "/" + scope_;
    // The account is the scope up to its first colon, or up to its first slash when it has no
    // colon: "acme:app" gives "acme".
    std::string account = scope_;
    size_t colon = account.find(':');
    if (colon == std::string::npos) colon = account.find('/');
    if (colon != std::string::npos) account.resize(colon);
    std::vector<std::string> segs;
    for (std::string_view s : paths::Segments(std::string_view(in).substr(1))) {
      if (!s.empty()) segs.emplace_back(s);
    }
    // A path is taken as global when it starts with the root, the scope or the account. With root
    // "/acme/app" and account "acme", "/acme/other/x" stays global and is then refused as outside,
    // rather than being looked up beneath the root. "/src/x" becomes "/acme/app/src/x", and so
    // does a single segment: "/acme" becomes "/acme/app/acme".
    if (root == "/" || in == root || in.starts_with(base + "/") ||
        in == scoped_prefix || in.starts_with(scoped_prefix + "/") ||
        (segs.size() >= 2 && segs[0] == account)) {
      joined = in;
    } else {
      joined = base + "/" + in.substr(1);
    }
  }
  const std::string path = workspace::CleanGlobalPath(joined);
  if (paths::Contains(root_, path)) {
    if (!pathInProjection(path)) {
      return Fail(outsideSlice(
          fmt::format("path is outside the {}: {}",
                      root_ == "/" ? "attached slice" : "workspace slice",
                      path),
          "Use paths included by " + scope_ + "."));
    }
    return path;
  }
  return Fail(outsideSlice("path is outside the workspace slice: " + path,
                           "Use paths under " + shellPath(root_) + "."));
}

// Answers for an included path or a folder above one, which the slice promises even if the commit
// has nothing there. A path below an included one gets no entry, so it can still be reported as
// missing.
std::optional<v1::TreeEntry> Shell::projectionDirectoryEntry(
    const std::string& path) const {
  if (projection_.empty()) return std::nullopt;
  if (path == root_) return syntheticDir(path);
  for (const std::string& p : projection_) {
    if (trimSlashes(p) == path || paths::Contains(path, p)) {
      return syntheticDir(path);
    }
  }
  return std::nullopt;
}

// The server's entry wins; synthetic_dirs_ and then the projection are consulted when it reports
// not found. Other failures are passed on at once, so an unreachable server is not mistaken for an
// absent folder.
Result<v1::TreeEntry> Shell::resolveEntry(const Context& ctx,
                                          const std::string& path) {
  v1::ResolvePathRequest req;
  req.set_commit_id(commit_id_);
  req.set_path(path);
  auto got = repo_.ResolvePath(ctx, req);
  if (!got) {
    if (!isNotFound(got.error())) return Fail(got.error());
    if (auto it = synthetic_dirs_.find(path); it != synthetic_dirs_.end()) {
      return it->second;
    }
    if (auto e = projectionDirectoryEntry(path)) return *e;
    return Fail(got.error());
  }
  // Reading an unset message field would yield a default entry of unspecified kind, so its absence
  // is turned into an error.
  if (!(*got)->has_entry()) return Fail("path not found: " + shellPath(path));
  return (*got)->entry();
}

// Rewords a not-found error with the path as the user sees it; other errors keep their own text
// and code.
Error Shell::lookupError(const Error& err, const std::string& path) const {
  if (isNotFound(err)) return Error("path not found: " + shellPath(path));
  return err;
}

// Gathers all pages first, then drops entries outside the projection, then adds the made-up
// folders, and sorts last so that both sorts of entry are mixed by name.
Result<std::vector<v1::TreeEntry>> Shell::directoryEntries(
    const Context& ctx, std::string_view dir) {
  const std::string path(dir);
  std::vector<v1::TreeEntry> out;
  v1::ListDirectoryRequest req;
  req.set_commit_id(commit_id_);
  req.set_path(path);
  req.set_page_size(kShellPageSize);
  while (true) {
    auto page = repo_.ListDirectory(ctx, req);
    if (!page) {
      // The root and the projection's folders may be missing at this commit; they list as empty on
      // the server side and can still receive made-up children below.
      const bool empty_ok =
          isNotFound(page.error()) &&
          (path == root_ || projectionDirectoryEntry(path).has_value());
      if (!empty_ok) return Fail(page.error());
      out.clear();
      break;
    }
    for (const v1::TreeEntry& e : (*page)->entries()) out.push_back(e);
    const std::string next = strings::Trim((*page)->next_cursor());
    if (next.empty()) break;
    // A cursor equal to the one just sent would fetch the same page forever.
    if ((*page)->next_cursor() == req.cursor()) {
      return Fail(
          fmt::format("directory pagination did not advance for {}", path));
    }
    req.set_cursor((*page)->next_cursor());
  }
  // Looks at out as it grows, so it also catches repeats among the added folders: included paths
  // "/a/b" and "/a/c" both yield "/a" when listing "/", and the second is skipped.
  auto has = [&out](const std::string& p) {
    return std::any_of(out.begin(), out.end(),
                       [&p](const v1::TreeEntry& e) { return e.path() == p; });
  };
  if (!projection_.empty()) {
    std::erase_if(out, [this](const v1::TreeEntry& e) {
      return !pathInProjection(e.path());
    });
    for (const std::string& p : projection_) {
      const std::string child = projectionChildPath(path, p);
      if (!child.empty() && !has(child)) out.push_back(syntheticDir(child));
    }
  }
  for (const auto& [p, entry] : synthetic_dirs_) {
    if (parentOf(p) == path && !has(p)) out.push_back(entry);
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const v1::TreeEntry& a, const v1::TreeEntry& b) {
                     return entryName(a) < entryName(b);
                   });
  return out;
}

Status Shell::requireArgs(const std::vector<std::string>& args, size_t min,
                          size_t max, std::string_view usage) const {
  if (args.size() < min || args.size() > max) {
    return Fail(std::string(usage));
  }
  return Ok();
}

// False means read on and true means leave the shell; a failed command comes back as an error.
Result<bool> Shell::Exec(const Context& ctx, std::string_view line) {
  // Words are split at any white space; there is no quoting.
  std::vector<std::string> split;
  std::string cur;
  for (char c : line) {
    // The cast matters for UTF-8 text: its bytes may be negative as char, which std::isspace does
    // not accept.
    if (std::isspace(static_cast<unsigned char>(c))) {
      if (!cur.empty()) split.push_back(std::move(cur));
      // A moved-from string has an unspecified value, so it is cleared before the next word is
      // built.
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) split.push_back(std::move(cur));
  if (split.empty()) return false;
  // Paths go to the server as UTF-8; a line is checked whole.
  if (check_text_) VN_CHECK_OK(check_text_("the line", line));
  const std::string word = split[0];
  const std::vector<std::string> args(split.begin() + 1, split.end());
  if (word == "?" || word == "help") {
    stdout_ << kHelpText;
    return false;
  }
  if (word == "exit" || word == "quit") return true;
  if (word == "pwd") {
    VN_CHECK_OK(requireArgs(args, 0, 0, "usage: pwd"));
    stdout_ << shellPath(cwd_) << "\n";
    return false;
  }
  if (word == "ref") {
    VN_CHECK_OK(requireArgs(args, 0, 0, "usage: ref"));
    stdout_ << commit_id_ << "\n";
    return false;
  }
  Status st;
  if (word == "cd") {
    st = cd(ctx, args);
  } else if (word == "ls") {
    st = ls(ctx, args);
  } else if (word == "cat") {
    st = cat(ctx, args);
  } else if (word == "stat") {
    st = stat(ctx, args);
  } else if (word == "mkdir" || word == "mv" || word == "rm") {
    st = mutate(ctx, word, args);
  } else if (word == "touch" || word == "write") {
    st = write(ctx, word, args);
  } else {
    return Fail("unknown command " + encoding::Quote(word));
  }
  if (!st) return Fail(st.error());
  return false;
}

// cwd_ changes after all checks have passed, so a failed cd leaves the shell where it was. The
// root is accepted without a lookup, as it may not exist at this commit.
Status Shell::cd(const Context& ctx, const std::vector<std::string>& args) {
  VN_CHECK_OK(requireArgs(args, 0, 1, "usage: cd [path]"));
  VN_TRY(target, resolve(args.empty() ? "" : args[0]));
  if (target != root_) {
    auto entry = resolveEntry(ctx, target);
    if (!entry) return Fail(lookupError(entry.error(), target));
    if (entry->kind() != v1::ENTRY_KIND_DIRECTORY) {
      return Fail(fmt::format("{} is not a directory", shellPath(target)));
    }
  }
  cwd_ = target;
  return Ok();
}

Status Shell::ls(const Context& ctx, const std::vector<std::string>& args) {
  VN_CHECK_OK(requireArgs(args, 0, 1, "usage: ls [path]"));
  VN_TRY(target, resolve(args.empty() ? "" : args[0]));
  auto entry = resolveEntry(ctx, target);
  // A missing root is let through, and directoryEntries then treats it as empty. From here on
  // entry may hold an error, hence the test before it is used.
  if (!entry && !(isNotFound(entry.error()) && target == root_)) {
    return Fail(lookupError(entry.error(), target));
  }
  if (entry && entry->kind() == v1::ENTRY_KIND_FILE) {
    stdout_ << encoding::EscapeControls(entryName(*entry)) << "\n";
    return Ok();
  }
  auto entries = directoryEntries(ctx, target);
  if (!entries) return Fail(lookupError(entries.error(), target));
  for (const v1::TreeEntry& e : *entries) {
    const std::string name = encoding::EscapeControls(entryName(e));
    if (e.kind() == v1::ENTRY_KIND_DIRECTORY) {
      // Control characters in the name are escaped before the color codes are added; the other
      // order would escape the codes as well.
      stdout_ << colorize("\x1b[34m", name + "/") << "\n";
    } else {
      stdout_ << name << "\n";
    }
  }
  return Ok();
}

Status Shell::cat(const Context& ctx, const std::vector<std::string>& args) {
  VN_CHECK_OK(requireArgs(args, 1, 1, "usage: cat <file>"));
  VN_TRY(target, resolve(args[0]));
  auto entry = resolveEntry(ctx, target);
  if (!entry) return Fail(lookupError(entry.error(), target));
  if (entry->kind() != v1::ENTRY_KIND_FILE) {
    return Fail(fmt::format("{} is not a file", shellPath(target)));
  }
  v1::ReadFileRequest req;
  req.set_commit_id(commit_id_);
  req.set_path(target);
  VN_TRY(file, repo_.ReadFile(ctx, req));
  const std::string& data = file->data();
  // Written by length, so zero bytes in the file do not cut it short.
  stdout_.write(data.data(), static_cast<std::streamsize>(data.size()));
  // Keeps the next prompt on a line of its own; an empty file prints one newline.
  if (data.empty() || data.back() != '\n') stdout_ << "\n";
  if (!stdout_) return Fail("write standard output failed");
  return Ok();
}

Status Shell::stat(const Context& ctx, const std::vector<std::string>& args) {
  VN_CHECK_OK(requireArgs(args, 1, 1, "usage: stat <path>"));
  VN_TRY(target, resolve(args[0]));
  // The root is always described as a directory, even when missing at this commit, but failures
  // other than not found are still reported.
  if (target == root_) {
    auto entry = resolveEntry(ctx, target);
    if (!entry && !isNotFound(entry.error())) return Fail(entry.error());
    stdout_ << "path: " << root_ << "\nshell_path: " << shellPath(root_)
            << "\nkind: directory\n";
    return Ok();
  }
  auto entry = resolveEntry(ctx, target);
  if (!entry) return Fail(lookupError(entry.error(), target));
  stdout_ << "path: " << encoding::EscapeControls(entry->path()) << "\n"
          << "shell_path: " << encoding::EscapeControls(shellPath(target))
          << "\n"
          << "kind: " << EntryKindName(entry->kind()) << "\n";
  // Zero or empty fields count as absent, so an empty file shows no size line. The mode is printed
  // in octal: 420 appears as 644.
  if (entry->mode() != 0) stdout_ << fmt::format("mode: {:o}\n", entry->mode());
  if (entry->size() != 0) stdout_ << "size: " << entry->size() << "\n";
  if (!entry->content_hash().empty()) {
    stdout_ << "content_hash: " << entry->content_hash() << "\n";
  }
  if (!entry->tree_id().empty())
    stdout_ << "tree_id: " << entry->tree_id() << "\n";
  if (!entry->blob_id().empty())
    stdout_ << "blob_id: " << entry->blob_id() << "\n";
  return Ok();
}

// Builds a single edit. The edit carries the server's operation name, such as "rename", while
// Apply also receives the typed word, "mv".
Status Shell::mutate(const Context& ctx, const std::string& word,
                     const std::vector<std::string>& args) {
  std::vector<v1::FileEdit> edits(1);
  if (word == "mv") {
    VN_CHECK_OK(requireArgs(args, 2, 2, "usage: mv <old-path> <new-path>"));
    VN_TRY(from, resolve(args[0]));
    VN_TRY(to, resolve(args[1]));
    edits[0].set_op("rename");
    edits[0].set_old_path(from);
    edits[0].set_path(to);
  } else {
    VN_CHECK_OK(requireArgs(
        args, 1, 1, word == "rm" ? "usage: rm <path>" : "usage: mkdir <path>"));
    VN_TRY(target, resolve(args[0]));
    edits[0].set_op(word == "rm" ? "delete" : "mkdir");
    edits[0].set_path(target);
  }
  // Checked after the arguments and paths, so a usage or path error is reported ahead of the
  // read-only one.
  if (!mutator_) return Fail(std::string(kReadOnly));
  VN_TRY(result, mutator_->Apply(ctx, word, std::move(edits)));
  return finishMutation(ctx, word, result);
}

Status Shell::write(const Context& ctx, const std::string& word,
                    const std::vector<std::string>& args) {
  const bool touch = word == "touch";
  if (touch) {
    VN_CHECK_OK(requireArgs(args, 1, 1, "usage: touch <file>"));
  } else if (args.size() < 2) {
    return Fail(std::string("usage: write <file> <text>"));
  }
  VN_TRY(target, resolve(args[0]));
  if (!mutator_) return Fail(std::string(kReadOnly));
  if (touch) {
    // touch makes a missing file; an existing one keeps its content.
    auto entry = resolveEntry(ctx, target);
    if (entry) {
      stdout_ << shellPath(target) << " already exists; left unchanged\n";
      return Ok();
    }
    // Not found is the one outcome that lets touch go on; after any other failure it is unknown
    // whether the file exists, and writing could empty it.
    if (!isNotFound(entry.error())) return Fail(entry.error());
  }
  std::string content;
  // Words are rejoined with single spaces, so runs of blanks typed in the text collapse: "a   b"
  // is stored as "a b", with no newline added. For touch the loop does not run and the content
  // stays empty.
  for (size_t i = 1; i < args.size(); ++i) {
    if (i > 1) content += ' ';
    content += args[i];
  }
  VN_TRY(result, mutator_->WriteFile(ctx, target, content));
  return finishMutation(ctx, word, result);
}

// Moves the shell to the commit after the change, since reads at the old one would not show it.
// When the result names no commit, the main ref is asked for its current one, which may also
// include changes made by others.
Status Shell::finishMutation(const Context& ctx, std::string_view operation,
                             const MutationResult& result) {
  if (!result.NewRefCommitID.empty()) {
    commit_id_ = result.NewRefCommitID;
  } else {
    v1::GetRefRequest req;
    req.set_ref_name(std::string(model::kMainRef));
    VN_TRY(ref, repo_.GetRef(ctx, req));
    commit_id_ = ref->commit_id();
  }
  stdout_ << colorize("\x1b[32m", "ok") << " " << operationPastTense(operation)
          << " through changeset " << result.Changeset;
  if (!result.ChangesetURL.empty()) stdout_ << " " << result.ChangesetURL;
  stdout_ << "\n";
  return Ok();
}

std::string Shell::colorize(std::string_view escape,
                            std::string_view text) const {
  if (!color_) return std::string(text);
  return std::string(escape) + std::string(text) + "\x1b[0m";
}

}  // namespace vn::remoteshell
