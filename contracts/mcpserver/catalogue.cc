// The tool catalogue: the 19 tools vn mcp offers, each with the description
// agents read, its input schema and the backend method that carries it out.
// The descriptions and schemas are the whole of what an agent learns about a
// tool, so their texts are kept here exactly.
#include <initializer_list>

#include "contracts/mcpserver/backend.h"

namespace vn::mcpserver {
namespace {

// Says which item schema an array property carries. kNone makes ObjectSchema leave the "items" key
// out. The other two nest: an edit item has a replacements array of its own, whose items hold
// plain values, so the nesting ends there.
enum class Items { kNone, kEdits, kReplacements };

// One property of an input schema; an empty description is left out.
struct Prop {
  // Becomes the key under "properties". The views in Prop and ToolSpec own no text: the rows below
  // point them at string literals or kSliceText, which last for the whole program. A view of a
  // temporary string would dangle once the catalogue is kept.
  std::string_view name;
  // Written to the schema as it stands, with no check, so it has to be a JSON Schema type name
  // such as "string", "integer", "boolean" or "array".
  std::string_view type;
  std::string_view description;
  // The permitted values, written as "enum"; when empty, the key is left out. Rows are filled in
  // by position, so a row that sets items but has no fixed values still writes {} here, as the
  // edits rows do.
  std::vector<std::string_view> one_of;
  // Defaults to kNone so that rows for plain values can stop after the description.
  Items items = Items::kNone;
};

using Method = ToolResult (Backend::*)(const Context&, std::string_view) const;

// One row of the catalogue, filled in by position: name, method, description, props, required. The
// row knows nothing of a particular Backend; Tools pairs its method with an object later, which
// lets one catalogue serve every Backend instance.
struct ToolSpec {
  std::string_view name;
  // A pointer to a const member function, so a method listed here must be const and take the
  // context and the raw argument text. One with another signature does not compile.
  Method method;
  std::string_view description;
  std::vector<Prop> props;
  // Names of arguments a call must give, spelled as in props. ObjectSchema copies this list
  // without comparing the two, so renaming a property means changing it here as well. An argument
  // absent from the list is optional to the agent, whatever its description says.
  std::vector<std::string_view> required;
};

// Declared ahead of its body because ItemSchema and ObjectSchema call each other.
Json ObjectSchema(const std::vector<Prop>& props,
                  const std::vector<std::string_view>& required);

// The schema of one edit item, or of one replacement of a patch.
Json ItemSchema(Items items) {
  // Just kReplacements is tested, and any other value falls through to the edit schema, kNone
  // included. ObjectSchema therefore checks for kNone before it calls, and a new enumerator needs
  // a branch of its own here.
  if (items == Items::kReplacements) {
    // Built on the first call and kept, since the rows never change; the Json made from them is
    // new on each call.
    static const std::vector<Prop> kReplacement = {
        {"old_text", "string",
         "Exact substring to find in the file. Must be non-empty and match "
         "unambiguously unless replace_all is true."},
        {"new_text", "string",
         "Replacement text (may be empty to delete old_text)."},
        {"replace_all", "boolean",
         "Replace every occurrence of old_text instead of requiring a unique "
         "match (default false)."},
    };
    // replace_all is not listed, so a hunk may leave it out, and the description gives false as
    // its default.
    return ObjectSchema(kReplacement, {"old_text", "new_text"});
  }
  // One flat shape serves all six operations. The empty text after "string" in the op row is there
  // to reach the fourth field, the permitted values. The names in that list also appear in the
  // description of create_changeset and, apart from its order, in that of validate_changeset's
  // edits, so a change to the operations has to be made in each place.
  static const std::vector<Prop> kEdit = {
      {"op",
       "string",
       "",
       {"write", "patch", "delete", "move", "copy", "mkdir"}},
      {"path", "string",
       "The path written, patched, deleted, made, or moved/copied to."},
      {"from", "string", "For move and copy: the source path."},
      {"content", "string", "For write: the whole new file, as text."},
      {"replacements",
       "array",
       "For patch: ordered search-and-replace hunks applied to the current "
       "file text.",
       {},
       Items::kReplacements},
  };
  // Just op and path are common to the six operations. What else an operation takes, such as from
  // for a move or content for a write, is told in the descriptions alone: the schema by itself
  // accepts {"op":"write","path":"/a"}.
  return ObjectSchema(kEdit, {"op", "path"});
}

// Turns rows into a JSON Schema object, calling itself through ItemSchema for arrays of objects.
// For create_changeset it runs three levels deep: the tool's arguments, then an edit, then a
// replacement. The keywords it can write for a property are type, description, enum and items, so
// limits and defaults such as "at most 200" reach the agent as prose and are not part of the
// schema's constraints.
Json ObjectSchema(const std::vector<Prop>& props,
                  const std::vector<std::string_view>& required) {
  // Made as an object from the start, so that an empty props list would give {} and not null.
  Json properties = Json::object();
  for (const Prop& p : props) {
    Json prop = Json::object();
    prop["type"] = p.type;
    // For example, ignore_case in search has no description and becomes just {"type":"boolean"}.
    if (!p.description.empty()) prop["description"] = p.description;
    // The mode row of update_changeset gives "enum":["overlay","replace"]. Without this test, a
    // free-form argument would carry an empty enum, which permits no value at all.
    if (!p.one_of.empty()) {
      Json values = Json::array();
      for (std::string_view v : p.one_of) values.push_back(v);
      prop["enum"] = std::move(values);
    }
    // The guard matters: ItemSchema answers kNone with the edit schema, so calling it for each
    // property would attach edit items to plain strings and numbers.
    if (p.items != Items::kNone) prop["items"] = ItemSchema(p.items);
    // Names must be unique within a row's props, since a later property of the same name would
    // replace the earlier one. The move is harmless to the next pass, which makes a new prop.
    properties[std::string(p.name)] = std::move(prop);
  }
  Json schema = Json::object();
  schema["type"] = "object";
  schema["properties"] = std::move(properties);
  // Tools that need no argument, such as list_directory, get no "required" key at all rather than
  // an empty list.
  if (!required.empty()) {
    Json list = Json::array();
    for (std::string_view r : required) list.push_back(r);
    schema["required"] = std::move(list);
  }
  return schema;
}

// The description of every "slice" argument but validate_changeset's.
constexpr std::string_view kSliceText =
    "The slice, as account/slice. Defaults to vn mcp's --slice, or the "
    "workspace's.";

// Reading a slice's files and folders.
std::vector<ToolSpec> FileTools() {
  // Long texts are split into adjacent literals that the compiler joins with nothing between them,
  // so each piece needs its own space at the break. The figures in them, such as 512 KiB or 2000
  // entries, are not read by any code here; they have to be kept in step by hand with what the
  // methods do.
  return {
      {"read_file",
       &Backend::ReadFile,
       "Read a file from a slice at its latest commit. Text comes back as text "
       "(up to 512 KiB, truncated beyond, with start_line/end_line to read a "
       "part); a binary file is reported, not returned.",
       {
           {"path", "string",
            "Repository path, such as /acme/app/main.go, or relative to the "
            "slice's folder."},
           {"slice", "string", kSliceText},
           {"start_line", "integer", "First line to return, 1-based."},
           {"end_line", "integer", "Last line to return."},
       },
       {"path"}},
      {"list_directory",
       &Backend::ListDirectory,
       "List a folder in a slice: names, kinds and sizes. recursive lists "
       "everything under it (up to 2000 entries).",
       {
           {"path", "string", "Folder path; defaults to the slice's folder."},
           {"slice", "string", kSliceText},
           {"recursive", "boolean", "List everything under the folder."},
       },
       {}},
      {"search",
       &Backend::Search,
       "Search file contents in a slice with a regular expression (RE2 "
       "syntax), like grep -n. Files are fetched once and kept in the local "
       "cache, so later searches are fast.",
       {
           {"pattern", "string", "Regular expression (RE2), matched per line."},
           {"path", "string",
            "Folder to search; defaults to the slice's folder."},
           {"slice", "string", kSliceText},
           {"glob", "string",
            "Only files whose path relative to the searched folder matches, "
            "such as **/*.go."},
           {"ignore_case", "boolean", ""},
           {"max_results", "integer",
            "Matches to return, default 100, at most 1000."},
       },
       {"pattern"}},
  };
}

// Finding one's way in the code: the map, code search and symbol search.
std::vector<ToolSpec> CodeSearchTools() {
  // The three tools here take an optional commit, while those in FileTools have no such argument.
  // Of the three, just search_code has a required argument, its query; the others can be called
  // with an empty argument object.
  return {
      {"codebase_map",
       &Backend::CodebaseMap,
       "Return a commit-exact, structured directory map of a slice (zero disk "
       "hydration, no stale index) with per-folder file counts, byte totals, "
       "language breakdown, and spotted "
       "AGENTS.md/CLAUDE.md/README.md/.vornwell guide files.",
       {
           {"slice", "string", kSliceText},
           {"commit", "string",
            "Optional commit id to pin the map to; defaults to current HEAD."},
           {"path", "string",
            "Optional subtree folder prefix; defaults to the slice's included "
            "folder(s)."},
           {"max_depth", "integer",
            "Maximum directory depth below path (default 3, max 8)."},
           {"max_entries", "integer",
            "Maximum directory entries returned (default 200, max 2000)."},
       },
       {}},
      {"search_code",
       &Backend::SearchCode,
       "Commit-exact bounded code search across a slice (literal by default, "
       "or RE2 regex when regex: true). Skips binary/huge files and noisy "
       "generated directories by default, returning path, 1-based line and "
       "column, line text, commit_id, truncated flag, and scan stats.",
       {
           {"slice", "string", kSliceText},
           {"commit", "string",
            "Optional commit id to search at; defaults to current HEAD."},
           {"query", "string",
            "Literal substring to match, or RE2 regular expression when regex "
            "is true."},
           {"regex", "boolean",
            "Treat query as an RE2 regular expression (default false)."},
           {"path_prefix", "string",
            "Optional folder or file prefix inside the slice to narrow the "
            "search."},
           {"glob", "string",
            "Optional file filter glob such as *.go or **/*.ts."},
           {"case_sensitive", "boolean",
            "Match case strictly (default false)."},
           {"max_results", "integer",
            "Maximum matches to return (default 50, max 500)."},
           {"max_files_scanned", "integer",
            "Safety cap on files scanned (default 500, max 2000)."},
           {"include_ignored", "boolean",
            "Include normally skipped generated/vendored paths such as "
            "node_modules and vendor (default false)."},
       },
       {"query"}},
      {"find_symbols",
       &Backend::FindSymbols,
       "Find commit-exact top-level and member symbol declarations (functions, "
       "methods, structs, interfaces, classes, types, consts) across a slice "
       "using Vornwell's derived per-tree symbol index when available (Go AST "
       "parser for .go files and language-aware matchers for "
       "TypeScript/JavaScript, Python, Rust, Java/C#/C/C++, and Protobuf).",
       {
           {"slice", "string", kSliceText},
           {"commit", "string",
            "Optional commit id to inspect; defaults to current HEAD."},
           {"query", "string",
            "Optional symbol name or substring filter (case-insensitive; exact "
            "and prefix matches rank first)."},
           {"kind",
            "string",
            "Optional symbol kind filter.",
            {"function", "type", "struct", "interface", "class", "method",
             "const"}},
           {"path_prefix", "string",
            "Optional folder or file prefix inside the slice to narrow the "
            "search."},
           {"max_results", "integer",
            "Maximum symbols to return (default 50, max 500)."},
           {"max_files_scanned", "integer",
            "Safety cap on source files scanned during live fallback (default "
            "500, max 2000)."},
       },
       {}},
  };
}

// A symbol's definitions, its description and its uses.
std::vector<ToolSpec> SymbolTools() {
  // go_to_definition and symbol_hover work from a position, so path, line and col are all
  // required. find_references takes either a symbol name or a position. The flat required list
  // cannot express such a choice, so it stays empty and the descriptions of the arguments carry
  // the rule.
  return {
      {"go_to_definition",
       &Backend::GoToDefinition,
       "Jump to the definition(s) and implementation(s) of the symbol at a "
       "1-based (path, line, col) position. Uses compiler-exact SCIP indexes "
       "when uploaded (precision=\"precise\"), ancestor diff-mapping on newer "
       "commits or draft changesets (\"precise_mapped\"), and zero-config "
       "import/scope-aware fallback (\"heuristic\").",
       {
           {"slice", "string", kSliceText},
           {"commit", "string",
            "Optional commit id; defaults to current HEAD."},
           {"path", "string",
            "Repository path, such as /acme/app/main.go, or relative to the "
            "slice's folder."},
           {"line", "integer", "1-based line number."},
           {"col", "integer", "1-based column number."},
           {"symbol_hint", "string",
            "Optional identifier hint at (line, col)."},
           {"changeset_id", "string",
            "Optional draft changeset id for review navigation."},
           {"patchset_id", "string",
            "Optional draft patchset id (defaults to changeset's current "
            "patchset)."},
       },
       {"path", "line", "col"}},
      {"symbol_hover",
       &Backend::SymbolHover,
       "Return type signature, documentation markdown, symbol kind, "
       "definitions, and reference count for the symbol at a 1-based (path, "
       "line, col) position (SCIP precise, ancestor diff-mapped, or "
       "zero-config import/scope-aware fallback).",
       {
           {"slice", "string", kSliceText},
           {"commit", "string",
            "Optional commit id; defaults to current HEAD."},
           {"path", "string",
            "Repository path, such as /acme/app/main.go, or relative to the "
            "slice's folder."},
           {"line", "integer", "1-based line number."},
           {"col", "integer", "1-based column number."},
           {"symbol_hint", "string",
            "Optional identifier hint at (line, col)."},
           {"changeset_id", "string",
            "Optional draft changeset id for review navigation."},
           {"patchset_id", "string",
            "Optional draft patchset id (defaults to changeset's current "
            "patchset)."},
       },
       {"path", "line", "col"}},
      {"find_references",
       &Backend::FindReferences,
       "Find references of a symbol across a slice. Pass (path, line, col) for "
       "semantic SCIP/diff-mapped/import-aware resolution via "
       "CodeIntelService, or pass symbol name for fast commit-exact "
       "symbol-index lookup across declarations, call sites, and imports.",
       {
           {"slice", "string", kSliceText},
           {"commit", "string",
            "Optional commit id to inspect; defaults to current HEAD."},
           {"symbol", "string",
            "Symbol or imported package/identifier name to find references for "
            "(required unless path+line+col are given)."},
           {"path", "string",
            "Optional file path for position-based semantic reference "
            "resolution (use with line and col)."},
           {"line", "integer",
            "Optional 1-based line number for position-based semantic "
            "resolution."},
           {"col", "integer",
            "Optional 1-based column number for position-based semantic "
            "resolution."},
           {"symbol_hint", "string",
            "Optional identifier hint at (line, col)."},
           {"changeset_id", "string",
            "Optional draft changeset id for position-based review "
            "navigation."},
           {"patchset_id", "string",
            "Optional draft patchset id (defaults to changeset's current "
            "patchset)."},
           {"kind",
            "string",
            "Optional occurrence kind filter for name-based lookup (default: "
            "all kinds).",
            {"declaration", "reference", "import"}},
           {"path_prefix", "string",
            "Optional folder or file prefix inside the slice to narrow "
            "name-based lookup."},
           {"case_sensitive", "boolean",
            "Match symbol name case-sensitively (default true)."},
           {"max_results", "integer",
            "Maximum references to return (default 100, max 500)."},
           {"max_files_scanned", "integer",
            "Safety cap on source files scanned during live fallback (default "
            "500, max 2000)."},
           {"include_ignored", "boolean",
            "Include normally skipped generated/vendored paths such as "
            "node_modules and vendor (default false)."},
       },
       {}},
  };
}

// Who changed what, and when.
std::vector<ToolSpec> HistoryTools() {
  // The path is optional for history, which can cover the whole slice, but blame works on one file
  // and so requires it.
  return {
      {"history",
       &Backend::History,
       "Commits that changed a path (or the slice), newest first, with the "
       "changeset that landed each.",
       {
           {"path", "string", "File or folder; defaults to the whole slice."},
           {"slice", "string", kSliceText},
           {"limit", "integer", "Default 20, at most 200."},
       },
       {}},
      {"blame",
       &Backend::Blame,
       "Who last changed each line of a file: runs of lines with their commit, "
       "author, time and changeset.",
       {
           {"path", "string", "File path."},
           {"slice", "string", kSliceText},
       },
       {"path"}},
  };
}

// Making, checking and submitting changesets.
std::vector<ToolSpec> ChangesetTools() {
  // Creating, updating and validating share the edit schema through Items::kEdits, so a change to
  // kEdit alters what all three offer. The first two require edits; validate_changeset does not,
  // as it can check an existing changeset alone. Its slice text is written out here because it
  // adds a sentence to kSliceText, so a change to the shared wording must be repeated there.
  return {
      {"create_changeset",
       &Backend::CreateChangeset,
       "Make a changeset of edits on the latest commit (or stacked on "
       "parent_changeset), and submit it with submit: true. Each edit is "
       "{\"op\":\"write\",\"path\":...,\"content\":...}, "
       "{\"op\":\"patch\",\"path\":...,\"replacements\":[{\"old_text\":...,"
       "\"new_text\":...,\"replace_all\":false}]}, "
       "{\"op\":\"delete\",\"path\":...}, "
       "{\"op\":\"move\",\"from\":...,\"path\":...}, "
       "{\"op\":\"copy\",\"from\":...,\"path\":...} or "
       "{\"op\":\"mkdir\",\"path\":...}. Prefer op: \"patch\" for partial "
       "edits on existing files so you do not rewrite entire files. A submit "
       "that is refused leaves the changeset open and says why (status "
       "blocked, blocked_reason); a required check without a result yet is the "
       "usual reason, and submit_changeset tries again.",
       {
           {"title", "string",
            "Changeset title: one line, like a commit subject."},
           {"description", "string",
            "What and why, in Markdown. Shown on the changeset's page and, "
            "after the title, in the commit message."},
           {"slice", "string", kSliceText},
           {"parent_changeset", "string",
            "Optional parent changeset id or handle to stack this changeset on "
            "top of (starts parallel CI without waiting on the parent)."},
           {"submit", "boolean", "Submit after creating it."},
           {"edits", "array", "", {}, Items::kEdits},
       },
       {"title", "edits"}},
      {"update_changeset",
       &Backend::UpdateChangeset,
       "Push a new patchset to an existing open draft changeset without a "
       "local checkout. In default mode \"overlay\", new edits are overlaid "
       "onto the changeset's current patchset so untouched edits from earlier "
       "patchsets are preserved (and op: \"patch\" reads from the current "
       "patchset's tree). In mode \"replace\", edits replace the entire "
       "patchset against the changeset's base commit or parent patchset. "
       "Supports optional expected_patchset optimistic concurrency check and "
       "submit: true.",
       {
           {"changeset", "string",
            "Existing open draft changeset id or handle, such as 8b4ee46085."},
           {"mode",
            "string",
            "How to apply edits: \"overlay\" (default) preserves untouched "
            "edits from the current patchset; \"replace\" replaces all edits "
            "against the base commit/parent patchset.",
            {"overlay", "replace"}},
           {"expected_patchset", "string",
            "Optional optimistic concurrency guard: expected current patchset "
            "id, handle, or patchset number (e.g. \"2\"). Fails if another "
            "patchset was pushed."},
           {"submit", "boolean", "Submit after pushing the new patchset."},
           {"edits", "array", "", {}, Items::kEdits},
       },
       {"changeset", "edits"}},
      {"validate_changeset",
       &Backend::ValidateChangeset,
       "Dry-run validate either an existing open changeset, a candidate set of "
       "edits, or both (dry-run overlay on an existing changeset) without "
       "mutating server state. Runs .vornwell/*.yaml schema validation "
       "(checks, hooks, automations, owners, merge, agent), checks slice path "
       "bounds and path overlaps against open changesets and active path "
       "intents, and reports current submit readiness (approvals, checks, "
       "conflicts, submit_blocked_reason) for an existing changeset.",
       {
           {"changeset", "string",
            "Optional existing changeset id or handle to validate (and report "
            "submit readiness for)."},
           {"slice", "string",
            "The slice, as account/slice. Defaults to vn mcp's --slice, or the "
            "workspace's. Optional when changeset is given (inferred from the "
            "changeset's authoring slice)."},
           {"parent_changeset", "string",
            "Optional parent changeset id or handle when dry-run validating "
            "stacked edits."},
           {"edits",
            "array",
            "Optional candidate edits to dry-run validate (write, patch, "
            "delete, move, copy, mkdir) without creating a patchset or "
            "uploading blobs.",
            {},
            Items::kEdits},
       },
       {}},
      {"get_changeset",
       &Backend::GetChangeset,
       "Where a changeset stands: status, why a submit was refused, its "
       "checks, and its conflicts.",
       {
           {"changeset", "string",
            "Changeset id or handle, such as 8b4ee46085."},
       },
       {"changeset"}},
      {"submit_changeset",
       &Backend::SubmitChangeset,
       "Submit a changeset. If it is refused, the answer says why (status "
       "blocked, blocked_reason) and the changeset stays open.",
       {
           {"changeset", "string", "Changeset id or handle."},
       },
       {"changeset"}},
  };
}

// Stacks of changesets.
std::vector<ToolSpec> StackTools() {
  // No argument is marked as required, because a stack may be named by its own id or by a
  // changeset in it. The descriptions tell the agent that one of the two is needed for restack and
  // submit_stack, while get_stack may omit both and then lists open stacks; it is also the one
  // tool here that takes a slice.
  return {
      {"get_stack",
       &Backend::GetStack,
       "Inspect a stacked changeset chain (layers, statuses, parent links, and "
       "URLs) by stack id or any changeset in it; omit both to list open "
       "stacks on the slice.",
       {
           {"stack", "string", "Optional stack id (stk_...)."},
           {"changeset", "string",
            "Optional changeset id or handle whose stack to inspect."},
           {"slice", "string", kSliceText},
       },
       {}},
      {"restack",
       &Backend::Restack,
       "Replay dependent changesets in a stack onto their current base "
       "patchsets or target commit on the server.",
       {
           {"stack", "string",
            "Stack id (stk_...); optional when changeset is given."},
           {"changeset", "string",
            "Optional changeset id or handle; resolves its stack and starts "
            "restacking from it when start_changeset is omitted."},
           {"start_changeset", "string",
            "Optional changeset id or handle to begin restacking from."},
           {"include_siblings", "boolean",
            "Restack sibling branches in the stack too."},
       },
       {}},
      {"submit_stack",
       &Backend::SubmitStack,
       "Submit all ready changesets in a stack from base to top, "
       "auto-restacking children as parents land.",
       {
           {"stack", "string",
            "Stack id (stk_...); optional when changeset is given."},
           {"changeset", "string",
            "Optional changeset id or handle whose stack to submit."},
           {"subtree_root", "string",
            "Optional changeset id or handle to limit submission to one "
            "subtree."},
       },
       {}},
  };
}

// The tools in the order agents see them.
const std::vector<ToolSpec>& Catalogue() {
  // Filled by the lambda on the first call and kept until the program ends, so the returned
  // reference stays valid. The language lets one thread do the filling while others that arrive
  // meanwhile wait for it.
  static const std::vector<ToolSpec> kTools = [] {
    std::vector<ToolSpec> all;
    // The order of this list, then of the rows in each group, is the order agents see. The groups
    // give 3, 3, 3, 2, 5 and 3 tools, which makes 19. A new group function must have the same
    // signature as the others, since the loop variable has one type for all, and its tools are not
    // offered until it is listed here.
    for (auto group : {FileTools, CodeSearchTools, SymbolTools, HistoryTools,
                       ChangesetTools, StackTools}) {
      // Each group returns a fresh vector that lives until the loop ends and is then dropped, so
      // its rows can be moved out instead of copied.
      for (ToolSpec& spec : group()) all.push_back(std::move(spec));
    }
    return all;
  }();
  return kTools;
}

}  // namespace

// Every schema object is built afresh, so no two tools share one.
std::vector<Tool> Backend::Tools() const {
  // Walks the catalogue in order and ties each row to this Backend. The rows themselves are shared
  // and stay untouched; a caller gets its own list of tools.
  std::vector<Tool> tools;
  for (const ToolSpec& spec : Catalogue()) {
    // Copied to a local so that the lambda captures the member pointer itself and does not depend
    // on the row.
    Method method = spec.method;
    // The name and description are copied into strings, while call holds a plain pointer to this
    // Backend. The Backend must therefore outlive the tools made from it and stay at the same
    // address. The fields are named in the order Tool declares them, as the language requires.
    tools.push_back(
        Tool{.name = std::string(spec.name),
             .description = std::string(spec.description),
             .input_schema = ObjectSchema(spec.props, spec.required),
             .call = [this, method](const Context& ctx, std::string_view args) {
               // The argument text is handed on unparsed, so reading it and checking it against
               // the schema is not done at this point. The parentheses are needed because a call
               // binds tighter than ->*.
               return (this->*method)(ctx, args);
             }});
  }
  return tools;
}

}  // namespace vn::mcpserver
