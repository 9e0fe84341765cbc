// Reading a local repository with the git program: the commits to import,
// one commit's metadata and whole tree, the changes between consecutive
// commits streamed from one long-running `git diff-tree --stdin`, and the
// file edits they make below the mount path.
#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "cli/internal/cmd/importcmd/importcmd.h"
#include "cli/internal/cmd/importcmd/local.h"
#include "core/encoding/quote.h"
#include "core/encoding/time.h"
#include "core/encoding/utf8.h"
#include "core/strings/strings.h"
#include "platform/process.h"

namespace vn::cmd::importcmd {

namespace {

// Turns the output of git commands into commit metadata, file snapshots and edits. Two helpers run
// git: one returns the whole output, the other feeds it piece by piece to a parser and stops git
// when the parser fails. DeltaParser walks the diff stream and hands over one finished commit at a
// time through its callback. Tree and diff reading both map git paths with localImportAccountPath,
// and their snapshots are later joined with the uploaded blobs to form edits, so the blobs have to
// be in the map before edits are built.
constexpr char kUnitSeparator = '\x1f';

std::string joinArgs(const std::vector<std::string>& args) {
  return strings::Join(args, " ");
}

// "git <args>: <stderr>" or the run error's text.
Error gitFailure(std::string_view what, std::string_view stderr_text,
                 const Error& run) {
  const std::string e = strings::Trim(stderr_text);
  return Error(fmt::format("git {}: {}", what, e.empty() ? run.Text() : e));
}

// Reads a git file mode, for example 100644, which is 33188 in decimal. Eleven octal digits stay
// below 2^33, so the sum cannot overflow 64 bits before the range check: 40000000000 is 2^32 and
// is refused there. Longer text is a syntax error, even with leading zeros.
Result<uint32_t> parseOctalMode(std::string_view s) {
  if (s.empty() || s.size() > 11) {
    return Fail(fmt::format("strconv.ParseUint: parsing {}: invalid syntax",
                            encoding::Quote(s)));
  }
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '7') {
      return Fail(fmt::format("strconv.ParseUint: parsing {}: invalid syntax",
                              encoding::Quote(s)));
    }
    v = v * 8 + static_cast<uint64_t>(c - '0');
  }
  if (v > 0xffffffffu) {
    return Fail(fmt::format("strconv.ParseUint: parsing {}: value out of range",
                            encoding::Quote(s)));
  }
  return static_cast<uint32_t>(v);
}

// Cuts at no more than n - 1 separators and leaves the rest whole: a,b,c with n = 2 gives a and
// b,c. Callers put the commit message last, so a separator inside it does no harm. Fewer parts
// than n mean the input was short. The views point into the caller's text.
std::vector<std::string_view> splitN(std::string_view s, char sep, size_t n) {
  std::vector<std::string_view> out;
  while (out.size() + 1 < n) {
    size_t i = s.find(sep);
    if (i == std::string_view::npos) break;
    out.push_back(s.substr(0, i));
    s.remove_prefix(i + 1);
  }
  out.push_back(s);
  return out;
}

