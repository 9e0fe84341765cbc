/*
 * Builds the codeintel command group, which uploads, lists and deletes SCIP indexes and resolves
 * the symbol at a file position. Upload and resolve check their argument before opening a session;
 * delete needs only an index id and so takes a plain session, while the others work within a
 * slice. Each run function sends its request, turns the answer into an output struct and gives
 * that struct to WriteSchemaOutput along with a callback that prints the text form. Failures of
 * the CodeIntel calls pass through Wrapped, which adds the hints from ErrorOverrides. The flag
 * structs are filled after NewCommand has returned and live on in the Run closures.
 */
#include "cli/internal/cmd/codeintel/codeintel.h"

#include <fmt/format.h>

#include <charconv>
#include <limits>

#include "cli/clibase/args.h"
#include "cli/clibase/command_builder.h"
#include "cli/clibase/error.h"
#include "core/encoding/quote.h"
#include "core/encoding/utf8.h"
#include "core/paths/paths.h"
#include "core/strings/strings.h"
#include "platform/fs.h"
#include "proto/core/v1/codeintel.vnrpc.h"
#include "proto/core/v1/slice.vnrpc.h"
#include "rpc/wire.h"

namespace vn::cmd::codeintel {
namespace {

using clibase::UserError;
using encoding::TrimSpace;

constexpr std::string_view kUploadUsage =
    "vn codeintel upload <file.scip> [--slice account/slice] [--commit id] "
    "[--indexer name] [--indexer-version ver] [--path-prefix prefix]";
constexpr std::string_view kListUsage =
    "vn codeintel list [--slice account/slice] [--commit id] [--limit n]";
constexpr std::string_view kDeleteUsage = "vn codeintel delete <index-id>";
constexpr std::string_view kResolveUsage =
    "vn codeintel resolve <path>:<line>:<col> [--slice account/slice] "
    "[--commit id] [--changeset id] [--patchset id] [--limit n]";

// A decimal number read as a whole, an optional sign allowed.
std::optional<int64_t> ParseDecimal(std::string_view s) {
  // std::from_chars accepts a leading minus but no plus, so the plus is taken off first: "+42"
  // reads as 42.
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  int64_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Both tests are needed: "10x" parses as 10 without an error and is caught only because the
  // pointer stops at the x, while a number too large for 64 bits sets the error code.
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

std::string SliceText(const v1::CodeIntelIndex& index) {
  // Without this check an index that has no slice would show as a bare "/".
  if (!index.has_slice()) return "";
  return index.slice().account() + "/" + index.slice().slice();
}

// Joins name and version as "name@version", or gives the name alone when there is no version. With
// neither it gives "-", so the tab-separated list row keeps a visible value in that column.
std::string IndexerText(const IndexOutput& o) {
  std::string s = o.IndexerName;
  if (!o.IndexerVersion.empty()) s += "@" + o.IndexerVersion;
  return s.empty() ? "-" : s;
}

// A CodeIntelService failure with the package's overrides attached.
Error Wrapped(const Error& err) {
  return clibase::WithDomainErrorHints(err, ErrorOverrides());
}

// Flag values as typed. runUpload trims the commit, indexer and prefix texts when it builds the
// request; the slice goes to WithSliceSession untouched.
struct UploadFlags {
  std::string slice, commit, indexer, indexer_version, path_prefix;
  bool no_compress = false;
};

// Reads the whole index into memory and compresses it if needed before the session is opened, so a
// missing or empty file fails without contacting the server.
Status runUpload(const Context& ctx, clibase::App& app,
                 const clibase::Options& opts, const UploadFlags& f,
                 const std::string& file) {
  auto data = platform::ReadFile(file);
  if (!data) {
    return Fail(UserError(
        "read_failed", fmt::format("read {}: {}", file, data.error().Text()),
        "Check that the .scip index file exists and is readable."));
  }
  if (data->empty()) {
    return Fail(UserError("empty_file", fmt::format("file {} is empty", file),
                          "Generate a non-empty SCIP index before uploading."));
  }
  std::string payload = std::move(*data);
  // A gzip stream starts with the bytes 0x1f 0x8b. The size test guards the two reads, and the
  // casts matter where char is signed: there 0x8b would be read as -117 and never equal 139.
  const bool gzipped = payload.size() >= 2 &&
                       static_cast<unsigned char>(payload[0]) == 0x1f &&
                       static_cast<unsigned char>(payload[1]) == 0x8b;
  // Data that is already gzip is not packed a second time. The --no-compress flag only skips this
  // step; it does not unpack a .scip.gz file, which is sent as it is.
  if (!f.no_compress && !gzipped) {
    VN_TRY(compressed, rpc::wire::FindCodec("gzip")->Compress(payload));
    payload = std::move(compressed);
  }
  std::string commit = strings::Trim(f.commit);
  // The flag wins over the environment, and a flag of blanks counts as unset. If both are empty,
  // the request carries an empty commit id.
  if (commit.empty()) commit = strings::Trim(app.Getenv("VORNWELL_COMMIT"));
  return clibase::WithSliceSession(
      app, ctx, f.slice, true,
      [&](clibase::Session& s, const v1::SliceRef& slice) -> Status {
        v1::UploadCodeIntelIndexRequest req;
        *req.mutable_slice() = slice;
        req.set_commit_id(commit);
        // Moved to spare another copy of a possibly large index. The payload is gone from the
        // enclosing function afterwards, so this callback must not run twice.
        req.set_scip_data(std::move(payload));
        req.set_indexer_name(strings::Trim(f.indexer));
        req.set_indexer_version(strings::Trim(f.indexer_version));
        req.set_path_prefix(strings::Trim(f.path_prefix));
        auto resp = s.CodeIntel().UploadCodeIntelIndex(s.Ctx(), req);
        if (!resp) return Fail(Wrapped(resp.error()));
        IndexOutput out = toIndexOutput(**resp);
        // The text is printed from the same struct that is handed over for structured output, so
        // the two forms show the same values. ShortCommit shortens the commit in the text only.
        return clibase::WriteSchemaOutput(app.Stdout(), opts, out, [&] {
          app.Stdout() << fmt::format(
              "uploaded codeintel index {} for {} @ {} ({} files, {} symbols, "
              "{} occurrences)\n",
              out.ID, out.Slice, ShortCommit(out.CommitID), out.DocumentCount,
              out.SymbolCount, out.OccurrenceCount);
          return Ok();
        });
      });
}

struct ListFlags {
  std::string slice, commit;
  // NewCommand repeats this default when it registers the flag; change the two together.
  int limit = 50;
};

Status runList(const Context& ctx, clibase::App& app,
               const clibase::Options& opts, const ListFlags& f) {
  return clibase::WithSliceSession(
      app, ctx, f.slice, true,
      [&](clibase::Session& s, const v1::SliceRef& slice) -> Status {
        v1::ListCodeIntelIndexesRequest req;
        *req.mutable_slice() = slice;
        req.set_commit_id(strings::Trim(f.commit));
        // The limit goes out as typed, with no range check on this side.
        req.set_limit(f.limit);
        auto resp = s.CodeIntel().ListCodeIntelIndexes(s.Ctx(), req);
        if (!resp) return Fail(Wrapped(resp.error()));
        ListOutput out;
        for (const auto& index : (*resp)->indexes())
          out.Indexes.push_back(toIndexOutput(index));
        return clibase::WriteSchemaOutput(app.Stdout(), opts, out, [&] {
          // The notice belongs to the text form; structured output gets the struct with its empty
          // list.
          if (out.Indexes.empty()) {
            app.Stdout() << "no codeintel indexes uploaded\n";
            return Ok();
          }
          for (const IndexOutput& o : out.Indexes) {
            app.Stdout() << fmt::format(
                "{}\t{}\t{}\t{} files\t{} symbols\t{}\n", o.ID,
                ShortCommit(o.CommitID), IndexerText(o), o.DocumentCount,
                o.SymbolCount, o.CreatedAt);
          }
          return Ok();
        });
      });
}

Status runDelete(const Context& ctx, clibase::App& app,
                 const clibase::Options& opts, std::string_view arg) {
  // The trimmed id serves the request, the output struct and the message alike.
  const std::string id = strings::Trim(arg);
  return app.WithSession(ctx, [&](clibase::Session& s) -> Status {
    v1::DeleteCodeIntelIndexRequest req;
    req.set_id(id);
    auto resp = s.CodeIntel().DeleteCodeIntelIndex(s.Ctx(), req);
    if (!resp) return Fail(Wrapped(resp.error()));
    // Nothing is read from the response. Reaching this line means the call succeeded, which is why
    // Deleted can be set to true here.
    DeleteOutput out{id, true};
    return clibase::WriteSchemaOutput(app.Stdout(), opts, out, [&] {
      app.Stdout() << fmt::format("deleted codeintel index {}\n", id);
      return Ok();
    });
  });
}

struct ResolveFlags {
  std::string slice, commit, changeset, patchset, symbol_hint;
  // NewCommand repeats this default when it registers the flag; change the two together.
  int limit = 100;
};

// Prints only the start of each range, as in "  /server/main.go:42:10  " followed by the preview.
// The end position, enclosing symbol and commit stay in the output struct.
void PrintLocations(std::ostream& out, const std::vector<LocationOutput>& locs) {
  for (const LocationOutput& l : locs) {
    out << fmt::format("  {}:{}:{}  {}\n", l.Path, l.StartLine, l.StartCol,
                       l.LinePreview);
  }
}

Status runResolve(const Context& ctx, clibase::App& app,
                  const clibase::Options& opts, const ResolveFlags& f,
                  std::string_view arg) {
  // Parsed before the session is opened, so a malformed target is reported without contacting the
  // server.
  VN_TRY(pos, parseTargetPos(arg));
  return clibase::WithSliceSession(
      app, ctx, f.slice, true,
      [&](clibase::Session& s, const v1::SliceRef& slice) -> Status {
        std::vector<std::string> included;
        // Only a relative path needs the slice definition; a path that starts with "/" saves the
        // extra call. ServerPath below makes the same distinction and then ignores the list.
        if (!pos.path.starts_with('/')) {
          v1::ResolveSliceRequest rs;
          *rs.mutable_ref() = slice;
          // A failed lookup only means the path is taken from "/".
          if (auto got = s.Slice().ResolveSlice(s.Ctx(), rs);
              got && (*got)->has_definition()) {
            for (const auto& p : (*got)->definition().included_paths())
              included.push_back(p);
          }
        }
        v1::ResolveSymbolRequest req;
        *req.mutable_slice() = slice;
        req.set_commit_id(strings::Trim(f.commit));
        // With the included paths left empty, whether by a failed lookup or a slice without a
        // definition, a relative "main.go" is sent as "/main.go".
        req.set_path(ServerPath(pos.path, included));
        req.set_line(pos.line);
        req.set_col(pos.column);
        req.set_symbol_hint(strings::Trim(f.symbol_hint));
        req.set_changeset_id(strings::Trim(f.changeset));
        req.set_patchset_id(strings::Trim(f.patchset));
        // Bounds the references alone; the request sets no limit for definitions or
        // implementations.
        req.set_reference_limit(f.limit);
        auto resp = s.CodeIntel().ResolveSymbol(s.Ctx(), req);
        if (!resp) return Fail(Wrapped(resp.error()));
        // Refers into resp, which lives until this callback ends. The fields are copied into out
        // below.
        const v1::ResolveSymbolResponse& r = **resp;
        ResolveOutput out;
        out.Precision = r.precision();
        out.IndexedCommitID = r.indexed_commit_id();
        out.IndexerName = r.indexer_name();
        out.IndexerVersion = r.indexer_version();
        out.Symbol = r.symbol();
        out.DisplayName = r.display_name();
        out.Kind = r.kind();
        out.HoverMarkdown = r.hover_markdown();
        out.Definitions = toLocationOutputs(r.definitions());
        out.Implementations = toLocationOutputs(r.implementations());
        out.References = toLocationOutputs(r.references());
        out.TotalReferences = r.total_references();
        return clibase::WriteSchemaOutput(app.Stdout(), opts, out, [&] {
          std::ostream& w = app.Stdout();
          w << fmt::format("{} ({}) [{}]\n", out.DisplayName, out.Kind,
                           out.Precision);
          if (!out.HoverMarkdown.empty())
            w << fmt::format("\n{}\n", out.HoverMarkdown);
          // Each section is left out when its list is empty, so a symbol without hover text or
          // locations prints just the heading line.
          if (!out.Definitions.empty()) {
            w << "\nDefinitions:\n";
            PrintLocations(w, out.Definitions);
          }
          if (!out.Implementations.empty()) {
            w << "\nImplementations:\n";
            PrintLocations(w, out.Implementations);
          }
          if (!out.References.empty()) {
            // The first number is how many references came back, the second the total the server
            // reports. With a limit of 100 and 340 known references the heading can read
            // "References (100 of 340):".
            w << fmt::format("\nReferences ({} of {}):\n",
                             out.References.size(), out.TotalReferences);
            PrintLocations(w, out.References);
          }
          return Ok();
        });
      });
}

}  // namespace

const clibase::FieldTable<IndexOutput>& IndexOutput::JSONFields() {
  using F = clibase::FieldTable<IndexOutput>;
  // The counts are written even when they are zero, so a reader of the JSON can tell an index
  // without symbols from a missing value. The descriptive texts drop out when empty.
  static const F table{
      F::Always("id", &IndexOutput::ID),
      F::Always("slice", &IndexOutput::Slice),
      F::Always("commit_id", &IndexOutput::CommitID),
      F::OmitEmpty("indexer_name", &IndexOutput::IndexerName),
      F::OmitEmpty("indexer_version", &IndexOutput::IndexerVersion),
      F::Always("document_count", &IndexOutput::DocumentCount),
      F::Always("symbol_count", &IndexOutput::SymbolCount),
      F::Always("occurrence_count", &IndexOutput::OccurrenceCount),
      F::Always("size_bytes", &IndexOutput::SizeBytes),
      F::OmitEmpty("uploaded_by", &IndexOutput::UploadedBy),
      F::OmitEmpty("created_at", &IndexOutput::CreatedAt)};
  return table;
}

const clibase::FieldTable<ListOutput>& ListOutput::JSONFields() {
  using F = clibase::FieldTable<ListOutput>;
  // The key is written for an empty list too, so scripts can iterate over it without first testing
  // for it.
  static const F table{F::Always("indexes", &ListOutput::Indexes)};
  return table;
}

const clibase::FieldTable<DeleteOutput>& DeleteOutput::JSONFields() {
  using F = clibase::FieldTable<DeleteOutput>;
  static const F table{F::Always("id", &DeleteOutput::ID),
                       F::Always("deleted", &DeleteOutput::Deleted)};
  return table;
}

const clibase::FieldTable<LocationOutput>& LocationOutput::JSONFields() {
  using F = clibase::FieldTable<LocationOutput>;
  // Path and range are present in each location; the texts that add context appear only when they
  // have a value.
  static const F table{
      F::Always("path", &LocationOutput::Path),
      F::Always("start_line", &LocationOutput::StartLine),
      F::Always("start_col", &LocationOutput::StartCol),
      F::Always("end_line", &LocationOutput::EndLine),
      F::Always("end_col", &LocationOutput::EndCol),
      F::OmitEmpty("line_preview", &LocationOutput::LinePreview),
      F::OmitEmpty("enclosing_symbol", &LocationOutput::EnclosingSymbol),
      F::OmitEmpty("commit_id", &LocationOutput::CommitID)};
  return table;
}

const clibase::FieldTable<ResolveOutput>& ResolveOutput::JSONFields() {
  using F = clibase::FieldTable<ResolveOutput>;
  // Precision is the one key written regardless of the answer. Readers of the JSON must allow for
  // any of the others being absent.
  static const F table{
      F::Always("precision", &ResolveOutput::Precision),
      F::OmitEmpty("indexed_commit_id", &ResolveOutput::IndexedCommitID),
      F::OmitEmpty("indexer_name", &ResolveOutput::IndexerName),
      F::OmitEmpty("indexer_version", &ResolveOutput::IndexerVersion),
      F::OmitEmpty("symbol", &ResolveOutput::Symbol),
      F::OmitEmpty("display_name", &ResolveOutput::DisplayName),
      F::OmitEmpty("kind", &ResolveOutput::Kind),
      F::OmitEmpty("hover_markdown", &ResolveOutput::HoverMarkdown),
      F::OmitEmpty("definitions", &ResolveOutput::Definitions),
      F::OmitEmpty("implementations", &ResolveOutput::Implementations),
      F::OmitEmpty("references", &ResolveOutput::References),
      F::OmitEmpty("total_references", &ResolveOutput::TotalReferences)};
  return table;
}

// Splits from the right, so a path may itself contain colons: "a:b.go:42:10" gives the path
// "a:b.go". In "server/main.go:42:10" the last colon is at i = 17 and the one before it at j = 14,
// which makes the line the two characters from 15 and the column the rest from 18. Error messages
// quote the whole trimmed target.
Result<TargetPos> parseTargetPos(std::string_view text) {
  const std::string t = strings::Trim(text);
  const std::string quoted = encoding::Quote(t);
  auto bad_target = [&] {
    return Fail(UserError(
        "invalid_position", fmt::format("invalid target {}", quoted),
        "Pass <path>:<line>:<col> with 1-based line and column (e.g. "
        "server/main.go:42:10)."));
  };
  const size_t i = t.rfind(':');
  // Refusing i == 0 also keeps i - 1 below from wrapping round, as size_t is unsigned.
  if (i == std::string::npos || i == 0) return bad_target();
  const size_t j = t.rfind(':', i - 1);
  // A target such as "main.go:42" has no second colon and ends here, as does ":42:10", whose path
  // would be empty.
  if (j == std::string::npos || j == 0) return bad_target();
  // Values beyond 32 bits cannot be sent and are refused like any bad number.
  auto number = [](std::string_view s) -> std::optional<int32_t> {
    auto v = ParseDecimal(s);
    // Parsing into 64 bits first lets 2147483648 be recognised and refused here, before the cast
    // could change its value. Zero is refused too, since positions count from 1.
    if (!v || *v < 1 || *v > std::numeric_limits<int32_t>::max())
      return std::nullopt;
    return static_cast<int32_t>(*v);
  };
  TargetPos pos;
  // Trimmed again because blanks may stand before the colon, as in "main.go :42:10". The numbers
  // get no such leniency: "main.go: 42:10" fails as a bad line number.
  pos.path = strings::Trim(std::string_view(t).substr(0, j));
  auto line = number(std::string_view(t).substr(j + 1, i - j - 1));
  // The line is judged before the column, so a target with both wrong reports the line. An empty
  // part, as in "main.go::10", fails here as well.
  if (!line) {
    return Fail(UserError("invalid_position",
                          fmt::format("invalid line number in {}", quoted),
                          "Line number must be a positive 1-based integer."));
  }
  auto col = number(std::string_view(t).substr(i + 1));
  if (!col) {
    return Fail(UserError("invalid_position",
                          fmt::format("invalid column number in {}", quoted),
                          "Column number must be a positive 1-based integer."));
  }
  pos.line = *line;
  pos.column = *col;
  return pos;
}

IndexOutput toIndexOutput(const v1::CodeIntelIndex& index) {
  IndexOutput o;
  o.ID = index.id();
  o.Slice = SliceText(index);
  o.CommitID = index.commit_id();
  o.IndexerName = index.indexer_name();
  o.IndexerVersion = index.indexer_version();
  o.DocumentCount = index.document_count();
  o.SymbolCount = index.symbol_count();
  o.OccurrenceCount = index.occurrence_count();
  o.SizeBytes = index.size_bytes();
  // The username is preferred for display; the subject id stands in when the server sends none.
  o.UploadedBy = index.uploaded_by_username().empty()
                     ? index.uploaded_by_subject_id()
                     : index.uploaded_by_username();
  o.CreatedAt = index.created_at();
  return o;
}

// Copies the locations in the order received. The struct is filled by position, so the order of
// values here must follow the order of the members of LocationOutput; neighbouring numbers swapped
// by mistake would still compile.
std::vector<LocationOutput> toLocationOutputs(
    const google::protobuf::RepeatedPtrField<v1::CodeIntelLocation>& locs) {
  std::vector<LocationOutput> out;
  out.reserve(locs.size());
  for (const v1::CodeIntelLocation& l : locs) {
    out.push_back({l.path(), l.start_line(), l.start_col(), l.end_line(),
                   l.end_col(), l.line_preview(), l.enclosing_symbol(),
                   l.commit_id()});
  }
  return out;
}

// Shortens a commit id for text output: "sha256:0123456789abcdef" becomes "0123456789ab". An id
// under 12 characters comes back whole and an empty one stays empty, as substr stops at the end of
// the text.
std::string ShortCommit(std::string_view commit_id) {
  // Without this the seven characters of the prefix would use up most of the twelve and leave only
  // five digits of the hash.
  if (commit_id.starts_with("sha256:")) commit_id.remove_prefix(7);
  return std::string(commit_id.substr(0, 12));
}

// Turns a path typed by the user into one that starts at the server's root. A path that already
// starts with "/" is returned as typed, without going through Clean.
std::string ServerPath(std::string_view path,
                       const std::vector<std::string>& included_paths) {
  if (path.starts_with('/')) return std::string(path);
  // A single included path can serve as the base: "main.go" with {"/server/"} becomes
  // "/server/main.go". With none or several there is no one base to choose, so the path is taken
  // from "/".
  if (included_paths.size() == 1) {
    std::string_view root = included_paths.front();
    // Avoids a doubled slash at the join. A root of "/" becomes empty here, and "main.go" then
    // gives "/main.go".
    if (root.ends_with('/')) root.remove_suffix(1);
    return paths::Clean(std::string(root) + "/" + std::string(path));
  }
  return paths::Clean("/" + std::string(path));
}

// Replacement texts for two status codes, used by Wrapped for each CodeIntel call in this package.
// The entries are filled by position, and the static table is built once, so the reference stays
// valid.
const clibase::DomainErrorOverrides& ErrorOverrides() {
  static const clibase::DomainErrorOverrides table = {
      {clibase::StatusCode::kUnimplemented,
       {"", "this server does not support CodeIntelService",
        "Upgrade the server.", nullptr}},
      {clibase::StatusCode::kPermissionDenied,
       {"", "",
        "Uploading or deleting SCIP indexes requires write access to the "
        "slice.",
        nullptr}},
  };
  return table;
}

std::unique_ptr<command::Command> NewCommand(std::shared_ptr<clibase::App> app,
                                             const clibase::Options& options) {
  // The app is moved into the builder, and each Run closure takes its own copy of b, so the
  // closures do not depend on this local.
  const clibase::CommandBuilder<> b(std::move(app), options);
  auto group = b.New(
      "codeintel",
      "Upload and query SCIP code intelligence indexes and semantic symbols");
  group->Long =
      "Manage SCIP code intelligence indexes for precise cross-file symbol "
      "navigation (go-to-definition, implementations, find-references, "
      "hover), or resolve symbols directly from the CLI.";
  clibase::MarkSchemaGroup(&group->Annotations);
  group->Run = [](command::Command& cmd, const std::vector<std::string>&) {
    return clibase::RequireSubcommand("codeintel",
                                      [&cmd] { (void)cmd.Help(); });
  };

  auto upload = b.New("upload <file.scip>",
                      "Upload a .scip or .scip.gz index for a slice commit");
  clibase::SetArgs(*upload, clibase::ExactArgs(1, std::string(kUploadUsage)));
  // The flag set keeps raw pointers into this struct and writes to them when the command line is
  // parsed, after this function has returned. The shared pointer captured by Run keeps the struct
  // alive until then; the list and resolve flags follow the same pattern.
  auto uf = std::make_shared<UploadFlags>();
  {
    command::FlagSet& fs = upload->Flags();
    fs.String(&uf->slice, "slice", "",
              "target slice (account/slice or account:slice); defaults to "
              "workspace slice");
    fs.String(&uf->commit, "commit", "",
              "commit id to attach the index to (defaults to VORNWELL_COMMIT "
              "or slice head)");
    fs.String(&uf->indexer, "indexer", "",
              "override indexer name (defaults to SCIP metadata)");
    fs.String(&uf->indexer_version, "indexer-version", "",
              "override indexer version (defaults to SCIP metadata)");
    fs.String(&uf->path_prefix, "path-prefix", "",
              "sub-root path prefix within the slice for monorepo subprojects");
    fs.Bool(&uf->no_compress, "no-compress", false,
            "upload raw .scip bytes without gzip compression");
  }
  // The type named here must match the struct runUpload hands to WriteSchemaOutput, or the
  // declared schema and the real output would differ. The same holds for the other subcommands.
  clibase::WithSchemaOutput<IndexOutput>(&upload->Annotations);
  upload->Run = [b, uf](command::Command& c,
                        const std::vector<std::string>& args) {
    // Reading args[0] is covered by the ExactArgs(1) check above.
    return runUpload(c.Context(), b.app(), b.options(), *uf, args[0]);
  };

  auto list = b.New("list", "List uploaded SCIP indexes for a slice");
  clibase::SetArgs(*list, clibase::NoArgs(std::string(kListUsage)));
  auto lf = std::make_shared<ListFlags>();
  {
    command::FlagSet& fs = list->Flags();
    fs.String(&lf->slice, "slice", "",
              "slice to list indexes for; defaults to workspace slice");
    fs.String(&lf->commit, "commit", "", "filter indexes to this commit id");
    // The 50 must agree with the initial value in ListFlags.
    fs.Int(&lf->limit, "limit", 50, "maximum number of indexes to return");
  }
  clibase::WithSchemaOutput<ListOutput>(&list->Annotations);
  list->Run = [b, lf](command::Command& c, const std::vector<std::string>&) {
    return runList(c.Context(), b.app(), b.options(), *lf);
  };

  auto del = b.New("delete <index-id>", "Delete an uploaded SCIP index by id");
  clibase::SetArgs(*del, clibase::ExactArgs(1, std::string(kDeleteUsage)));
  clibase::WithSchemaOutput<DeleteOutput>(&del->Annotations);
  // There are no flags to share here, so the closure captures the builder alone.
  del->Run = [b](command::Command& c, const std::vector<std::string>& args) {
    return runDelete(c.Context(), b.app(), b.options(), args[0]);
  };

  auto resolve = b.New(
      "resolve <path>:<line>:<col>",
      "Resolve symbol definitions, implementations, references, and hover at "
      "a 1-based file position");
  clibase::SetArgs(*resolve, clibase::ExactArgs(1, std::string(kResolveUsage)));
  auto rf = std::make_shared<ResolveFlags>();
  {
    command::FlagSet& fs = resolve->Flags();
    fs.String(&rf->slice, "slice", "",
              "slice to resolve inside; defaults to workspace slice");
    fs.String(&rf->commit, "commit", "",
              "commit id to resolve at (defaults to slice head)");
    fs.String(&rf->changeset, "changeset", "",
              "optional draft changeset id for review navigation");
    fs.String(&rf->patchset, "patchset", "", "optional draft patchset id");
    fs.String(&rf->symbol_hint, "symbol-hint", "",
              "optional identifier hint at the cursor");
    // The 100 must agree with the initial value in ResolveFlags.
    fs.Int(&rf->limit, "limit", 100,
           "maximum references to return (max 200)");
  }
  clibase::WithSchemaOutput<ResolveOutput>(&resolve->Annotations);
  resolve->Run = [b, rf](command::Command& c,
                         const std::vector<std::string>& args) {
    return runResolve(c.Context(), b.app(), b.options(), *rf, args[0]);
  };

  // Moving leaves the local pointers null, so a subcommand has to be fully set up before it is
  // added.
  group->AddCommand(std::move(upload));
  group->AddCommand(std::move(list));
  group->AddCommand(std::move(del));
  group->AddCommand(std::move(resolve));
  return group;
}

}  // namespace vn::cmd::codeintel
