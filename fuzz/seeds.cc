// Writes the first inputs of every fuzz target, made by the program's own
// encoders where it has them: seeds DIR writes DIR/<target>/<n>.
#include <archive.h>
#include <archive_entry.h>
#include <google/protobuf/util/json_util.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "cli/internal/cmd/workspace/sync_internal.h"
#include "cli/internal/selfupdate/install.h"
#include "cli/mountd/records.h"
#include "client/lazyfs/journal.h"
#include "client/lazyfs/manifest_file.h"
#include "cli/internal/workspace/base_snapshot.h"
#include "cli/internal/workspace/listing_cache.h"
#include "cli/internal/workspace/meta_codec.h"
#include "cli/internal/workspace/metadata.h"
#include "cli/internal/workspace/stat_cache.h"
#include "contracts/servicetoken/servicetoken.h"
#include "core/encoding/duration.h"
#include "core/encoding/json.h"
#include "core/objectid/objectid.h"
#include "proto/core/v1/changeset.pb.h"
#include "proto/core/v1/repository.pb.h"
#include "rpc/call.h"
#include "rpc/health.pb.h"

namespace {

namespace ws = vn::workspace;
using Seeds = std::map<std::string, std::vector<std::string>>;

// The separator goes between parts, never before the first or after the last, so three parts give
// two NULs. An empty part still takes its place: Join({"a", "", "b"}) is a, NUL, NUL, b.
std::string Join(std::initializer_list<std::string_view> parts) {
  std::string out;
  bool first = true;
  for (std::string_view p : parts) {
    // The flag, not out.empty(), decides whether a separator is due: with an empty first part out
    // is still empty at the second one, and the NUL between them would be lost.
    if (!first) out.push_back('\0');
    first = false;
    out += p;
  }
  return out;
}

// Builds an archive of one regular file in memory with libarchive: zip, or tar in restricted pax
// form inside gzip. The name is stored as given, folders included.
std::string Archive(bool zip, const std::string& name, const std::string& data) {
  std::string out;
  archive* a = archive_write_new();
  if (zip) {
    archive_write_set_format_zip(a);
  } else {
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
  }
  // The address of out travels as the client data, and the write callback appends each block
  // libarchive hands over to it. So out must stay in place until the archive is closed and freed.
  archive_write_open(
      a, &out, nullptr,
      [](archive*, void* d, const void* buf, size_t n) -> la_ssize_t {
        static_cast<std::string*>(d)->append(static_cast<const char*>(buf), n);
        // The returned count tells libarchive how much was taken; the whole block is appended, so
        // the whole length is reported.
        return static_cast<la_ssize_t>(n);
      },
      nullptr);
  archive_entry* e = archive_entry_new();
  archive_entry_set_pathname(e, name.c_str());
  // The size must be set before the header is written, since the header carries it; it has to
  // equal the bytes written after it.
  archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
  archive_entry_set_filetype(e, AE_IFREG);
  archive_entry_set_perm(e, 0755);
  archive_write_header(a, e);
  archive_write_data(a, data.data(), data.size());
  archive_entry_free(e);
  // Closing writes what libarchive still holds back, such as the end blocks of tar, the tail of
  // gzip or the central directory of zip, through the callback. Before this call out is not yet a
  // complete archive.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

// Makes the inputs of the workspace's own file formats, and those of the ignore rules and the line
// merge. The file map built first is shared: the base snapshot is encoded from it, and the stat
// cache is encoded against it.
void Workspace(Seeds& s) {
  // The three entries differ in kind and in the form of their hash: a plain file with a computed
  // hash, an executable with a short text after the sha256 prefix, and a symlink (mode 0120000)
  // whose hash has no prefix at all. The link's rel_path, x/link, is not its key without the root,
  // while the other two are.
  ws::BaseSnapshotFiles files = {
      {"/acme/a.go", {.path = "/acme/a.go", .rel_path = "a.go",
                      .content_hash = vn::objectid::RawContentHash("a"),
                      .mode = 0100644, .size = 1}},
      {"/acme/bin/run", {.path = "/acme/bin/run", .rel_path = "bin/run",
                         .content_hash = "sha256:short", .mode = 0100755,
                         .size = 70000}},
      {"/acme/link", {.path = "/acme/link", .rel_path = "x/link",
                      .content_hash = "h", .mode = 0120000}}};
  s["base_snapshot"].push_back(ws::EncodeBaseSnapshot("sha256:c0ffee", &files));
  s["base_snapshot"].push_back(ws::EncodeBaseSnapshot("", nullptr));
  // Three relations to the base map: a.go has the same hash as the base entry of that rel_path,
  // bin/run has another one, and odd has no base entry. The times cover two neighbouring
  // nanosecond values, which a coarser clock would merge, and a negative one, before the epoch.
  ws::StatCacheFiles stat = {
      {"a.go", {.size = 1, .mtime_ns = 1700000000000000000,
                .mode = 0100644, .content_hash = files["/acme/a.go"].content_hash}},
      {"bin/run", {.size = 2, .mtime_ns = 1700000000000000001,
                   .mode = 0100755, .content_hash = "sha256:other"}},
      {"odd", {.size = 3, .mtime_ns = -5, .mode = 0100600, .content_hash = "x"}}};
  // The same entries are encoded with the base map and without it, so the target starts from both
  // outputs of the encoder.
  s["stat_cache"].push_back(ws::EncodeStatCache(stat, &files));
  s["stat_cache"].push_back(ws::EncodeStatCache(stat, nullptr));

  vornwell::core::v1::CheckoutEntries listing;
  auto* e = listing.add_entries();
  e->set_path("/acme/a.go");
  e->set_name("a.go");
  e->set_mode(0100644);
  // This entry has a path and nothing else, so its name and mode stay at the protobuf defaults and
  // are absent from the binary form.
  listing.add_entries()->set_path("/acme/dir");
  std::string bin, json;
  listing.SerializeToString(&bin);
  (void)google::protobuf::util::MessageToJsonString(listing, &json);
  // One message in both forms that DecodeListing is fed, protobuf binary and JSON, so that neither
  // branch has to be found by mutation.
  s["listing_cache"] = {bin, json};

  ws::UserConfig user{.server_addr = "https://vornwell.example",
                      .token = "t", .subject_id = "u1",
                      .aliases = {{"st", "status"}}};
  ws::Config cfg{.account = "acme", .slice = "web", .slice_id = "s1",
                 .included_paths = {"/acme/app"}, .base_commit_id = "c"};
  ws::State st{.current_changeset_id = "cs", .base_commit_id = "c"};
  // The user, the config and the state go through the program's own ToJson, so a field renamed
  // there changes these inputs with it.
  s["vn_records"] = {vn::encoding::MarshalIndentJSON(ws::ToJson(user)),
                     vn::encoding::MarshalIndentJSON(ws::ToJson(cfg)),
                     vn::encoding::MarshalIndentJSON(ws::ToJson(st))};
  // Two rule texts and then a list of paths, one a line, a trailing slash marking a folder. The
  // rules hold a re-inclusion after a wider pattern (*.o, then !keep.o), a comment line, and an
  // escaped # that begins a pattern and no comment.
  s["ignore"] = {Join({"*.o\n!keep.o\n/build/\n**/tmp\n# c\n\\#x\n",
                       "gen/\n*.pb.go\n", "a.o\nkeep.o\nbuild/\na/gen/\nx/tmp/y\n"})};
  // A thousand "**" rules at the root and a path 2,000 folders deep: the
  // rules are weighed once per folder, not once per folder and level.
  std::string rules, deep = "a";
  for (int i = 0; i < 1000; ++i) rules += "**/**/z" + std::to_string(i) + "\n";
  // One letter and 2,000 times "/d" make a path of 4,001 characters.
  for (int i = 0; i < 2000; ++i) deep += "/d";
  s["ignore"].push_back(
      Join({rules, "**/x/**\n", deep + "/z7\n" + deep + "/\n"}));
  // The triples go from edits on neighbouring lines (b in ours, c in theirs) to the awkward cases:
  // a last line without its newline, runs of blank lines where one side drops one, and a repeated
  // line, where ours has a twice and theirs has it twice behind a new c.
  s["line_merge"] = {Join({"a\nb\nc\n", "a\nB\nc\n", "a\nb\nC\n"}),
                     Join({"x\n", "y\n", "z"}),
                     Join({"\n", "import \"os\"\n\n", "import \"os\"\n"}),
                     Join({"\n\n", "X\n\nP\n", "X\n\n\n"}),
                     Join({"c\n", "c", "c\nb"}),
                     Join({"a\n", "a\na\n", "c\na\na\n"})};
}

// The configuration files of a .vornwell folder, as YAML text. The order matters: config_validate,
// at the end, takes the first input of owners, mergerules and hooks, so those lists must be filled
// before it.
void Yaml(Seeds& s) {
  s["owners"] = {"version: 1\nowners:\n  - paths: [\"src/**\"]\n    owners: "
                 "[alice, \"@team\"]\n"};
  // The second rule is written in flow style under the anchor r and then repeated by the alias *r,
  // so the reader meets a node by reference. The value "regenerate: build" needs its quotes
  // because of the colon and space in it.
  s["mergerules"] = {
      "version: 1\nmerge_on_submit: false\nrules:\n  - paths: [\"*.lock\"]\n"
      "    merge: union\n    recheck: [lint]\n  - &r {paths: [gen/**], merge: "
      "\"regenerate: build\", command: make}\n  - *r\n"};
  s["hooks"] = {"version: 1\nhooks:\n  - name: fmt\n    paths: [\"*.go\", "
                "\"{a,b}/**\"]\n    run: gofmt -l .\n"};
  s["agentconfig"] = {"version: 1\nguides: [GUIDE.md]\n"};
  s["slicemanifest"] = {"version: 1\npaths: [/acme/app, /acme/lib]\n"};
  // Kept in a variable since two targets use it. The notify entry is anchored as n and the entry
  // again is its alias, so two automations come from one node.
  const std::string automations =
      "version: 1\nautomations:\n  test:\n    on: [changeset.created]\n"
      "    paths: [\"**/*.go\"]\n    action:\n      bash: {script: ./t.sh, "
      "image: golang:1.22}\n  notify: &n\n    on: [push]\n    action: "
      "{uses: /acme/t, with: {k: [1, 2]}}\n  again: *n\n";
  s["automations"] = {automations,
                      "version: 1\naction:\n  worker: deploy.js\n"};
  // The leading byte goes with the kind of text behind it: 0 automations, 1 owners, 2 mergerules,
  // 3 hooks, 6 a lone action. The zero byte is built with std::string(1, '\0') because a "\0"
  // literal would convert to an empty string. In "\6version" the octal escape ends at the v, which
  // is no octal digit.
  s["config_validate"] = {std::string(1, '\0') + automations,
                          "\1" + s["owners"][0], "\2" + s["mergerules"][0],
                          "\3" + s["hooks"][0], "\6version: 1\naction: "
                          "{worker: a.js}\n"};
}

// Fills the targets that read plain text: patterns, templates, times, JSON, source files and the
// mergers. The inputs for the mergers are base, ours and theirs in that order, with a selector
// byte in front where the target picks a language or file kind by it.
void Text(Seeds& s) {
  // A pattern and the path to try it on. In the first, both alternatives fit c.pb.go: * takes c.pb
  // before .go, or c before .pb.go. In the second, d passes [!a-c], ? takes 1, \* is a literal
  // star, the inner braces give z and ** takes q.
  s["glob"] = {Join({"**/*.{go,pb.go}", "a/b/c.pb.go"}),
               Join({"[!a-c]?\\*/{x,{y,z}}/**", "d1*/z/q"})};
  // Three templates in the syntax of Go's text/template: a range with index and value, a nested
  // comparison with an else-if and printf verbs, and a with block, a pipe and a comment with trim
  // marks on both sides.
  s["template"] = {
      "{{.name}} {{range $i, $v := .items}}{{$i}}={{$v}} {{end}}",
      "{{if and .flag (gt .count 2)}}x{{else if .nil}}y{{else}}{{printf "
      "\"%5.2f|%q|%x\" .size .name .count}}{{end}}",
      "{{with .m}}{{index .a 1 | json}}{{end}} {{len .items}} {{- /* c */ -}}"};
  // A small, a negative and a large count, written out by the program's formatter, so the parser
  // starts from text it should meet in practice.
  for (auto d : {vn::encoding::Duration(1500), vn::encoding::Duration(-3600000000000),
                 vn::encoding::Duration(90061000000000)})
    s["duration_time"].push_back(vn::encoding::FormatDuration(d));
  // All nine fraction digits and an offset from UTC, in the same target as the durations above.
  s["duration_time"].push_back("2026-12-17T06:01:10.123456789+02:00");
  s["json"] = {vn::encoding::MarshalIndentJSON(vn::encoding::Json::parse(
                   R"({"a":[1,2.5,-3e-7,true,null],"b":{"c":"\u2028<&>"}})")),
               "[[[[[]]]],{}]"};
  // The first byte is an index into kPaths of merge_fuzz.cc: 0 is go.mod, 0x12 (18) is a.json and
  // 0x0c (12) is a.go. An entry inserted or moved in that table changes what these texts are
  // parsed as, so both must be changed together.
  s["merge"] = {std::string(1, '\0') +
                    Join({"module x\n\ngo 1.21\n", "module x\n\ngo 1.22\n",
                          "module x\n\ngo 1.21\nrequire a v1\n"}),
                std::string(1, '\x12') +
                    Join({"{\"a\": 1}\n", "{\"a\": 1, \"b\": 2}\n",
                          "{\"a\": 1, \"c\": 3}\n"}),
                std::string(1, '\x0c') +
                    Join({"package a\n\nfunc A() {}\n",
                          "package a\n\nfunc A() {}\n\nfunc B() {}\n",
                          "package a\n\nfunc A() {}\n\nfunc C() {}\n"})};
  // Source files for the reference reader, the first byte picking the
  // language (0 Go, 1 TypeScript, 2 Python); the last two are one line of
  // 320 KB each, as minified and generated files have.
  const std::string go_src = std::string(1, '\0'), ts_src = "\1",
                    py_src = "\2";
  // Each repeat adds 20 characters and the loop stops once the length reaches 320,000; the closing
  // brace comes later, where the seed is stored, so the long line is still a complete literal.
  std::string go_line = go_src + "package p\n\nvar x = []int{";
  // The repeated piece holds an é, two bytes in UTF-8, so a snippet cut at a byte count could fall
  // inside a character, while the target counts characters.
  std::string ts_line = ts_src + "x = [";
  while (go_line.size() < 320000) go_line += "alpha, beta, gamma, ";
  while (ts_line.size() < 320000) ts_line += "alpha, beta, \"\u00e9\", ";
  // In the TypeScript and Python samples the imported name is bound to another one (b as c, a as
  // b), and the code uses a bound name, so a reference has to be followed through the import.
  // Comments stand beside the code to be skipped.
  s["references"] = {
      go_src + "package p\n\nimport \"os\"\n\nfunc main() { os.Exit(1) }\n",
      ts_src +
          "import { a, b as c } from \"./m\";\n/* x */ const d = a(c); // e\n",
      py_src + "from m import (a as b)\ndef f(x):\n    return b(x)  # c\n",
      go_line + "}\n", ts_line + "];\n"};
  // One structural merger each: base, ours and theirs of its kind.
  s["merge_json"] = {
      Join({"{\n  \"a\": 1,\n  \"b\": {\"c\": [1, \"\\u00e9\"]}\n}\n",
            "{\n  \"a\": 2,\n  \"b\": {\"c\": [1, \"\\u00e9\"]}\n}\n",
            "{\n  \"a\": 1,\n  \"b\": {\"c\": [1, \"\\u00e9\"], \"d\": null}\n}\n"})};
  // Theirs adds a key right after the block scalar e, whose end is shown by nothing but the
  // smaller indentation of the next line. Ours changes the top-level a.
  s["merge_yaml"] = {
      Join({"# c\n\na: 1\nb:\n  c: [1, 2]  # d\n  e: |\n    x\n",
            "# c\n\na: 2\nb:\n  c: [1, 2]  # d\n  e: |\n    x\n",
            "# c\n\na: 1\nb:\n  c: [1, 2]  # d\n  e: |\n    x\n  f: 'g'\n"})};
  // The line "# c" stands in a fenced block and is no heading. Ours changes the front matter,
  // theirs the text of A, and theirs also opens section C directly below the closing fence without
  // a blank line.
  s["merge_markdown"] = {
      Join({"---\na: 1\n---\n# A\n\nx\n\n## B\n\n```\n# c\n```\n",
            "---\na: 2\n---\n# A\n\nx\n\n## B\n\n```\n# c\n```\n",
            "---\na: 1\n---\n# A\n\ny\n\n## B\n\n```\n# c\n```\n## C\n"})};
  // The indented line "more" continues the value of x, so ours changes the first line of a value
  // whose second line stays. The other section separates key and value with a colon.
  s["merge_ini"] = {
      Join({"; c\n\n[a]\nx = 1\n  more\n[b]\ny: 2\n",
            "; c\n\n[a]\nx = 2\n  more\n[b]\ny: 2\n",
            "; c\n\n[a]\nx = 1\n  more\n[b]\ny: 2\nz = 3\n"})};
  s["merge_properties"] = {
      Join({"# c\n\na=1\nb = x \\\n  y\nc\\=d:\\u00e9\n",
            "# c\n\na=2\nb = x \\\n  y\nc\\=d:\\u00e9\n",
            "# c\n\na=1\nb = x \\\n  y\nc\\=d:\\u00e9\ne=f\n"})};
  // The body holds a <<~T heredoc whose terminator is indented. Theirs adds a method in the
  // endless form, def b = ..., which has no end of its own, so counting one end for each def would
  // close the class too late.
  s["merge_ruby"] = {
      Join({"require \"json\"\n\nclass A\n  def a\n    x = <<~T\n    t\n    T\n  end\nend\n",
            "require \"json\"\nrequire \"set\"\n\nclass A\n  def a\n    x = <<~T\n    t\n    T\n  end\nend\n",
            "require \"json\"\n\nclass A\n  def a\n    x = <<~T\n    t\n    T\n  end\n\n  def b = %w[a b]\nend\n"})};
  // The one-line form ", do:" opens no block and takes no end, yet theirs adds a function with an
  // end in it, which closes the fn. The sigil ~s(...) has an interpolation inside its parentheses.
  s["merge_elixir"] = {
      Join({"defmodule A do\n  alias B\n\n  @doc \"x\"\n  def f(a \\\\ 1), do: ~s(#{a})\nend\n",
            "defmodule A do\n  alias B\n  alias C\n\n  @doc \"x\"\n  def f(a \\\\ 1), do: ~s(#{a})\nend\n",
            "defmodule A do\n  alias B\n\n  @doc \"x\"\n  def f(a \\\\ 1), do: ~s(#{a})\n\n  def g, do: fn -> :ok end\nend\n"})};
  // The string [==[x]==] closes at a bracket with the same number of equals signs. Theirs adds a
  // repeat loop, which until closes instead of end, and ours a require called without parentheses.
  s["merge_lua"] = {
      Join({"local a = require(\"a\")\n\nlocal M = {}\n\nfunction M.f()\n  return [==[x]==]\nend\n\nreturn M\n",
            "local a = require(\"a\")\nlocal b = require \"b\"\n\nlocal M = {}\n\nfunction M.f()\n  return [==[x]==]\nend\n\nreturn M\n",
            "local a = require(\"a\")\n\nlocal M = {}\n\nfunction M.f()\n  return [==[x]==]\nend\n\n-- g\nfunction M.g()\n  repeat until true\nend\n\nreturn M\n"})};
  s["merge_haskell"] = {
      Join({"{-# LANGUAGE GADTs #-}\n\nmodule A (f) where\n\nimport Data.List\n\nf :: Int\nf = 1 {- c -}\n",
            "{-# LANGUAGE GADTs #-}\n\nmodule A (f) where\n\nimport Data.List\nimport Data.Char\n\nf :: Int\nf = 1 {- c -}\n",
            "{-# LANGUAGE GADTs #-}\n\nmodule A (f) where\n\nimport Data.List\n\nf :: Int\nf = 1 {- c -}\n\ng = \"a\\  \\b\"\n"})};
  // The quoted string {|q|} sits among braces and bars. Theirs adds two functions joined by and,
  // which refer to each other and so make one recursive definition.
  s["merge_ocaml"] = {
      Join({"open Printf\n\nlet f x =\n  x + 1 (* c *)\n\nmodule M = struct let a = {|q|} end\n",
            "open Printf\nopen List\n\nlet f x =\n  x + 1 (* c *)\n\nmodule M = struct let a = {|q|} end\n",
            "open Printf\n\nlet f x =\n  x + 1 (* c *)\n\nmodule M = struct let a = {|q|} end\n\nlet rec g x = h x\nand h x = g x\n"})};
  // In $a the dollar sign makes a character literal. Ours extends the export list and adds the
  // function it names, and theirs puts a -spec in front of f and changes its last clause, so
  // export, spec and function have to stay consistent.
  s["merge_erlang"] = {
      Join({"-module(a).\n\n-include(\"a.hrl\").\n\n-export([f/1]).\n\nf(X) ->\n    case X of $a -> <<1>>; _ -> 2 end.\n",
            "-module(a).\n\n-include(\"a.hrl\").\n\n-export([f/1, g/0]).\n\nf(X) ->\n    case X of $a -> <<1>>; _ -> 2 end.\n\ng() -> ok.\n",
            "-module(a).\n\n-include(\"a.hrl\").\n\n-export([f/1]).\n\n-spec f(term()) -> term().\nf(X) ->\n    case X of $a -> <<1>>; _ -> 3 end.\n"})};
  // The case pattern b) has a closing parenthesis without an opening one, and the here-document
  // body is text, not commands. Ours rewrites the body of f while theirs inserts g directly behind
  // it.
  s["merge_bash"] = {
      Join({"#!/bin/bash\nset -e\n. ./lib.sh\n\nf() {\n  echo \"$(x)\"\n}\n"
            "cat <<EOF\nbody\nEOF\n",
            "#!/bin/bash\nset -e\n. ./lib.sh\n\nf() {\n  echo 1\n}\n"
            "cat <<EOF\nbody\nEOF\n",
            "#!/bin/bash\nset -e\n. ./lib.sh\n\nf() {\n  echo \"$(x)\"\n}\n"
            "g() { case $a in b) :;; esac; }\ncat <<EOF\nbody\nEOF\n"})};
  // The unit b is an array of tables holding an inline table. Theirs adds a bare date value to
  // table a, where ours changes x, so both sides edit one table through different keys.
  s["merge_toml"] = {
      Join({"# c\n\n[a]\nx = 1\ns = \"\"\"m\"\"\"\n\n[[b]]\ny = {z = 1}\n",
            "# c\n\n[a]\nx = 2\ns = \"\"\"m\"\"\"\n\n[[b]]\ny = {z = 1}\n",
            "# c\n\n[a]\nx = 1\ns = \"\"\"m\"\"\"\nt = 1979-05-27\n\n[[b]]\n"
            "y = {z = 1}\n"})};
  // The element d carries an id and changes its text in ours; theirs appends a self-closing
  // element whose attribute holds an entity. The comment and the CDATA section between them have
  // to come through unchanged.
  s["merge_xml"] = {
      Join({"<?xml version=\"1.0\"?>\n<p>\n  <d id=\"a\">1</d>\n  <!-- c -->\n"
            "  <e><![CDATA[x]]></e>\n</p>\n",
            "<?xml version=\"1.0\"?>\n<p>\n  <d id=\"a\">2</d>\n  <!-- c -->\n"
            "  <e><![CDATA[x]]></e>\n</p>\n",
            "<?xml version=\"1.0\"?>\n<p>\n  <d id=\"a\">1</d>\n  <!-- c -->\n"
            "  <e><![CDATA[x]]></e>\n  <f k=\"&amp;\"/>\n</p>\n"})};
  // The a<b in the script is raw text and opens no element. The meta and br elements are void and
  // get no end tag, and the charset value is unquoted. Ours edits the head, theirs the body.
  s["merge_html"] = {
      Join({"<!DOCTYPE html>\n<html>\n  <head><meta charset=utf-8><title>t</title>"
            "</head>\n  <body><p id=\"a\">x <b>y</b></p><script>a<b</script>"
            "</body>\n</html>\n",
            "<!DOCTYPE html>\n<html>\n  <head><meta charset=utf-8><title>u</title>"
            "</head>\n  <body><p id=\"a\">x <b>y</b></p><script>a<b</script>"
            "</body>\n</html>\n",
            "<!DOCTYPE html>\n<html>\n  <head><meta charset=utf-8><title>t</title>"
            "</head>\n  <body><p id=\"a\">x <b>z</b></p><br><script>a<b</script>"
            "</body>\n</html>\n"})};
  // Trailing commas follow the last array item and the last member, so the member theirs adds
  // comes after a comma that is already there. The comment x belongs to the line ours changes.
  s["merge_jsonc"] = {
      Join({"// c\n{\n  /* a */ \"a\": 1, // x\n  \"b\": [1,],\n}\n",
            "// c\n{\n  /* a */ \"a\": 2, // x\n  \"b\": [1,],\n}\n",
            "// c\n{\n  /* a */ \"a\": 1, // x\n  \"b\": [1,],\n  \"c\": {},\n}\n"})};
  // The heredoc <<-EOT may have its end marker indented. Theirs adds a value inside the locals
  // block, while ours changes the attribute above it.
  s["merge_hcl"] = {
      Join({"# c\na = 1\n\nlocals {\n  p = \"${x}\"\n}\n\nb = <<-EOT\n  t\n  EOT\n",
            "# c\na = 2\n\nlocals {\n  p = \"${x}\"\n}\n\nb = <<-EOT\n  t\n  EOT\n",
            "# c\na = 1\n\nlocals {\n  p = \"${x}\"\n  q = [1, 2]\n}\n\n"
            "b = <<-EOT\n  t\n  EOT\n"})};
  // The raw string R"d(x)d" ends at )d" and not at the first quote or parenthesis. Ours drops it
  // along with the old body of f and adds an include among the angle-bracket ones; theirs gives g
  // a value on the next line, so the two edits touch as lines but are separate declarations.
  s["merge_cpp"] = {
      Join({"#ifndef A_H\n#define A_H\n#include <a.h>\n#include \"b.h\"\n\n"
            "namespace n {\nint f(int x) { return R\"d(x)d\"[0]; }\nint g;\n"
            "}  // namespace n\n\n#endif\n",
            "#ifndef A_H\n#define A_H\n#include <a.h>\n#include <c.h>\n"
            "#include \"b.h\"\n\nnamespace n {\nint f(int x) { return 2; }\n"
            "int g;\n}  // namespace n\n\n#endif\n",
            "#ifndef A_H\n#define A_H\n#include <a.h>\n#include \"b.h\"\n\n"
            "namespace n {\nint f(int x) { return R\"d(x)d\"[0]; }\nint g = 3;\n"
            "}  // namespace n\n\n#endif\n"})};
  // Ours changes field a and theirs field b on neighbouring lines, edits that touch as lines but
  // concern different members. The text block after them spans several lines of its own.
  s["merge_java"] = {
      Join({"package p;\n\nimport a.B;\n\nclass A {\n  int a;\n  int b;\n"
            "  String t = \"\"\"\n    x\n    \"\"\";\n}\n",
            "package p;\n\nimport a.B;\nimport a.C;\n\nclass A {\n  int a = 1;\n"
            "  int b;\n  String t = \"\"\"\n    x\n    \"\"\";\n}\n",
            "package p;\n\nimport a.B;\n\nclass A {\n  int a;\n  int b = 2;\n"
            "  String t = \"\"\"\n    x\n    \"\"\";\n}\n"})};
  // The first byte picks the language: 0 is Kotlin.
  s["merge_brace"] = {
      std::string(1, '\0') +
      Join({"package p\n\nimport a.B\n\nclass A {\n    val a = 0\n"
            "    val s = \"\"\"\n  x ${a}\n\"\"\"\n    fun f(x: Int) = x\n}\n",
            "package p\n\nimport a.B\nimport a.C\n\nclass A {\n    val a = 1\n"
            "    val s = \"\"\"\n  x ${a}\n\"\"\"\n    fun f(x: Int) = x\n}\n",
            "package p\n\nimport a.B\n\nclass A {\n    val a = 0\n"
            "    val s = \"\"\"\n  x ${a}\n\"\"\"\n    fun f(x: Int) = x + 1\n}\n"})};
  // The first byte picks the language: 0 Solidity, 1 PHP, 2 QML,
  // 3 SystemVerilog, 4 Gleam, 5 devicetree.
  s["merge_brace_langs"] = {
      std::string(1, '\0') +
          Join({"pragma solidity ^0.8.0;\n\nimport {A} from \"./A.sol\";\n\n"
                "contract C {\n    uint x;\n    function f(uint a) public {}\n}\n",
                "pragma solidity ^0.8.0;\n\nimport {A, B} from \"./A.sol\";\n\n"
                "contract C {\n    uint x = 1;\n    function f(uint a) public {}\n}\n",
                "pragma solidity ^0.8.0;\n\nimport {A} from \"./A.sol\";\n\n"
                "contract C {\n    uint x;\n    function f(uint a) public {}\n"
                "    event E(address indexed a);\n}\n"}),
      std::string(1, '\1') +
          Join({"<?php\nnamespace A;\n\nuse B\\C;\n\nclass D {\n    private $x;\n"
                "    public function f() { return <<<EOT\n  a\n  EOT; }\n}\n",
                "<?php\nnamespace A;\n\nuse B\\C;\nuse B\\E;\n\nclass D {\n"
                "    private $x = 1;\n    public function f() { return 1; }\n}\n",
                "<?php\nnamespace A;\n\nuse B\\C;\n\nclass D {\n    private $x;\n"
                "    #[Attr] public function f() { return 2; }\n}\n?>\n"}),
      std::string(1, '\2') +
          Join({"import QtQuick\n\nItem {\n    id: root\n    Rectangle { id: r }\n}\n",
                "import QtQuick\nimport \"a.js\" as A\n\nItem {\n    id: root\n"
                "    Rectangle { id: r; color: `x${1}` }\n}\n",
                "import QtQuick\n\nItem {\n    id: root\n    width: 2\n"
                "    Rectangle { id: r }\n    NumberAnimation on x { }\n}\n"}),
      std::string(1, '\3') +
          Join({"`timescale 1ns/1ps\nmodule m (input clk);\n  logic a;\n"
                "  always_ff @(posedge clk) begin : s\n    a <= 1'b0;\n  end : s\n"
                "endmodule : m\n",
                "`timescale 1ns/1ps\n`include \"a.svh\"\nmodule m (input clk);\n"
                "  logic a;\n  logic b;\n  always_ff @(posedge clk) begin : s\n"
                "    a <= 8'hFF;\n  end : s\nendmodule : m\n",
                "`timescale 1ns/1ps\nmodule m (input clk);\n  logic a;\n"
                "  fifo u (.clk(clk));\n  always_ff @(posedge clk) begin : s\n"
                "    a <= 1'b0;\n  end : s\nendmodule : m\n"}),
      std::string(1, '\4') +
          Join({"import gleam/io\n\npub fn f() { 1 }\n",
                "import gleam/io\nimport gleam/option.{type Option}\n\n"
                "pub fn f() { 1 }\n@external(erlang, \"a\", \"b\")\npub fn g() -> Int\n",
                "import gleam/io\n\npub fn f() { 1 }\npub type T { A(Int) }\n"}),
      std::string(1, '\5') +
          Join({"/dts-v1/;\n#include \"a.dtsi\"\n/ {\n\tmodel = \"m\";\n"
                "\tl: leds { };\n};\n&uart { status = \"okay\"; };\n",
                "/dts-v1/;\n#include \"a.dtsi\"\n/ {\n\tmodel = \"m\";\n"
                "\tx = <1>;\n\tl: leds { };\n};\n&uart { status = \"okay\"; };\n",
                "/dts-v1/;\n#include \"a.dtsi\"\n/ {\n\tmodel = \"m\";\n"
                "\tl: leds { a; };\n};\n&uart { status = \"okay\"; };\n"})};
  // Ours edits a and theirs edits s and b, members on neighbouring lines. Theirs also turns the
  // interpolated string into a verbatim one, so the two sides need different string rules at the
  // same place.
  s["merge_csharp"] = {
      Join({"using System;\n\nnamespace N\n{\n  class A\n  {\n    int a;\n"
            "    string s = $\"{a}\";\n    int b;\n  }\n}\n",
            "using System;\nusing System.IO;\n\nnamespace N\n{\n  class A\n  {\n"
            "    int a = 1;\n    string s = $\"{a}\";\n    int b;\n  }\n}\n",
            "using System;\n\nnamespace N\n{\n  class A\n  {\n    int a;\n"
            "    string s = @\"x\";\n    int b = 2;\n  }\n}\n"})};
  // The raw string r"(a)" has its parentheses as delimiters, and %in% is an operator, not the
  // start of a comment. Theirs defines g with = instead of the arrow and uses a name in
  // backquotes.
  s["merge_rlang"] = {
      Join({"library(stats)\n\nf <- function(x) {\n  x %in% r\"(a)\"\n}\n\nrun(f)\n",
            "library(stats)\nlibrary(utils)\n\nf <- function(x) {\n  x %in% r\"(a)\"\n}\n\nrun(f)\n",
            "library(stats)\n\nf <- function(x) {\n  x %in% r\"(a)\"\n}\n\ng = function() `y`\n\nrun(f)\n"})};
  // The character literal #\( is no opening parenthesis, and square brackets pair like round ones.
  // Theirs adds a block comment and a define-values, one form that defines two names, g and h.
  s["merge_scheme"] = {
      Join({"(import (scheme base) (srfi 1))\n\n(define (f x)\n  [list x #\\( \"a\"])\n\n(main)\n",
            "(import (scheme base) (srfi 1) (srfi 13))\n\n(define (f x)\n  [list x #\\( \"a\"])\n\n(main)\n",
            "(import (scheme base) (srfi 1))\n\n(define (f x)\n  [list x #\\( \"a\"])\n\n#| c |#\n(define-values (g h) (values 'a `b))\n\n(main)\n"})};
  // In 'it''s' the doubled quote stands for one quote and does not end the string. Theirs splits a
  // call over two lines, with an ampersand at the end of the first and at the start of the second.
  s["merge_fortran"] = {
      Join({"module m\n  use a\n  implicit none\ncontains\n  subroutine s(x)\n    x = 'it''s'\n  end subroutine s\nend module m\n",
            "module m\n  use a\n  use b\n  implicit none\ncontains\n  subroutine s(x)\n    x = 'it''s'\n  end subroutine s\nend module m\n",
            "module m\n  use a\n  implicit none\ncontains\n  subroutine s(x)\n    call f(x, &\n      & 1)\n  end subroutine s\nend module m\n"})};
  // The quote in o.x' is the transpose operator and starts no string. Theirs puts an assignment
  // with a real string inside a %{ %} block comment, and three dots continue the list in the
  // property over a line.
  s["merge_matlab"] = {
      Join({"classdef A\n  properties\n    x = [1 2 ...\n      3]\n  end\n  methods\n    function f(o)\n      y = o.x';\n    end\n  end\nend\n",
            "classdef A\n  properties\n    x = [1 2 ...\n      3]\n    z\n  end\n  methods\n    function f(o)\n      y = o.x';\n    end\n  end\nend\n",
            "classdef A\n  properties\n    x = [1 2 ...\n      3]\n  end\n  methods\n    function f(o)\n      %{\n      y = 'a';\n      %}\n    end\n  end\nend\n"})};
  // Ours adds an argument, an inherited name and a string in the form ''z'', where two single
  // quotes are the delimiter. Theirs adds a path value, which is written without quotes.
  s["merge_nix"] = {
      Join({"{ pkgs, ... }:\nlet\n  a = 1;\nin\n{\n  inherit (pkgs) jq;\n  s = {\n    x = \"${a}\";\n  };\n}\n",
            "{ pkgs, lib, ... }:\nlet\n  a = 1;\nin\n{\n  inherit (pkgs) jq curl;\n  s = {\n    x = \"${a}\";\n    y = ''z'';\n  };\n}\n",
            "{ pkgs, ... }:\nlet\n  a = 1;\nin\n{\n  inherit (pkgs) jq;\n  s = {\n    x = \"${a}\";\n  };\n  p = ./a.nix;\n}\n"})};
  // Both sides add a key to the same one-line map literal, b in ours and c in theirs. The import
  // differs as well: ours turns it into a group, theirs puts a comment behind it.
  s["merge_go"] = {
      Join({"package m\n\nimport \"fmt\"\n\nfunc F() map[string]int {\n\treturn map[string]int{\"a\": 1}\n}\n",
            "package m\n\nimport (\n\t\"fmt\"\n\t\"os\"\n)\n\nfunc F() map[string]int {\n\treturn map[string]int{\"a\": 1, \"b\": 2}\n}\n",
            "package m\n\nimport \"fmt\" // p\n\nfunc F() map[string]int {\n\treturn map[string]int{\"a\": 1, \"c\": 3}\n}\n"})};
  // Ours loads a symbol under another name (b = "c") and extends srcs; theirs adds deps to the
  // same target and a function. The doubled backslash here leaves r'\n' in the text, a raw string
  // of two characters.
  s["merge_starlark"] = {
      Join({"\"\"\"D.\"\"\"\n\nload(\":d.bzl\", \"a\")\n\nX = [\"x\"]\n\nr(\n    name = \"t\",\n    srcs = [\"a\"],\n)  # c\n",
            "\"\"\"D.\"\"\"\n\nload(\":d.bzl\", \"a\", b = \"c\")\n\nX = [\"x\"]\n\nr(\n    name = \"t\",\n    srcs = [\"a\", \"b\"],\n)  # c\n",
            "\"\"\"D.\"\"\"\n\nload(\":d.bzl\", \"a\")\n\nX = [\"x\"]\n\nr(\n    name = \"t\",\n    srcs = [\"a\"],\n    deps = [\":u\"],\n)  # c\n\ndef f(x):\n    if x:\n        return r'\\n'\n"})};
  // Ours raises a version and adds a replace by a local folder. Theirs adds a module path in
  // quotes, with a space in it, and a retract over a version interval, whose bracket and comma the
  // tokenizer has to take apart.
  s["merge_gomod"] = {
      Join({"// c\n\nmodule m\n\ngo 1.21\n\nrequire (\n\ta.org/a v1.0.0\n\tb.org/b v1.0.0 // indirect\n)\n",
            "// c\n\nmodule m\n\ngo 1.22\n\nrequire (\n\ta.org/a v1.1.0\n\tb.org/b v1.0.0 // indirect\n)\n\nreplace a.org/a => ../a\n",
            "// c\n\nmodule m\n\ngo 1.21\n\nrequire (\n\ta.org/a v1.0.0\n\tb.org/b v1.0.0 // indirect\n\t\"c d\" v0.1.0\n)\n\nretract [v0.1.0, v0.2.0]\n"})};
  // Both sides add an entry to the same dictionary line, one with an f-string, one with a number
  // as key and a bytes literal. The doubled backslash keeps \x00 as four characters; a real NUL
  // there would be taken for the separator between the texts.
  s["merge_python"] = {
      Join({"\"\"\"D.\"\"\"\nfrom a import b\n\n\nclass C:\n    x = 1\n\n    def f(self):\n        return {'k': 1}\n",
            "\"\"\"D.\"\"\"\nfrom a import b, c\n\n\nclass C:\n    x = 1\n\n    def f(self):\n        return {'k': 1, 'm': f'{2}'}\n",
            "\"\"\"D.\"\"\"\nfrom a import b\nimport os\n\n\nclass C:\n    x = 1\n    y = 2\n\n    def f(self):\n        return {'k': 1, 0x10: b'\\x00'}\n"})};
  // The bracket argument opened by [==[ holds ]] in its text and ends at ]==], so matching any
  // double bracket would end it too early. Theirs changes the arguments of target_link_libraries,
  // and ours adds calls above it.
  s["merge_cmake"] = {
      Join({"# c\n\ncmake_minimum_required(VERSION 3.16)\nproject(p C)\n\nfind_package(A)\nfind_package(B)\n\nif(X AND (Y OR Z))\n  set(V [==[x]]y]==])\nendif()\nadd_library(l a.c)\ntarget_link_libraries(l m)\n",
            "# c\n\ncmake_minimum_required(VERSION 3.16)\nproject(p C)\n\nfind_package(A)\nfind_package(B)\nfind_package(C)\n\noption(O \"o\" ON)\nif(X AND (Y OR Z))\n  set(V [==[x]]y]==])\nendif()\nadd_library(l a.c)\ntarget_link_libraries(l m)\n",
            "# c\n\ncmake_minimum_required(VERSION 3.16)\nproject(p C)\n\nfind_package(A)\nfind_package(B)\n\nif(X AND (Y OR Z))\n  set(V [==[x]]y]==])\nendif()\nadd_library(l a.c)\ntarget_link_libraries(l m dl) # d\n\nfunction(f)\nendfunction()\n"})};
  // In theirs a blank line stands inside the recipe of app, and the tabbed line after it still
  // belongs to that recipe. Both sides extend .PHONY at the same place, with clean and lint, in
  // front of a trailing comment. The define block holds plain text up to endef.
  s["merge_make"] = {
      Join({"# c\n\nCC = cc\n.PHONY: all test # t\n\nall: app\n\napp: a.o \\\n  b.o\n\t$(CC) -o $@ $^\nifdef X\nY = 1\nendif\n",
            "# c\n\nCC = cc\nLD := ld\n.PHONY: all test clean # t\n\nall: app\n\napp: a.o \\\n  b.o\n\t$(CC) -o $@ $^\nifdef X\nY = 1\nendif\n\nclean:\n\trm -f app\n",
            "# c\n\nCC = gcc\n.PHONY: all test lint # t\n\nall: app\n\napp: a.o \\\n  b.o\n\t$(CC) -o $@ $^\n\n\t@echo done\nifdef X\nY = 1\nendif\ndefine D\nx\nendef\n"})};
  // Names compare after normalisation, so Foo_Bar and foo-bar are one package. Ours appends a
  // requirement whose hash option stands on a continued line; theirs inserts one with an extra in
  // brackets.
  s["merge_pip"] = {
      Join({"# deps\n\n-r base.txt\n\nFoo_Bar==1.0\nrequests>=2  # http\nsix; python_version < \"3\"\n",
            "# deps\n\n-r base.txt\n\nFoo_Bar==1.1\nrequests>=2  # http\nsix; python_version < \"3\"\nzope.interface \\\n  --hash=sha256:abc\n",
            "# deps\n\n-r base.txt\n\nFoo_Bar==1.0\nattrs[tests]~=22.0\nrequests>=2  # http\nsix; python_version < \"3\"\n"})};
  // The lines theirs adds tell version order from text order: as text v1.10.0 sorts before v1.9.0,
  // as a version after it. They also stand out of order in the input. Ours adds a pseudo-version,
  // and one line has the +incompatible suffix.
  s["merge_gosum"] = {
      Join({"example.com/a v1.0.0 h1:AAA=\nexample.com/a v1.0.0/go.mod h1:BBB=\n",
            "example.com/a v1.0.0 h1:AAA=\nexample.com/a v1.0.0/go.mod h1:BBB=\nexample.com/b v0.0.0-20210226172049-e18ecbb05110 h1:CCC=\n",
            "example.com/a v1.10.0 h1:DDD=\nexample.com/a v1.0.0 h1:AAA=\nexample.com/a v1.0.0/go.mod h1:BBB=\nexample.com/a v1.9.0+incompatible h1:EEE=\n"})};
  // Both sides extend message M, ours with a map field numbered 2 and theirs with a oneof whose
  // field is 3. The numbers differ and lie outside the reserved range 5 to 9, so the additions are
  // compatible.
  s["merge_proto"] = {
      Join({"syntax = \"proto3\";\n\nimport \"a.proto\";\n\nmessage M {\n  int32 a = 1;\n  reserved 5 to 9;\n}\n",
            "syntax = \"proto3\";\n\nimport \"a.proto\";\nimport \"b.proto\";\n\nmessage M {\n  int32 a = 1;\n  reserved 5 to 9;\n  map<string, M> m = 2;\n}\n",
            "syntax = \"proto3\";\n\nimport \"a.proto\";\n\n// E.\nenum E {\n  E_0 = 0;\n}\n\nmessage M {\n  int32 a = 1;\n  reserved 5 to 9;\n  oneof o { string s = 3; }\n}\n"})};

  // A slash after return begins a regular expression, while in theirs the slash after 2 divides,
  // so the lexer must look at the token before it. Both sides add a name to the same import
  // braces, and the class fields have no semicolons.
  s["merge_tsjs"] = {
      Join({"import { a } from 'm';\n\nexport class A {\n  x = 1\n  m() {\n"
            "    return /x/g.test(`${a}`);\n  }\n}\n\nexport { a };\n",
            "import { a, b } from 'm';\n\nexport class A {\n  x = 1\n  y = 2\n"
            "  m() {\n    return /x/g.test(`${a}`);\n  }\n}\n\nexport { a };\n",
            "import { a, c } from 'm';\n\nexport class A {\n  x = 1\n  m() {\n"
            "    return 2 / 1;\n  }\n}\n\nexport { a, c };\n"})};
  // Theirs adds a self-closing element next to the {x} expression inside the div; ours changes
  // just the imports, so the JSX line has one changed side.
  s["merge_tsx"] = {
      Join({"import React from 'react';\n\nconst A = () => <div a=\"1\">{x}</div>;\n",
            "import React from 'react';\nimport b from 'b';\n\n"
            "const A = () => <div a=\"1\">{x}</div>;\n",
            "import React from 'react';\n\nconst A = () => <div a=\"1\">{x}<br /></div>;\n"})};
  // Both sides add a function at the same place in the impl block, b in ours and c in theirs.
  // Theirs also swaps the raw string for 'a', which opens like a lifetime and is a character.
  s["merge_rust"] = {
      Join({"//! c\nuse a::{b, c::*};\n\nimpl S {\n    fn a() {}\n}\n\nfn f() {\n"
            "    r#\"x\"#;\n}\n",
            "//! c\nuse a::{b, c::*};\nuse d::e;\n\nimpl S {\n    fn a() {}\n"
            "    fn b() {}\n}\n\nfn f() {\n    r#\"x\"#;\n}\n",
            "//! c\nuse a::{b, c::*};\n\nimpl S {\n    fn a() {}\n    fn c() {}\n"
            "}\n\nfn f() {\n    'a';\n}\n"})};

  // Conflicts for the hunk merge and its enrichment: changes that touch,
  // insertions at one place, an unterminated last line, and Go, Python and
  // C++ sources whose symbols name the hunks.
  const std::string go =
      "package p\n\ntype Server struct{}\n\nfunc (s *Server) Start() {\n"
      "\tx := 1\n\t_ = x\n}\n\nfunc (s Server) Stop() {\n}\n\n"
      "var (\n\ta = 1\n\tb = 2\n)\n";
  // The line to change lies in a method inside a class, so the symbol around it is nested two
  // deep.
  const std::string py = "class A:\n    def f(self):\n        return 1\n";
  const std::string cc = "namespace n {\nint F() {\n  return 1;\n}\n}\n";
  // Gives a copy of text with the first occurrence of from replaced; text comes by value, so the
  // source string stays as it is. A from that does not occur gives the text back unchanged, which
  // would make that side equal to the base.
  auto edit = [](std::string text, std::string_view from, std::string_view to) {
    if (size_t at = text.find(from); at != std::string::npos)
      text.replace(at, from.size(), to);
    return text;
  };
  const std::string texts[][3] = {
      {"1\n2\n3\n4\n5\n6\n7\n8\n9\n", "1\n2\n3\n4\no5\n6\n7\n8\n9\n",
       "1\n2\n3\n4\n5\nt6\n7\n8\n9\n"},
      {"a\nb\n", "a\nx\nb\n", "a\ny\nb\n"},
      {"a\nb", "a\nc", "a\nd"},
      {go, edit(go, "x := 1", "x := 2"), edit(go, "x := 1", "x := 3")},
      {py, edit(py, "return 1", "return 2"), edit(py, "return 1", "return 3")},
      {cc, edit(cc, "return 1", "return 2"), edit(cc, "return 1", "return 3")}};
  for (const auto& t : texts) s["hunk_merge"].push_back(Join({t[0], t[1], t[2]}));
  // The first byte picks a.go, a.py and a.cc (0, 4, 11), and a whole-file
  // record with a reason (top bit).
  const char kinds[] = {0, 0, 0, 0, 4, 11};
  // texts and kinds are paired by index, so a new row in texts needs its byte in kinds, or the
  // index runs past the end. The three plain-text rows go in as a.go, although they are no Go
  // source.
  for (size_t i = 0; i < std::size(texts); ++i)
    s["conflict_hunks"].push_back(
        std::string(1, kinds[i]) + Join({texts[i][0], texts[i][1], texts[i][2]}));
  // The first "}\n" in the Go text is the one that ends "struct{}", so ours has an extra closing
  // brace there and no longer parses. The fourth part is the reason given for the whole-file
  // record.
  s["conflict_hunks"].push_back(
      "\x80" + Join({go, edit(go, "}\n", "}}\n"), go, "go: parse error"}));
  // In the first triple ours drops b and adds d, while theirs swaps a and b, drops c and adds e,
  // so order and deletions disagree. The second has repeated braces and blank lines, with CRLF
  // line ends in theirs.
  s["union_merge"] = {Join({"a\nb\nc\n", "a\nc\nd\n", "b\na\ne\n"}),
                      Join({"}\n\n}\n", "}\n\n}\n}\n", "\r\n}\r\n"})};
}

// Makes gRPC frames, trailers and compressed blobs with the program's own encoders, so the
// decoders start from well-formed bytes.
void Wire(Seeds& s) {
  grpc::health::v1::HealthCheckResponse msg;
  msg.set_status(grpc::health::v1::HealthCheckResponse::SERVING);
  std::string frames;
  // Both frames go into one buffer, an uncompressed one and then a gzip one, so the reader has to
  // find the second from the length of the first. A message that fails to encode is left out.
  for (const char* name : {"identity", "gzip"}) {
    auto f = vn::rpc::internal::EncodeMessage(
        msg, vn::rpc::wire::FindCodec(name), 1 << 20);
    if (f) frames += *f;
  }
  // The percent-encoded message ends in %F0%9F, the first two bytes of a four-byte UTF-8
  // character. The details value has ten base64 characters and no padding, which gRPC allows for
  // -bin headers.
  const std::string trailers =
      "grpc-status: 3\ngrpc-message: bad%20thing%F0%9F\n"
      "grpc-status-details-bin: CAMSA2JhZA\ngrpc-timeout: 5S\nx-bin: AAEC\n";
  s["grpc_wire"] = {std::string(1, '\x05') + Join({frames, trailers}),
                    std::string(1, '\x40') + Join({frames, "grpc-status: 0\n"})};
  // Three thousand equal bytes shrink to very little, so the inputs stay small while the output is
  // much larger than they are.
  const std::string payload(3000, 'v');
  for (const char* name : {"gzip", "zstd"}) {
    // The codec is used without a check, so both names must be ones FindCodec knows. A compression
    // that fails adds no input.
    auto c = vn::rpc::wire::FindCodec(name)->Compress(payload);
    if (c) s["compression"].push_back("\x0c" + *c);
  }
  // The metadata compressor's output goes to the same target under another leading byte than the
  // two RPC codecs' output.
  s["compression"].push_back("\x10" + ws::internal::MetaCompress(payload));
}

// One input for each archive kind, with a checksum list made from that very archive, and a key
// pair generated on the spot.
void Release(Seeds& s) {
  const std::string body = "#!/bin/sh\necho vn\n";
  for (bool zip : {false, true}) {
    std::string archive = Archive(zip, zip ? "dist/vn.exe" : "dist/vn", body);
    // These names must equal the ones release_fuzz.cc picks by the low bit of the first byte (1
    // for zip, 0 for tar.gz), because the checksum list is looked up by asset name.
    std::string asset = zip ? "vn_linux_amd64.zip" : "vn_linux_amd64.tar.gz";
    // The format is that of sha256sum: the hex digest, two spaces, the file name and a newline.
    std::string sums = vn::selfupdate::Sha256Hex(archive) + "  " + asset + "\n";
    // The signature part is 128 times the letter a, which is a hex digit, so as hex it reads as 64
    // bytes.
    s["release"].push_back(std::string(1, zip ? '\1' : '\0') +
                           Join({archive, sums, std::string(128, 'a')}));
  }
  // The public half goes to the private-key target too, as well-formed PEM of the wrong kind.
  // Without a key pair the map gets no such entry and no folder is written for it.
  if (auto pair = vn::servicetoken::GenerateKeyPair())
    s["private_key"] = {pair->private_pem, pair->public_pem};
}

void Lazy(Seeds& s) {
  namespace lz = vn::lazyfs;
  // The entries run in path order with each folder before what it holds, and cover a folder, a
  // file, an executable and a symlink. The symlink has a target and no content hash.
  std::vector<lz::BaseEntry> entries = {
      {.path = "/", .kind = lz::Kind::kDir, .mode = lz::kModeDir},
      {.path = "/a.go", .kind = lz::Kind::kFile, .mode = lz::kModeFile,
       .size = 3, .content_hash = "sha256:00ff"},
      {.path = "/bin", .kind = lz::Kind::kDir, .mode = lz::kModeDir},
      {.path = "/bin/run", .kind = lz::Kind::kFile, .mode = lz::kModeExec,
       .size = 70000, .content_hash = "sha256:abcd"},
      {.path = "/link", .kind = lz::Kind::kSymlink, .mode = lz::kModeSymlink,
       .target = "a.go"}};
  s["lazyfs_manifest"] = {lz::EncodeManifestBytes(entries)};
  lz::RecordSet set;
  // The set maps a path to an optional entry. A whiteout (/a.go, which the manifest above has too)
  // is an entry of its own kind, while nullopt (/gone) is a path with no entry at all, so the
  // encoder writes two different cases.
  set["/"] = lz::LocalEntry{.kind = std::string(lz::kLocalDir),
                            .mode = lz::kModeDir, .ino = 1};
  set["/new.txt"] = lz::LocalEntry{.kind = std::string(lz::kLocalFile),
                                   .mode = lz::kModeFile, .size = 2,
                                   .local = std::string(32, 'a'), .ino = 2};
  set["/a.go"] = lz::LocalEntry{.kind = std::string(lz::kLocalWhiteout)};
  set["/gone"] = std::nullopt;
  // The header must come first and the frames follow in the order they would be appended: a
  // snapshot with the number 3, then a delta with 4. Should the header fail to encode, the frames
  // stand alone.
  std::string journal = lz::EncodeWALHeader("sha256:base").value_or("");
  journal += lz::EncodeWALFrame(lz::kFrameSnapshot, 3, set);
  journal += lz::EncodeWALFrame(lz::kFrameDelta, 4, {{"/gone", std::nullopt}});
  s["lazyfs_journal"] = {journal};
  vn::mountd::Record rec{.id = "m1", .account = "acme", .slice = "web",
                         .mount_path = "/home/u/web", .files = 12,
                         .included_paths = {"/acme/app"},
                         .redirects = {{"/acme/x", "symlink", "/tmp/x"}}};
  // The record is written by the same RecordJSON that the target calls after RecordFromJSON, so
  // this input gets through the reader to the writer.
  s["mount_records"] = {
      vn::encoding::MarshalIndentJSON(vn::mountd::RecordJSON(rec))};
}

// A stream as the checkout target frames it: a flags byte, then each message
// with a two-byte little-endian length.
std::string Stream(char flags,
                   const std::vector<vornwell::core::v1::CheckoutResponse>& m) {
  // The arguments are a count and a character: one byte holding the flags, also when that byte is
  // 0.
  std::string out(1, flags);
  for (const auto& msg : m) {
    std::string b;
    msg.SerializeToString(&b);
    // The low byte comes first: a message of 300 bytes (0x012c) is written as 0x2c 0x01. Two bytes
    // hold lengths up to 65,535, so a message made here must stay below 64 KiB.
    out.push_back(static_cast<char>(b.size() & 0xff));
    out.push_back(static_cast<char>(b.size() >> 8));
    out += b;
  }
  return out;
}

// Builds the messages of one checkout once and frames them into three streams: metadata alone,
// metadata with contents, and a delta with removals.
void Checkout(Seeds& s) {
  namespace v1 = vornwell::core::v1;
  v1::CheckoutResponse header;
  auto* h = header.mutable_header();
  h->mutable_slice()->set_id("s1");
  h->mutable_slice()->set_definition_hash("d1");
  h->mutable_slice()->mutable_definition()->add_included_paths("/acme/app");
  h->set_commit_id("sha256:c0ffee");
  v1::CheckoutResponse entries;
  // Both files have size 1 and the hash of "a", so the single content message below serves the two
  // of them.
  for (const char* p : {"/acme/app/a.go", "/acme/app/dir/b.txt"}) {
    auto* e = entries.mutable_entries()->add_entries();
    e->set_path(p);
    e->set_mode(0100644);
    e->set_size(1);
    e->set_content_hash(vn::objectid::RawContentHash("a"));
  }
  v1::CheckoutResponse contents;
  auto* c = contents.mutable_contents()->add_contents();
  // Data, hash and the entries' size belong together: other data here needs a new hash in both
  // places and a new size in the entries.
  c->set_data("a");
  c->set_content_hash(vn::objectid::RawContentHash("a"));
  // A copy of the full header with the delta mark set, so slice, definition hash and commit are
  // those of the full streams.
  v1::CheckoutResponse delta = header;
  delta.mutable_header()->set_delta(true);
  v1::CheckoutResponse removed;
  // The removed path is the folder of dir/b.txt, which the entries of the same delta stream list,
  // so removal and entry concern one place.
  removed.mutable_removed()->add_paths("/acme/app/dir");
  s["checkout_stream"] = {Stream(0, {header, entries}),
                          Stream(1, {header, entries, contents}),
                          Stream(2, {delta, entries, removed})};
}

// Makes the inputs of the sync journal, the dependency tree and the transcripts. The journal goes
// through the program's own writer and a temporary folder, since that writer takes a workspace
// root and not a buffer.
void Sync(Seeds& s) {
  namespace wc = vn::cmd::workspacecmd;
  wc::SyncJournal j;
  j.old_base = "sha256:old";
  j.target = "sha256:new";
  j.changeset_id = "cs_1";
  j.patchset_due = true;
  j.edits_known = true;
  vornwell::core::v1::FileEdit edit;
  edit.set_op("modify");
  edit.set_path("/acme/app/a.go");
  edit.set_content_hash("sha256:aa");
  edit.set_mode(0100644);
  j.edits.push_back(edit);
  // One write with a change of both content and mode: the hash goes from aa to bb and the mode
  // from 0100644 to 0100755. The state before it matches the edit recorded above, with the same
  // path, hash and mode.
  j.writes.push_back({{.path = "/acme/app/a.go",
                       .before_present = true,
                       .before_hash = "sha256:aa",
                       .before_mode = 0100644,
                       .after_present = true,
                       .after_hash = "sha256:bb",
                       .after_mode = 0100755},
                      /*remote=*/true,
                      /*blob=*/false,
                      /*size=*/3});
  j.backup = {"a.go"};
  j.state.base_commit_id = "sha256:old";
  j.conflict_record_set = true;
  j.conflict_record.conflicts.push_back(
      {.path = "/acme/app/a.go",
       .conflict_class = "content",
       .hunks = {{.start_line = 1, .end_line = 2, .ours = "x"}}});
  const auto root = std::filesystem::temp_directory_path() / "vn-fuzz-seeds";
  // The .vn folder is created before the writer is called, together with the root above it.
  std::filesystem::create_directories(root / ".vn");
  if (wc::WriteSyncJournal(root.string(), j)) {
    std::ifstream in(wc::SyncJournalPath(root.string()), std::ios::binary);
    // The stream buffer iterators copy the bytes as they are; formatted reading would skip white
    // space. The stream is closed at the end of this block, before the folder is removed.
    s["sync_journal"].push_back(
        std::string(std::istreambuf_iterator<char>(in), {}));
  }
  std::filesystem::remove_all(root);

  vornwell::core::v1::ChangesetStack tree;
  tree.set_id("st_1");
  tree.set_title("tree");
  tree.set_base_commit_id("sha256:old");
  tree.mutable_authoring_slice()->set_account("acme");
  tree.mutable_authoring_slice()->set_slice("web");
  std::string text;
  (void)google::protobuf::util::MessageToJsonString(tree, &text);
  // The JSON text gets a closing newline, as a text file has.
  s["dependency_tree"] = {text + "\n"};

  // Transcripts are written by the agents, not by this program: small
  // samples of each form, the agent picked by the first byte.
  s["transcripts"] = {
      std::string("\0", 1) +
          R"({"type":"user","uuid":"u1","sessionId":"S1","cwd":"/w","message":{"role":"user","content":"fix a.go"}})"
          "\n"
          R"({"type":"assistant","uuid":"a1","message":{"id":"m1","role":"assistant","content":[{"type":"tool_use","id":"t1","name":"Edit","input":{"file_path":"/w/a.go"}}]}})"
          "\n",
      "\1"
      R"({"type":"session_meta","payload":{"id":"T-1","cwd":"/w"}})"
      "\n"
      R"({"type":"response_item","payload":{"type":"function_call","name":"shell","call_id":"c2","arguments":"{\"command\":[\"ls\"]}"}})"
      "\n",
      "\2"
      R"({"role":"user","message":{"content":[{"type":"text","text":"hi"}]}})"
      "\n",
      "\3"
      R"({"info":{"id":"ses_1","directory":"/w"},"messages":[{"info":{"role":"user"},"parts":[{"type":"text","text":"hi"}]}]})",
      "\4"
      R"({"steps":[{"type":"USER_INPUT","userInput":{"userResponse":"hi"}}]})"};
}

}  // namespace