// Splits at runs of white space, so repeated blanks give no empty fields. The views point into the
// argument and are valid as long as it is.
std::vector<std::string_view> fieldsOf(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    size_t start = i;
    while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

// The parse of the diff-tree stream, fed chunk by chunk.
class DeltaParser {
 public:
  // The pairs and the callback are kept by reference and must outlive the parser; the mount path
  // is copied.
  DeltaParser(const std::vector<localGitCommitPair>& pairs,
              std::string_view mount, const DeltaCallback& cb)
      : pairs_(pairs), mount_(mount), cb_(cb) {}

  // Tokens end in NUL and may be split over several calls. The tokens are views into buf_, so the
  // used part is erased after the loop and not inside it; an unfinished token stays for the next
  // call.
  Status Feed(std::string_view chunk) {
    buf_.append(chunk);
    size_t start = 0;
    while (true) {
      size_t nul = buf_.find('\0', start);
      if (nul == std::string::npos) break;
      VN_CHECK_OK(Token(std::string_view(buf_).substr(start, nul - start)));
      start = nul + 1;
    }
    buf_.erase(0, start);
    return Ok();
  }

  // Call once after the last Feed. It accepts a final token without a NUL, and it closes the last
  // commit, which has no following header to do so.
  Status End() {
    if (!buf_.empty()) {
      VN_CHECK_OK(Token(buf_));
      buf_.clear();
    }
    if (path_pending_) {
      return Fail("missing path in git diff-tree stream: <nil>");
    }
    return FinishOpen();
  }

  size_t opened() const { return opened_; }

 private:
  Status Token(std::string_view tok) {
    if (!tok.empty() && tok.front() == '\n') tok.remove_prefix(1);
    if (tok.empty()) return Ok();
    // Has to come before the tests on the token's text: a file name may itself start with a colon
    // or with COMMIT, and right after a raw header the token is a path whatever it looks like.
    if (path_pending_) {
      path_pending_ = false;
      return Record(std::string(tok));
    }
    if (tok.starts_with("COMMIT\x1f")) return Header(tok);
    if (tok.front() != ':') {
      return Fail("unexpected git diff-tree token " + encoding::Quote(tok));
    }
    if (!open_) return Fail("git diff-tree file record before commit header");
    // After the colon come old mode, new mode, old id, new id and status, as in 100644 100755 id
    // id M.
    std::vector<std::string_view> f = fieldsOf(tok.substr(1));
    if (f.size() < 5) {
      return Fail("malformed git diff-tree raw header " + encoding::Quote(tok));
    }
    // Copied into strings, because the path may arrive in a later Feed, when the buffer behind
    // these views has been erased.
    raw_ = {std::string(f[0]), std::string(f[1]), std::string(f[2]),
            std::string(f[3]), std::string(f[4])};
    path_pending_ = true;
    return Ok();
  }

  Status Header(std::string_view tok) {
    // A new header is the sign that the previous commit has all its files, so that one is
    // delivered before its state is reset below.
    VN_CHECK_OK(FinishOpen());
    if (opened_ >= pairs_.size()) {
      return Fail("unexpected extra commit in git diff-tree stream");
    }
    // The parts are the COMMIT mark, hash, author name, email, date, subject and full message.
    // Commits are matched to pairs_ by their order in the stream, not by the hash.
    std::vector<std::string_view> parts = splitN(tok, kUnitSeparator, 7);
    if (parts.size() != 7) return Fail("malformed git diff-tree commit header");
    const localGitCommitPair& pair = pairs_[opened_++];
    cur_ = pendingLocalCommit{};
    cur_.gitCommitID = pair.commitID;
    cur_.position = pair.position;
    cur_.meta = parseLocalImportCommitMeta(pair.commitID, parts[2], parts[3],
                                           parts[4], parts[5], parts[6]);
    deleted_.clear();
    upserted_.clear();
    new_ids_.clear();
    seen_ids_.clear();
    open_ = true;
    return Ok();
  }

  // Sorts one change into deleted or upserted. Mode 000000 means the side does not exist and
  // 160000 is a submodule, which is not imported. So removing a submodule changes nothing, a file
  // replaced by a submodule is deleted, and a submodule replaced by a file is a plain upsert.
  Status Record(const std::string& path) {
    const std::string& old_mode = raw_[0];
    const std::string& new_mode = raw_[1];
    const std::string& status = raw_[4];
    if (status.starts_with("D") || new_mode == "000000") {
      if (old_mode != "160000") deleted_.insert(path);
      return Ok();
    }
    if (new_mode == "160000") {
      if (old_mode != "000000" && old_mode != "160000") deleted_.insert(path);
      return Ok();
    }
    auto mode = parseOctalMode(new_mode);
    if (!mode) {
      return Fail(mode.error().Wrap(fmt::format(
          "invalid git file mode {} for {}", encoding::Quote(new_mode), path)));
    }
    // A path that cannot be placed below the mount ends the whole stream with an error; it is not
    // skipped.
    VN_TRY(account, localImportAccountPath(mount_, path));
    upserted_.insert(path);
    cur_.snapshot[account] = {account, path, raw_[3], *mode};
    // One commit can use the same blob for several paths; its id is listed once, in order of first
    // appearance.
    if (seen_ids_.insert(raw_[3]).second) new_ids_.push_back(raw_[3]);
    return Ok();
  }

  Status FinishOpen() {
    if (!open_) return Ok();
    // Cleared before the callback, so a commit is delivered once even when End follows directly.
    open_ = false;
    for (const std::string& d : deleted_) {
      // A path recorded both as deleted and as written counts as written.
      if (!upserted_.contains(d)) cur_.deleted.push_back(d);
    }
    cur_.upsertGitPaths.assign(upserted_.begin(), upserted_.end());
    // Ids and commit are moved out; Header sets both up again before their next use. An error from
    // the callback ends the parsing.
    return cb_(std::move(new_ids_), std::move(cur_));
  }

  const std::vector<localGitCommitPair>& pairs_;
  std::string mount_;
  const DeltaCallback& cb_;
  std::string buf_;
  size_t opened_ = 0;
  bool open_ = false;
  bool path_pending_ = false;
  std::vector<std::string> raw_;
  pendingLocalCommit cur_;
  std::set<std::string> deleted_, upserted_;  // sorted in byte order
  std::vector<std::string> new_ids_;
  std::set<std::string> seen_ids_;
};

// Every delete before every upsert, each group in path order: a folder that
// becomes a file (or a file that becomes a folder) is removed before its new
// form is written, which path order alone would do the other way round.
void sortLocalEdits(std::vector<v1::FileEdit>& edits) {
  std::stable_sort(edits.begin(), edits.end(),
                   [](const v1::FileEdit& a, const v1::FileEdit& b) {
                     const bool ad = a.op() == "delete",
                                bd = b.op() == "delete";
                     // With /a/x deleted and /a written, path order alone would put /a first,
                     // while /a is still a folder.
                     if (ad != bd) return ad;
                     return a.path() < b.path();
                   });
}

}  // namespace

