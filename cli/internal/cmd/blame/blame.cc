// `vn blame`: the server's line ranges and commits, printed one line per file
// line or as structured output.
#include "cli/internal/cmd/blame/blame.h"

#include <fmt/format.h>

#include <charconv>
#include <map>

#include "cli/clibase/args.h"
#include "cli/clibase/command_builder.h"
#include "cli/clibase/error.h"
#include "cli/clibase/output.h"
#include "cli/clibase/text.h"
#include "cli/internal/cmd/history/history.h"
#include "cli/internal/worktree/typed_path.h"
#include "core/encoding/unicode.h"
#include "core/encoding/utf8.h"
#include "core/strings/strings.h"
#include "proto/core/v1/repository.vnrpc.h"
#include "rpc/status.h"

namespace vn::cmd::blame {

namespace v1 = ::vornwell::core::v1;

// RunBlame checks the line range and path, asks the server for the blame and copies the reply into
// an Output, whose field tables describe the structured form. For text, it then reads the file at
// the commit the blame names, and PrintBlame joins ranges, commits and file text into one row per
// line. Ranges refer to commits by id, so both lists are needed to make sense of the result.
// NewCommand ties this to the command line and its flags.
const clibase::FieldTable<RangeOutput>& RangeOutput::JSONFields() {
  using R = RangeOutput;
  using F = clibase::FieldTable<R>;
  static const F table{F::Always("start_line", &R::start_line),
                       F::Always("line_count", &R::line_count),
                       F::Always("commit_id", &R::commit_id)};
  return table;
}

// Only the id is sure to be present; a commit without a changeset, for example, is written without
// changeset_id.
const clibase::FieldTable<CommitOutput>& CommitOutput::JSONFields() {
  using R = CommitOutput;
  using F = clibase::FieldTable<R>;
  static const F table{F::Always("id", &R::id),
                       F::OmitEmpty("author", &R::author),
                       F::OmitEmpty("created_at", &R::created_at),
                       F::OmitEmpty("summary", &R::summary),
                       F::OmitEmpty("changeset_id", &R::changeset_id),
                       F::OmitEmpty("changeset_url", &R::changeset_url)};
  return table;
}

const clibase::FieldTable<Output>& Output::JSONFields() {
  using R = Output;
  using F = clibase::FieldTable<R>;
  static const F table{F::Always("commit_id", &R::commit_id),
                       F::Always("path", &R::path),
                       F::Always("line_count", &R::line_count),
                       F::OmitEmpty("truncated", &R::truncated),
                       F::Always("ranges", &R::ranges),
                       F::Always("commits", &R::commits)};
  return table;
}

// "10,20" gives {10, 20} and "7" gives {7, 7}. A valid start is at least 1, so {0, 0} cannot be
// mistaken for a real range.
Result<std::pair<int64_t, int64_t>> ParseLines(std::string_view text) {
  std::string t = strings::Trim(text);
  if (t.empty()) return std::pair<int64_t, int64_t>{0, 0};
  auto number = [](std::string_view s) -> std::optional<int64_t> {
    std::string v = strings::Trim(s);
    std::string_view d = v;
    // from_chars accepts a minus sign but not a plus, so one plus is removed by hand. "-3" does
    // parse and is turned down by the range check below.
    if (d.starts_with('+')) d.remove_prefix(1);
    int64_t out = 0;
    auto [end, ec] = std::from_chars(d.data(), d.data() + d.size(), out);
    // The whole text must be used up, which rejects "10x", and "10,20,30" as well, whose second
    // part is "20,30". Numbers too large for int64_t fail through ec.
    if (d.empty() || ec != std::errc() || end != d.data() + d.size())
      return std::nullopt;
    return out;
  };
  size_t comma = t.find(',');
  auto start = number(std::string_view(t).substr(0, comma));
  auto end = comma == std::string::npos
                 ? start
                 : number(std::string_view(t).substr(comma + 1));
  if (!start || !end || *start < 1 || *end < *start) {
    return Fail(clibase::UserError("invalid_args",
                                   "--lines takes start,end such as 10,20"));
  }
  return std::pair<int64_t, int64_t>{*start, *end};
}

namespace {

constexpr std::string_view kUsage =
    "vn blame <path> [--lines start,end] [--slice account/slice]";

std::string FirstLine(const std::string& message) {
  return message.substr(0, message.find('\n'));
}

// Column width for line numbers: 120 gives 3.
size_t Digits(int64_t n) { return fmt::format("{}", n).size(); }

// Prints in the order of the ranges. The data must be the text of out.path at out.commit_id, or
// lines would be credited to the wrong commits.
Status PrintBlame(std::ostream& w, const Output& out, const std::string& data,
                  std::pair<int64_t, int64_t> lines) {
  std::vector<std::string_view> file_lines;
  size_t start = 0;
  // A final newline does not add an empty line: "a\nb\n" and "a\nb" both give two lines, while
  // "a\n\nb" gives three. The views point into data, so nothing is copied.
  while (start < data.size()) {
    size_t nl = data.find('\n', start);
    if (nl == std::string::npos) {
      file_lines.push_back(std::string_view(data).substr(start));
      break;
    }
    file_lines.push_back(std::string_view(data).substr(start, nl - start));
    start = nl + 1;
  }
  std::map<std::string, const CommitOutput*> by_id;
  size_t author_width = 0;
  for (const auto& c : out.commits) {
    by_id[c.id] = &c;
    // Taken over all commits, including those that --lines hides. The padding below subtracts an
    // author's width from this unsigned value, so it must be the largest or the subtraction would
    // wrap.
    author_width = std::max(author_width, encoding::DisplayWidth(c.author));
  }
  const int number_width = static_cast<int>(Digits(out.line_count));
  for (const auto& r : out.ranges) {
    auto it = by_id.find(r.commit_id);
    // A range whose commit is not in the list still prints, with "-" as its handle and a blank
    // author and date.
    const CommitOutput* c = it == by_id.end() ? nullptr : it->second;
    std::string handle =
        c == nullptr ? "" : history::ChangesetHandle(c->changeset_id);
    if (handle.empty()) handle = "-";
    std::string author = c == nullptr ? "" : c->author;
    std::string date = c == nullptr ? "" : c->created_at.substr(0, 10);
    // The sum is made in 64 bits so that it cannot overflow int32_t. A range starting at 5 with 3
    // lines covers 5, 6 and 7.
    for (int64_t n = r.start_line; n < int64_t{r.start_line} + r.line_count;
         n++) {
      if (lines.first > 0 && (n < lines.first || n > lines.second)) continue;
      // Line numbers start at 1 and the vector at 0. A number outside the text prints an empty
      // line instead of reading out of bounds.
      std::string_view text =
          n >= 1 && n <= static_cast<int64_t>(file_lines.size())
              ? file_lines[n - 1]
              : std::string_view();
      // Padding counts display columns, as the author column is a name.
      std::string pad(author_width - encoding::DisplayWidth(author), ' ');
      w << fmt::format("{} {:<10} ({}{} {} {:>{}}) {}\n",
                       clibase::ShortID(r.commit_id), handle, author, pad, date,
                       n, number_width, text);
    }
  }
  return Ok();
}

Status RunBlame(clibase::App& app, const Context& ctx, std::string_view arg,
                std::string_view slice_text, const clibase::Options& opts,
                std::string_view lines_text) {
  VN_TRY(lines, ParseLines(lines_text));
  auto resolved = app.ResolveCommitLogPath(arg);
  // Only a relative path outside a workspace gets this special message. Any other failure keeps
  // its own error, returned by the VN_TRY below.
  if (!resolved && !strings::Trim(arg).starts_with('/')) {
    auto ws = app.ReadWorkspaceConfig();
    if (!ws && clibase::IsUserErrorCode(ws.error(), "not_in_workspace")) {
      return Fail(clibase::UserError(
          "invalid_args", "relative blame paths require a workspace",
          "Pass an absolute account-rooted path such as /account/project/file "
          "or run vn blame from inside a workspace."));
    }
  }
  VN_TRY(path, std::move(resolved));
  if (!opts.quiet) worktree::NoteOtherReading(app, arg, path);
  return app.WithSession(ctx, [&](clibase::Session& s) -> Status {
    VN_TRY(slice, s.ResolveOptionalSliceRef(slice_text));
    v1::BlameFileRequest req;
    req.set_path(path);
    if (slice) *req.mutable_slice() = *slice;
    auto blamed = s.Repository().BlameFile(s.Ctx(), req);
    // The path check may return a more helpful error. If it finds nothing to report, the server's
    // original error is returned just after.
    if (!blamed && rpc::CodeOf(blamed.error()) == rpc::Code::kNotFound) {
      // Not at the head: say how the path was read, and what it names when
      // read from the current folder.
      VN_CHECK_OK(worktree::CheckTypedPathAtHead(app, s, strings::Trim(arg)));
    }
    if (!blamed) return Fail(blamed.error());
    const auto& resp = *blamed;
    Output out;
    out.commit_id = resp->commit_id();
    out.path = resp->path();
    out.line_count = resp->line_count();
    out.truncated = resp->truncated();
    for (const auto& r : resp->ranges())
      out.ranges.push_back({r.start_line(), r.line_count(), r.commit_id()});
    const std::string web = history::WebBase(app);
    for (const auto& c : resp->commits()) {
      CommitOutput co{c.id(),           c.author(),
                      c.created_at(),   FirstLine(c.message()),
                      c.changeset_id(), ""};
      co.changeset_url = history::ChangesetURL(
          web, history::ChangesetHandle(c.changeset_id()));
      out.commits.push_back(std::move(co));
    }
    // The output holds every range whatever --lines says; the line filter is applied only in this
    // text callback.
    return clibase::WriteSchemaOutput(app.Stdout(), opts, out, [&]() -> Status {
      v1::ReadFileRequest read;
      // Reads at the commit and path from the reply, not at the head again. A commit landing
      // between the two calls could otherwise shift the text against the ranges.
      read.set_commit_id(out.commit_id);
      read.set_path(out.path);
      if (slice) *read.mutable_slice() = *slice;
      VN_TRY(file, s.Repository().ReadFile(s.Ctx(), read));
      VN_CHECK_OK(PrintBlame(app.Stdout(), out, file->data(), lines));
      if (out.truncated && !out.ranges.empty()) {
        app.Stderr() << "note: history was read back to a limit; lines "
                        "credited to the oldest commit shown may be older\n";
      }
      return Ok();
    });
  });
}

}  // namespace

std::unique_ptr<command::Command> NewCommand(std::shared_ptr<clibase::App> app,
                                             const clibase::Options& options) {
  const clibase::CommandBuilder<> b(std::move(app), options);
  auto cmd =
      b.New("blame <path>",
            "Show which commit and changeset last changed each line of a file",
            clibase::ExactArgs(1, std::string(kUsage)));
  cmd->Long =
      "Show which commit, and the changeset that landed it, last changed each "
      "line of a file at the\nlatest commit, following the file across moves. "
      "Paths are workspace-relative inside a workspace,\nor account-rooted "
      "(/account/...). --json gives line ranges and the commits they name.";
  struct Flags {
    std::string slice, lines;
  };
  // The flag parser writes into this struct after NewCommand has returned, so it is shared with
  // the Run callback, which keeps it alive.
  auto fl = std::make_shared<Flags>();
  cmd->Flags().String(&fl->slice, "slice", "",
                      "read through this slice (default: the workspace's)");
  cmd->Flags()
      .String(&fl->lines, "lines", "",
              "only these lines, such as 10,20 (text output)")
      .Shorthand = "L";
  cmd->Run = [b, fl](command::Command& c,
                     const std::vector<std::string>& args) {
    // args[0] is sure to exist because the command was declared with exactly one argument.
    return RunBlame(b.app(), c.Context(), args[0], fl->slice, b.options(),
                    fl->lines);
  };
  clibase::WithSchemaOutput<Output>(&cmd->Annotations);
  return cmd;
}

}  // namespace vn::cmd::blame
