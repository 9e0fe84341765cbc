/*
 * Sends one code search request to the server and writes the matches as text or as schema output.
 * NewCommand binds the flags to a shared Flags value, which its Run hands to runSearch. That
 * function checks the scope, fills the request, makes the call inside a session and copies the
 * response into Output. The field tables name the JSON keys of that type, and the same type is
 * given to WithSchemaOutput when the command is built, so a new field belongs in the struct and in
 * its table.
 */
#include "cli/internal/cmd/search/search.h"

#include <fmt/format.h>

#include "cli/clibase/args.h"
#include "cli/clibase/command_builder.h"
#include "cli/clibase/error.h"
#include "cli/clibase/text.h"
#include "cli/internal/workspace/metadata.h"
#include "core/encoding/utf8.h"
#include "proto/core/v1/repository.vnrpc.h"

namespace vn::cmd::search {
namespace {

namespace v1 = ::vornwell::core::v1;
using encoding::TrimSpace;

constexpr std::string_view kUsage =
    "vn search <query> [--slice account:slice | --account slug | --all] "
    "[--path prefix] [--glob pattern] [--regex] [--case-sensitive] "
    "[--include-ignored] [--limit n]";

struct Flags {
  std::string slice, account, commit, path, glob;
  bool all = false, regex = false, case_sensitive = false,
       include_ignored = false;
  int limit = 50;
};

// The table is built on first use and lives until the program ends, so the returned reference
// stays valid. It rewords only the unimplemented status, which here means a server without this
// search call.
const clibase::DomainErrorOverrides& Overrides() {
  static const clibase::DomainErrorOverrides table = {
      {clibase::StatusCode::kUnimplemented,
       {"", "this server does not support RepositoryService.SearchCode",
        "Upgrade the server.", nullptr}},
  };
  return table;
}

Status runSearch(clibase::App& app, const Context& ctx,
                 const clibase::Options& opts, const Flags& f,
                 const std::string& query) {
  // The trimmed copies decide whether a scope was given, so a value made only of spaces counts as
  // not passed.
  const std::string slice_flag(TrimSpace(f.slice));
  const std::string account_flag(TrimSpace(f.account));
  // Counts the chosen scopes: --slice with --all gives 2 and is refused before a session is
  // opened. Zero is allowed and leads to the workspace default below.
  const int scopes = (slice_flag.empty() ? 0 : 1) +
                     (account_flag.empty() ? 0 : 1) + (f.all ? 1 : 0);
  if (scopes > 1) {
    return Fail(clibase::UserError(
        "invalid_args", "pass at most one of --slice, --account, or --all",
        "Choose one search scope or omit all three to default to the current "
        "workspace slice."));
  }
  v1::SearchCodeRequest req;
  req.set_query(query);
  req.set_commit_id(std::string(TrimSpace(f.commit)));
  req.set_path_prefix(std::string(TrimSpace(f.path)));
  req.set_glob(std::string(TrimSpace(f.glob)));
  req.set_regex(f.regex);
  req.set_case_sensitive(f.case_sensitive);
  req.set_include_ignored(f.include_ignored);
  // The limit is passed on unchanged; the maximum named in the flag's help text is the server's.
  req.set_max_results(f.limit);
  // At most one branch sets a scope, as the count above ensures. A slice or account that does not
  // parse returns its error here, before any call is made.
  if (!slice_flag.empty()) {
    VN_TRY(ref, clibase::ParseSliceRef(f.slice));
    *req.mutable_slice() = std::move(ref);
  } else if (!account_flag.empty()) {
    VN_TRY(slug, clibase::NormalizeSlug(f.account, "account"));
    req.set_account(std::move(slug));
  } else if (!f.all) {
    // Outside a workspace (or with an unreadable one) the server chooses.
    if (auto cfg = app.ReadWorkspaceConfig()) {
      const std::string account(TrimSpace(cfg->account));
      const std::string slice(TrimSpace(cfg->slice));
      // Both parts are needed. If either is blank the request carries no slice and no account,
      // which is also what --all sends.
      if (!account.empty() && !slice.empty()) {
        req.mutable_slice()->set_account(account);
        req.mutable_slice()->set_slice(slice);
      }
    }
  }
  v1::SearchCodeResponse resp;
  // The response is moved into a variable outside the callback because it is read after the
  // session call has returned. A failed call gets its hints from Overrides before the error is
  // passed up.
  VN_CHECK_OK(app.WithSession(ctx, [&](clibase::Session& s) -> Status {
    auto got = s.Repository().SearchCode(s.Ctx(), req);
    if (!got) return Fail(clibase::WithDomainErrorHints(got.error(), Overrides()));
    resp = std::move(**got);
    return Ok();
  }));
  Output out;
  out.Query = query;
  out.CommitID = resp.commit_id();
  for (const v1::SearchCodeMatch& m : resp.matches()) {
    // The slice starts empty and is filled only when the match names both parts, giving for
    // example "acme:web". Left empty, it is omitted from the JSON.
    MatchOutput mo{m.path(), m.line(), m.column(), m.text(), ""};
    if (m.has_slice() && !m.slice().account().empty() &&
        !m.slice().slice().empty()) {
      mo.Slice = m.slice().account() + ":" + m.slice().slice();
    }
    out.Matches.push_back(std::move(mo));
  }
  out.Truncated = resp.truncated();
  out.IndexSource = resp.index_source();
  out.ShardsTotal = resp.shards_total();
  out.ShardsRouted = resp.shards_routed();
  out.DeltaFilesScanned = resp.delta_files_scanned();
  // The callback writes the text form. Match lines go to stdout, while the summary and "no
  // matches" go to stderr, so piped output holds nothing but matches. Finding nothing still
  // returns Ok.
  return clibase::WriteSchemaOutput(app.Stdout(), opts, out, [&] {
    if (out.Matches.empty()) {
      app.Stderr() << "no matches\n";
      return Ok();
    }
    for (const MatchOutput& m : out.Matches) {
      app.Stdout() << fmt::format("{}:{}:{}: {}\n", m.Path, m.Line, m.Column,
                                  m.Text);
    }
    app.Stderr() << SummaryLine(out);
    return Ok();
  });
}

}  // namespace

const clibase::FieldTable<MatchOutput>& MatchOutput::JSONFields() {
  using F = clibase::FieldTable<MatchOutput>;
  static const F table{F::Always("path", &MatchOutput::Path),
                       F::Always("line", &MatchOutput::Line),
                       F::Always("column", &MatchOutput::Column),
                       F::Always("text", &MatchOutput::Text),
                       F::OmitEmpty("slice", &MatchOutput::Slice)};
  return table;
}

// The query and the matches are always written, so a reader can rely on the matches key even when
// the search found nothing. The other keys appear only when they have a value.
const clibase::FieldTable<Output>& Output::JSONFields() {
  using F = clibase::FieldTable<Output>;
  static const F table{
      F::Always("query", &Output::Query),
      F::OmitEmpty("commit_id", &Output::CommitID),
      F::Always("matches", &Output::Matches),
      F::OmitEmpty("truncated", &Output::Truncated),
      F::OmitEmpty("index_source", &Output::IndexSource),
      F::OmitEmpty("shards_total", &Output::ShardsTotal),
      F::OmitEmpty("shards_routed", &Output::ShardsRouted),
      F::OmitEmpty("delta_files_scanned", &Output::DeltaFilesScanned)};
  return table;
}

// For 3 matches, truncated, from index source "x" with 2 of 8 shards routed, the line reads "3
// match(es) (truncated) [x 2/8 shards]".
std::string SummaryLine(const Output& out) {
  std::string line = fmt::format("{} match(es)", out.Matches.size());
  if (out.Truncated) line += " (truncated)";
  if (!out.IndexSource.empty()) {
    // With no shard total the counts are left out, giving "[x]" rather than "[x 0/0 shards]".
    // Without an index source the whole bracket is missing.
    if (out.ShardsTotal < 1) {
      line += fmt::format(" [{}]", out.IndexSource);
    } else {
      line += fmt::format(" [{} {}/{} shards]", out.IndexSource,
                          out.ShardsRouted, out.ShardsTotal);
    }
  }
  return line + "\n";
}

std::unique_ptr<command::Command> NewCommand(std::shared_ptr<clibase::App> app,
                                             const clibase::Options& options) {
  const clibase::CommandBuilder<> b(std::move(app), options);
  auto cmd =
      b.New("search <query>",
            "Search source code across a slice, an account, or all accessible "
            "accounts",
            clibase::ExactArgs(1, std::string(kUsage)));
  cmd->Long =
      "Search file contents on the server using stateless sharded trigram "
      "indexes.\nInside a workspace, defaults to the workspace's slice unless "
      "--account or --all is passed.";
  // The flag set stores raw pointers into this object, so it must not move or die before parsing.
  // Run captures the shared pointer, which keeps the values alive after this function returns.
  auto f = std::make_shared<Flags>();
  command::FlagSet& fs = cmd->Flags();
  fs.String(&f->slice, "slice", "",
            "scope search to this slice (account:slice or account/slice)");
  fs.String(&f->account, "account", "", "scope search to this account slug");
  fs.Bool(&f->all, "all", false,
          "search across all accounts and shared slices you can read");
  fs.String(&f->commit, "commit", "",
            "search at this commit id (default: refs/global/main head)");
  fs.String(&f->path, "path", "", "restrict search to paths under this prefix");
  fs.String(&f->glob, "glob", "",
            "restrict search to files matching this glob (e.g. '*.go', "
            "'**/*.tsx')");
  fs.Bool(&f->regex, "regex", false,
          "interpret query as a Go RE2 regular expression");
  fs.Bool(&f->case_sensitive, "case-sensitive", false,
          "match letter case strictly");
  fs.Bool(&f->include_ignored, "include-ignored", false,
          "include normally ignored paths (vendor/, node_modules/, lockfiles)");
  // The default of 50 also stands in Flags, so change both together.
  fs.Int(&f->limit, "limit", 50,
         "maximum number of line matches to return (server max 100)");
  clibase::WithSchemaOutput<Output>(&cmd->Annotations);
  cmd->Run = [b, f](command::Command& c, const std::vector<std::string>& args) {
    // Reading args[0] relies on the ExactArgs(1) check set above. The flags are read only now,
    // when Run is called, so they hold the parsed values.
    return runSearch(b.app(), c.Context(), b.options(), *f, args[0]);
  };
  return cmd;
}

}  // namespace vn::cmd::search