// Returns the raw output untrimmed, NUL bytes included. The whole output is held in memory, so
// long streams go through localGitStream.
Result<std::string> localGitOutputBytes(const Context& ctx,
                                        const GitRunner& git,
                                        std::string_view dir,
                                        const std::vector<std::string>& args) {
  platform::Command cmd;
  cmd.argv = {"git"};
  cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
  cmd.env = git.env;
  cmd.dir = std::string(dir);
  VN_TRY(res, platform::RunCommand(ctx, cmd));
  // VN_TRY above handles a git that could not be run; this handles one that ran and reported
  // failure, and puts its stderr into the message.
  if (auto st = res.Err(); !st) {
    return Fail(gitFailure(joinArgs(args), res.stderr_data, st.error()));
  }
  return std::move(res.stdout_data);
}

Status localGitStream(const Context& ctx, const GitRunner& git,
                      std::string_view repo, std::vector<std::string> args,
                      std::string input, std::string_view what,
                      const std::function<Status(std::string_view)>& feed) {
  // A context of its own lets a parse failure stop git without cancelling the caller's context.
  auto [run_ctx, cancel] = Context::WithCancel(ctx);
  std::optional<Error> failed;
  std::string stderr_text;
  platform::Command cmd;
  cmd.argv = {"git"};
  cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
  cmd.env = git.env;
  cmd.dir = std::string(repo);
  cmd.stdin_data = std::move(input);
  // The output is parsed as it arrives; only the parse keeps what it needs.
  cmd.max_capture = 1;
  cmd.on_stdout = [&](std::string_view chunk) {
    // Git may still deliver output after the cancel; it is ignored, because the parser must not be
    // fed after an error.
    if (failed) return;
    if (auto st = feed(chunk); !st) {
      failed = st.error();
      cancel();
    }
  };
  cmd.on_stderr = [&](std::string_view chunk) {
    // The size is tested before appending, so the text can pass 64 KiB by one piece but does not
    // grow further.
    if (stderr_text.size() < (64 << 10)) stderr_text.append(chunk);
  };
  auto res = platform::RunCommand(run_ctx, cmd);
  cancel();
  // The order picks the cause over its effects: a parse failure led to the cancel, so it comes
  // before the run error. The caller's own cancellation comes before git's exit status, which
  // would merely show that the process was stopped.
  if (failed) return Fail(*failed);
  if (!res) return Fail(res.error());
  if (ctx.Done()) return ctx.Err();
  if (auto st = res->Err(); !st) {
    return Fail(gitFailure(what, stderr_text, st.error()));
  }
  return Ok();
}