// Each structural merger's first input again with every text cut where a
// literal ends and just before, so that each text ends inside or right
// after one (a string, a character, a raw or block literal): a reader must
// not read past the text, or past its tables of it, there. A leading
// selector byte (the brace targets' language) stays.
void LiteralEnds(Seeds& s) {
  for (auto& [target, inputs] : s) {
    // The underscore in the prefix matters: merge itself, mergerules, line_merge, hunk_merge and
    // union_merge do not match and keep their inputs as they are.
    if (!target.starts_with("merge_") || inputs.empty()) continue;
    // A copy, because rest and parts are views into it and the push_back below may move the
    // strings of inputs.
    const std::string first = inputs.front();
    // The prefix covers both merge_brace and merge_brace_langs, the two targets that read a
    // language byte first.
    const bool selector = target.starts_with("merge_brace");
    const std::string head = selector ? first.substr(0, 1) : "";
    // The selector is taken off before the split. It is a zero byte in both brace targets' first
    // input, and would otherwise be read as a separator after an empty base.
    std::string_view rest = std::string_view(first).substr(head.size());
    std::vector<std::string_view> parts;
    // Each pass takes the text up to the next NUL and drops it with its NUL. What is left after
    // the last one is the final part, added below the loop, so two NULs give three parts.
    for (size_t nul; (nul = rest.find('\0')) != std::string_view::npos;) {
      parts.push_back(rest.substr(0, nul));
      rest.remove_prefix(nul + 1);
    }
    parts.push_back(rest);
    // Two rounds, each adding one input: 0 keeps the closing character found in each text, 1 cuts
    // just before it.
    for (int inside = 0; inside < 2; ++inside) {
      std::string out = head;
      for (size_t i = 0; i < parts.size(); ++i) {
        // The last of these characters is taken as the end of a literal, whatever its role in the
        // language is; a plain closing parenthesis counts as well.
        const size_t at = parts[i].find_last_of("\"'`]|)");
        // For x = "ab" the last quote is at index 7: the first round keeps 8 characters, the
        // closing quote included, and the second 7, which leaves the string open. A text without
        // such a character stays whole.
        const size_t cut =
            at == std::string_view::npos ? parts[i].size() : at + 1 - inside;
        // The separators are put back by position, so the cut input splits into as many texts as
        // the full one.
        if (i > 0) out.push_back('\0');
        out += parts[i].substr(0, cut);
      }
      inputs.push_back(out);
    }
  }
  // A Scheme file that ends with the newline character.
  s["merge_scheme"].push_back(
      Join({"(define a 1)\n#\\\n", "(define a 2)\n#\\\n",
            "(define a 1)\n(define b 3)\n#\\\n"}));
}

// Fills one map from target name to inputs and then writes it out. A wrong number of arguments
// prints the usage and gives exit code 2 before anything is made.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: seeds DIR\n");
    return 2;
  }
  Seeds seeds;
  Workspace(seeds);
  Yaml(seeds);
  Text(seeds);
  Wire(seeds);
  Release(seeds);
  Lazy(seeds);
  Checkout(seeds);
  Sync(seeds);
  // Must come after the functions above, since it derives its inputs from the first input of the
  // merge targets they filled.
  LiteralEnds(seeds);
  for (const auto& [target, inputs] : seeds) {
    std::filesystem::path dir = std::filesystem::path(argv[1]) / target;
    std::filesystem::create_directories(dir);
    // The file name is the position in the list, from 0. A second run into the same folder
    // replaces files of the same number, and files with higher numbers from an earlier run stay.
    for (size_t i = 0; i < inputs.size(); ++i) {
      // Binary mode keeps NULs, CRLF pairs and compressed bytes as they are on platforms that
      // translate line ends in text mode.
      std::ofstream(dir / std::to_string(i), std::ios::binary) << inputs[i];
    }
  }
  return 0;
}