Result<std::vector<std::string>> localGitSelectedCommits(const Context& ctx,
                                                         const GitRunner& git,
                                                         std::string_view repo,
                                                         std::string_view mode,
                                                         int max) {
  if (mode == "shallow") {
    VN_TRY(out, localGitOutputBytes(ctx, git, repo, {"rev-parse", "HEAD"}));
    return std::vector<std::string>{strings::Trim(out)};
  }
  std::vector<std::string> args = {"rev-list", "--topo-order"};
  // The limit keeps the newest commits, because rev-list starts at HEAD. With a history of A, B, C
  // and a limit of 2 it lists C, B, and the result is B, C. Zero or less means no limit.
  if (max > 0) args.push_back(fmt::format("--max-count={}", max));
  args.push_back("HEAD");
  VN_TRY(out, localGitOutputBytes(ctx, git, repo, args));
  std::vector<std::string> ids;
  for (const std::string& line : strings::Split(out, '\n')) {
    std::string id = strings::Trim(line);
    if (!id.empty()) ids.push_back(std::move(id));
  }
  // Topological order lists children before parents, so reversing it puts parents first, the order
  // in which commits have to be replayed.
  std::reverse(ids.begin(), ids.end());
  return ids;
}

localImportCommitMeta parseLocalImportCommitMeta(
    std::string_view commit, std::string_view name, std::string_view email,
    std::string_view date, std::string_view subject, std::string_view body) {
  // Every text travels in UTF-8 fields: a message in another encoding keeps
  // its readable parts and loses only the bytes that are not UTF-8.
  auto text = [](std::string_view s) {
    return encoding::ToValidUTF8(strings::Trim(s));
  };
  localImportCommitMeta m;
  m.AuthorName = text(name);
  m.AuthorEmail = text(email);
  m.Subject = text(subject);
  std::string_view full = body;
  // Cuts white space at the end alone, so the start of the message stays as written.
  while (!full.empty() && std::string_view(" \t\r\n").find(full.back()) !=
                              std::string_view::npos) {
    full.remove_suffix(1);
  }
  m.FullMessage = encoding::ToValidUTF8(full);
  // A date that cannot be parsed leaves AuthoredAt unset and is not an error; others are converted
  // to UTC.
  if (auto t = encoding::ParseRFC3339(strings::Trim(date))) {
    m.AuthoredAt = encoding::FormatRFC3339(t->UTC());
  }
  // The body is what follows the first line: for Fix x, a blank line and Details it is Details. A
  // message of one line has an empty body.
  if (size_t nl = m.FullMessage.find('\n'); nl != std::string::npos) {
    m.Body = strings::Trim(std::string_view(m.FullMessage).substr(nl + 1));
  }
  // Commits without a message still get a subject, built from the short commit id.
  if (m.Subject.empty()) {
    m.Subject = "Import git commit " + shortCommitID(commit);
  }
  return m;
}

Result<localImportCommitMeta> localGitCommitMetadata(const Context& ctx,
                                                     const GitRunner& git,
                                                     std::string_view repo,
                                                     std::string_view commit) {
  // Fields are separated by NUL, which cannot occur in names or subjects, and the full message
  // comes last because it can span many lines.
  VN_TRY(out, localGitOutputBytes(
                  ctx, git, repo,
                  {"log", "-1", "--format=%an%x00%ae%x00%aI%x00%s%x00%B",
                   std::string(commit)}));
  std::vector<std::string_view> parts = splitN(out, '\0', 5);
  if (parts.size() != 5) {
    return Fail("unexpected git log output for " + shortCommitID(commit));
  }
  return parseLocalImportCommitMeta(commit, parts[0], parts[1], parts[2],
                                    parts[3], parts[4]);
}

// Maps a path inside the repository to its place below the mount: /acme/vendor with src/a.c gives
// /acme/vendor/src/a.c. Paths that would leave the mount or use the reserved folder are errors.
// The snapshots are keyed by this result, and buildDeltaLocalEdits relies on deletes giving the
// same form.
Result<std::string> localImportAccountPath(std::string_view mount,
                                           std::string_view git_path) {
  auto refuse = [&](std::string_view why) {
    return Fail(fmt::format("refusing git path {}: {}",
                            encoding::Quote(git_path), why));
  };
  if (!encoding::ValidUTF8(git_path)) return refuse("it is not valid UTF-8");
  std::string p(git_path);
  // Backslashes become slashes before the checks, so a\..\b is judged as a/../b and refused. The
  // returned path has the slashes too.
  std::replace(p.begin(), p.end(), '\\', '/');
  if (p.empty() || p.front() == '/') return refuse("it is absolute");
  for (std::string_view seg : strings::Split(p, '/')) {
    // Empty segments come from a doubled or a trailing slash, as in a//b or a/.
    if (seg.empty() || seg == "." || seg == "..") {
      return refuse("it does not stay below the mount path");
    }
    // Applies at any depth, not just to the first segment.
    if (seg == ".vn") return refuse("the .vn folder is reserved");
  }
  std::string out(mount);
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out + "/" + p;
}

// Reads records of the form mode, type, id, tab, path. Adds the files to snapshot without clearing
// it first, and returns the blob ids without duplicates in order of first appearance.
Result<std::vector<std::string>> parseLocalGitTreeRecords(
    std::string_view out, std::string_view mount,
    std::map<std::string, localImportFile>& snapshot) {
  std::vector<std::string> ids;
  std::set<std::string> seen;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\0', start);
    if (end == std::string_view::npos) end = out.size();
    std::string_view rec = out.substr(start, end - start);
    start = end + 1;
    if (rec.empty()) continue;
    // Splits at the first tab, which ends the fixed fields; a path may contain tabs and spaces of
    // its own.
    size_t tab = rec.find('\t');
    if (tab == std::string_view::npos) {
      return Fail("malformed ls-tree record " + encoding::Quote(rec));
    }
    std::vector<std::string_view> f = fieldsOf(rec.substr(0, tab));
    // Skips submodules, which ls-tree lists as commit, in line with how DeltaParser treats them.
    if (f.size() < 3 || f[1] != "blob") continue;
    VN_TRY(mode, parseOctalMode(f[0]));
    const std::string git_path(rec.substr(tab + 1));
    VN_TRY(account, localImportAccountPath(mount, git_path));
    const std::string id(f[2]);
    snapshot[account] = {account, git_path, id, mode};
    if (seen.insert(id).second) ids.push_back(id);
  }
  return ids;
}

Result<std::vector<std::string>> localGitSnapshotMetadata(
    const Context& ctx, const GitRunner& git, std::string_view repo,
    std::string_view commit, std::string_view mount,
    std::map<std::string, localImportFile>& snapshot) {
  // The -z form prints paths unquoted and ends records with NUL, so unusual file names arrive byte
  // for byte.
  VN_TRY(out, localGitOutputBytes(
                  ctx, git, repo,
                  {"ls-tree", "-r", "-z", "--full-tree", std::string(commit)}));
  return parseLocalGitTreeRecords(out, mount, snapshot);
}

Status streamLocalGitDeltas(const Context& ctx, const GitRunner& git,
                            std::string_view repo,
                            const std::vector<localGitCommitPair>& pairs,
                            std::string_view mount, const DeltaCallback& cb) {
  if (pairs.empty()) return Ok();
  std::string input;
  // Two ids of 40 hex digits, a space and a newline.
  input.reserve(pairs.size() * 82);
  for (const localGitCommitPair& p : pairs) {
    // Git takes the second id as the commit's parent, so a merge is compared with the previous
    // imported commit and yields one diff, not one for each real parent.
    input += p.commitID + " " + p.prevID + "\n";
  }
  DeltaParser parser(pairs, mount, cb);
  VN_CHECK_OK(localGitStream(
      ctx, git, repo,
      {"diff-tree", "--stdin", "-r", "-z", "--no-renames", "--no-abbrev",
       "--always", "--format=COMMIT%x1f%H%x1f%an%x1f%ae%x1f%aI%x1f%s%x1f%B"},
      std::move(input), "diff-tree --stdin",
      [&parser](std::string_view chunk) { return parser.Feed(chunk); }));
  VN_CHECK_OK(parser.End());
  // Fewer commits than requested would leave holes in the history, so this is an error even when
  // git reported success.
  if (parser.opened() != pairs.size()) {
    return Fail(fmt::format("git diff-tree emitted {} of {} commit(s)",
                            parser.opened(), pairs.size()));
  }
  return Ok();
}

// Compares the files now under the mount with the full tree of a commit, so snapshot must be
// complete: a mounted path it lacks is deleted.
Result<std::vector<v1::FileEdit>> diffInitialLocalSnapshot(
    const MountedFiles& mounted,
    const std::map<std::string, localImportFile>& snapshot,
    const BlobMap& blobs) {
  std::set<std::string> all;
  for (const auto& [p, _] : mounted) all.insert(p);
  for (const auto& [p, _] : snapshot) all.insert(p);
  std::vector<v1::FileEdit> edits;
  for (const std::string& p : all) {
    auto s = snapshot.find(p);
    if (s == snapshot.end()) {
      v1::FileEdit e;
      e.set_op("delete");
      e.set_path(p);
      edits.push_back(std::move(e));
      continue;
    }
    auto b = blobs.find(s->second.GitBlobID);
    // Checked even for files that turn out unchanged, since the comparison needs the uploaded
    // content hash.
    if (b == blobs.end()) {
      return Fail(fmt::format("missing uploaded blob metadata for {} ({})", p,
                              s->second.GitBlobID));
    }
    auto m = mounted.find(p);
    // Same content and same mode need no edit, so importing an identical tree gives an empty list.
    // A changed mode alone is enough for an upsert.
    if (m != mounted.end() && m->second.ContentHash == b->second.ContentHash &&
        m->second.Mode == s->second.Mode) {
      continue;
    }
    v1::FileEdit e;
    e.set_op("upsert");
    e.set_path(p);
    e.set_blob_id(b->second.BlobID);
    e.set_content_hash(b->second.ContentHash);
    e.set_mode(s->second.Mode);
    edits.push_back(std::move(e));
  }
  sortLocalEdits(edits);
  return edits;
}

// Here snapshot holds just the files one commit wrote, because each entry becomes an upsert
// without a comparison; a full tree would rewrite every file.
Result<std::vector<v1::FileEdit>> buildDeltaLocalEdits(
    std::string_view mount, const std::vector<std::string>& deleted,
    const std::vector<std::string>& upserted,
    const std::map<std::string, localImportFile>& snapshot,
    const BlobMap& blobs) {
  std::vector<v1::FileEdit> edits;
  auto del = [&](const std::string& git_path) -> Status {
    VN_TRY(p, localImportAccountPath(mount, git_path));
    v1::FileEdit e;
    e.set_op("delete");
    e.set_path(p);
    edits.push_back(std::move(e));
    return Ok();
  };
  for (const std::string& d : deleted) VN_CHECK_OK(del(d));
  std::set<std::string> kept;
  for (const auto& [_, f] : snapshot) kept.insert(f.GitPath);
  for (const std::string& u : upserted) {
    // A path listed as written but absent from the snapshot has no content to write, so it is
    // turned into a delete.
    if (!kept.contains(u)) VN_CHECK_OK(del(u));
  }
  for (const auto& [p, f] : snapshot) {
    auto b = blobs.find(f.GitBlobID);
    if (b == blobs.end()) {
      return Fail(fmt::format("missing uploaded blob metadata for {} ({})", p,
                              f.GitBlobID));
    }
    v1::FileEdit e;
    e.set_op("upsert");
    e.set_path(p);
    e.set_blob_id(b->second.BlobID);
    e.set_content_hash(b->second.ContentHash);
    e.set_mode(f.Mode);
    edits.push_back(std::move(e));
  }
  // Needed because the deletes were added in two groups and a path may have to be freed before it
  // is written again.
  sortLocalEdits(edits);
  return edits;
}

}  // namespace vn::cmd::importcmd
