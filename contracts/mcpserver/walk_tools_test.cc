/*
 * Checks the backend's WalkTrees directly, then the codebase_map, search_code, find_symbols and
 * find_references tools, each through an Env seeded with a small file tree. The expected counts
 * follow from those trees by hand, so a file added to one can shift several numbers. Several tests
 * also pin how a limit that is too large is lowered to a ceiling and how an answer that was cut
 * off reports itself as truncated.
 */
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/testutil/mcp_world.h"

namespace vn::mcpserver {
namespace {

using testenv::Env;
using ::testing::ElementsAre;

// 12 folders below /acme/app/t: d0 .. d11, each with one file.
nlohmann::json TwelveFolders() {
  nlohmann::json files = nlohmann::json::object();
  for (int i = 0; i < 12; ++i) {
    // The two-digit names matter: d00 to d09 share the prefix d0 that the skip test below uses,
    // while d10 and d11 do not.
    files[fmt::format("/acme/app/t/d{:02}/f.go", i)] = "package d\n";
  }
  return files;
}

TEST(WalkTreesTest, BoundsAndFallbacks) {
  Env env(TwelveFolders());
  Slice slice = *env.backend->ResolveSlice(env.ctx, "");
  // -1 sets no depth limit and 10 caps the folders listed. t and its children make 13, so the walk
  // stops at 10 and reports the cut.
  auto r = env.backend->WalkTrees(env.ctx, slice, "", "/acme/app/t", -1, 10,
                                  nullptr, false);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->snapshots.size(), 10u);
  EXPECT_TRUE(r->truncated);
  EXPECT_FALSE(r->commit_id.empty());

  // Depth 0 lists the root alone and counts its 12 children as deeper; a cap of 0 means no cap.
  r = env.backend->WalkTrees(env.ctx, slice, "", "/acme/app/t", 0, 0, nullptr,
                             false);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->snapshots.size(), 1u);
  EXPECT_EQ(r->deeper_dirs, 12);
  auto calls = env.server->controls().Calls("ReadTrees");
  // req points into a request that calls keeps alive, so calls must outlive it.
  auto* req = dynamic_cast<const pb::ReadTreesRequest*>(
      calls.back().requests.at(0).get());
  EXPECT_EQ(req->max_depth(), 0);

  // The skip test never sees the root; each encounter of a skipped folder
  // counts (as a listing of its own and as an entry of its parent).
  std::vector<std::string> asked;
  r = env.backend->WalkTrees(
      env.ctx, slice, "", "/acme/app/t", -1, 0,
      [&](std::string_view rel) {
        asked.emplace_back(rel);
        return rel.starts_with("d0");
      },
      false);
  ASSERT_TRUE(r);
  // d00 to d09 are counted twice each, 10 times 2, which leaves t, d10 and d11 as the snapshots.
  EXPECT_EQ(r->dirs_skipped, 20);
  EXPECT_EQ(r->snapshots.size(), 3u);
  EXPECT_THAT(asked, ::testing::Not(::testing::Contains("")));

  // A file root is a single file when allowed, the server's error otherwise.
  r = env.backend->WalkTrees(env.ctx, slice, "", "/acme/app/t/d00/f.go", -1, 0,
                             nullptr, true);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->single_file);
  EXPECT_FALSE(env.backend->WalkTrees(
      env.ctx, slice, "", "/acme/app/t/d00/f.go", -1, 0, nullptr, false));

  // Without ReadTrees the walk lists folder by folder.
  env.server->controls().SetUnimplemented("ReadTrees", true);
  r = env.backend->WalkTrees(env.ctx, slice, "", "/acme/app/t", -1, 0, nullptr,
                             false);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->snapshots.size(), 13u);
  EXPECT_FALSE(r->truncated);
  // One listing for each of the 13 folders; a lower bound, because the test does not clear the
  // call log between walks.
  EXPECT_GE(env.server->controls().Calls("ListDirectory").size(), 13u);
}

TEST(CodebaseMapTest, SummariesLimitsAndGuides) {
  Env env(nlohmann::json{{"/acme/app/README", "r"},
                         {"/acme/app/main.go", "package main\n"},
                         {"/acme/app/web/app.ts", "let x = 1;\n"},
                         {"/acme/app/.vornwell/hooks.yaml", "version: 1\n"},
                         {"/acme/app/a/b/c/d/e/f.txt", "deep"},
                         {"/acme/app/only/sub/x.txt", "x"}});
  Json r = env.Answer("codebase_map", Json::object());
  EXPECT_EQ(r["max_depth"], 3);
  EXPECT_EQ(r["max_entries"], 200);
  EXPECT_THAT(r["root_paths"].get<std::vector<std::string>>(),
              ElementsAre("/acme/app"));
  EXPECT_EQ(r["truncated"], false);
  EXPECT_EQ(r["deeper_dirs"], 1);  // /acme/app/a/b/c/d
  EXPECT_THAT(
      r["guide_files"].get<std::vector<std::string>>(),
      ElementsAre("/acme/app/.vornwell/hooks.yaml", "/acme/app/README"));
  EXPECT_FALSE(r.contains("stats_source"));
  std::map<std::string, Json> by_path;
  // Copies, so root stays valid when r is assigned again.
  for (const Json& d : r["directories"]) by_path[d["path"]] = d;
  const Json& root = by_path.at("/acme/app");
  EXPECT_EQ(root["depth"], 0);
  EXPECT_EQ(root["file_count"], 2);
  EXPECT_THAT(root["guide_files"].get<std::vector<std::string>>(),
              ElementsAre(".vornwell/hooks.yaml", "README"));
  EXPECT_EQ(by_path.at("/acme/app/.vornwell")["guide_files"][0], "hooks.yaml");
  // The folder holds just sub, so it has no files of its own and no languages key.
  EXPECT_FALSE(by_path.at("/acme/app/only").contains("languages"));
  EXPECT_EQ(by_path.at("/acme/app/only")["file_count"], 0);
  EXPECT_EQ(r["total_directories"], r["directories"].size());
  EXPECT_EQ(r["total_files"], 5);  // the deep file lies below the map

  // Both limits are lowered to their ceilings. The deepest folder, a/b/c/d/e, is at depth 5, so a
  // depth of 8 leaves nothing below the map.
  r = env.Answer("codebase_map", {{"max_depth", 20}, {"max_entries", 5000}});
  EXPECT_EQ(r["max_depth"], 8);
  EXPECT_EQ(r["max_entries"], 2000);
  EXPECT_EQ(r["deeper_dirs"], 0);
  // 0 is a real depth here, not a request for the default: the root is listed, and .vornwell, a,
  // only and web count as deeper.
  r = env.Answer("codebase_map", {{"max_depth", 0}});
  EXPECT_EQ(r["directories"].size(), 1u);
  EXPECT_EQ(r["deeper_dirs"], 4);
  EXPECT_EQ(env.ErrCode("codebase_map", {{"max_depth", -1}}),
            "invalid_arguments");
  r = env.Answer("codebase_map", {{"max_entries", 2}});
  EXPECT_EQ(r["directories"].size(), 2u);
  EXPECT_EQ(r["truncated"], true);
}

TEST(SearchCodeTest, MatchingColumnsAndBounds) {
  nlohmann::json files = {
      {"/acme/app/cmd/server.go", "package main\n// A.B here\nvar axb = 1\n"},
      {"/acme/app/server.go", "package main\n"},
      {"/acme/app/node_modules/dep/a.js", "A.B\n"},
      {"/acme/app/img.png", "A.B"},
      {"/acme/app/accent.txt", "éxA.B\n"},
      {"/acme/app/long.txt", std::string(400, 'z') + "A.B\n"}};
  Env env(files);
  // Without regex the dot is literal and case is ignored, so a.b finds A.B but not axb.
  Json r = env.Answer("search_code", {{"query", "a.b"}});
  std::vector<std::string> where;
  for (const Json& m : r["matches"]) {
    where.push_back(m["path"].get<std::string>() + ":" +
                    std::to_string(m["line"].get<int>()) + ":" +
                    std::to_string(m["column"].get<int>()));
  }
  // Columns start at 1 and count characters, not bytes: é takes two bytes in UTF-8, yet the A.B
  // after éx is at column 3, not 4.
  EXPECT_THAT(where, ElementsAre("/acme/app/accent.txt:1:3",
                                 "/acme/app/cmd/server.go:2:4",
                                 "/acme/app/long.txt:1:401"));
  // The text is cut after 300 characters and may lack the match itself, while the column still
  // refers to the full line.
  EXPECT_EQ(r["matches"][2]["text"], std::string(300, 'z') + "…");
  EXPECT_EQ(r["stats"]["files_skipped_binary"], 1);
  // node_modules as a listing, as its parent's entry, and dep below it.
  EXPECT_EQ(r["stats"]["files_skipped_ignored"], 3);
  EXPECT_EQ(r["stats"]["max_results"], 50);
  EXPECT_EQ(r["truncated"], false);

  r = env.Answer("search_code", {{"query", "a.b"}, {"regex", true}});
  EXPECT_EQ(r["matches"].size(), 4u);  // axb as well
  r = env.Answer("search_code", {{"query", "a.b"}, {"case_sensitive", true}});
  EXPECT_EQ(r["matches"].size(), 0u);
  // size() is 0 for null too, so the empty array is checked separately.
  EXPECT_EQ(r["matches"], Json::array());
  r = env.Answer("search_code", {{"query", "A.B"}, {"include_ignored", true}});
  EXPECT_EQ(r["stats"]["files_skipped_ignored"], 0);
  // A glob without a slash matches the file name, in cmd as well as in the root; one with a slash
  // matches the path below the slice's root.
  r = env.Answer("search_code", {{"query", "package"}, {"glob", "*.go"}});
  EXPECT_EQ(r["matches"].size(), 2u);
  r = env.Answer("search_code", {{"query", "package"}, {"glob", "cmd/*.go"}});
  ASSERT_EQ(r["matches"].size(), 1u);
  EXPECT_EQ(r["matches"][0]["path"], "/acme/app/cmd/server.go");
  // A file prefix searches that one file, whatever its name says.
  r = env.Answer("search_code", {{"query", "A.B"}, {"path_prefix", "img.png"}});
  EXPECT_EQ(r["matches"].size(), 1u);

  // Exactly max_results matches: not truncated; one more: truncated.
  r = env.Answer("search_code", {{"query", "A.B"}, {"max_results", 3}});
  EXPECT_EQ(r["truncated"], false);
  r = env.Answer("search_code", {{"query", "A.B"}, {"max_results", 2}});
  EXPECT_EQ(r["matches"].size(), 2u);
  EXPECT_EQ(r["truncated"], true);
  r = env.Answer(
      "search_code",
      {{"query", "A"}, {"max_results", 1000}, {"max_files_scanned", 5000}});
  EXPECT_EQ(r["stats"]["max_results"], 500);
  EXPECT_EQ(r["stats"]["max_files_scanned"], 2000);
  r = env.Answer("search_code",
                 {{"query", "package"}, {"max_files_scanned", 1}});
  // Four files are open to this search: accent.txt, long.txt and the two server.go. One is scanned
  // and three count as capped; img.png and node_modules are not among them.
  EXPECT_EQ(r["stats"]["files_skipped_cap"], 3);
  EXPECT_EQ(r["truncated"], true);

  EXPECT_EQ(env.ErrCode("search_code", {{"query", ""}}), "query_required");
  EXPECT_EQ(env.ErrCode("search_code", {{"query", "("}, {"regex", true}}),
            "invalid_pattern");
  EXPECT_EQ(env.ErrCode("search_code", {{"query", "x"}, {"glob", "{"}}),
            "invalid_glob");
  EXPECT_EQ(
      env.ErrCode("search_code", {{"query", "x"}, {"path_prefix", "../x"}}),
      "path_outside_slice");
}

TEST(FindSymbolsTest, RankingKindsAndCaps) {
  nlohmann::json files = {
      {"/acme/app/a.go",
       "package a\n\nfunc mustParse() {}\n\nfunc Parse() {}\n\ntype ParseFile "
       "struct{}\n"},
      {"/acme/app/b.py", "def parse_all():\n    pass\n"},
      {"/acme/app/vendor/v.go", "package v\n\nfunc Parse() {}\n"}};
  Env env(files);
  // The exact name comes first, then names that begin with the query, then the one that merely
  // contains it, though mustParse stands first in a.go. Case is ignored. vendor is passed over, or
  // Parse would appear twice.
  Json r = env.Answer("find_symbols", {{"query", "parse"}});
  std::vector<std::string> names;
  for (const Json& s : r["symbols"]) names.push_back(s["name"]);
  EXPECT_THAT(names,
              ElementsAre("Parse", "ParseFile", "parse_all", "mustParse"));
  EXPECT_EQ(r["stats"]["index_source"], "live_scan");
  EXPECT_EQ(r["stats"]["files_scanned"], 2);
  EXPECT_FALSE(r["symbols"][0].contains("receiver"));

  // The kind is trimmed, lower-cased and expanded from func. No query is given, so the kind is the
  // only filter.
  r = env.Answer("find_symbols", {{"kind", " Func "}});
  EXPECT_EQ(r["kind"], "function");
  for (const Json& s : r["symbols"]) EXPECT_EQ(s["kind"], "function");
  EXPECT_EQ(env.ErrCode("find_symbols", {{"kind", "enum"}}), "invalid_kind");
  // 0 results means the default of 50, unlike max_depth 0 in codebase_map. One of the two files is
  // scanned and the other counted as skipped.
  r = env.Answer("find_symbols",
                 {{"max_results", 0}, {"max_files_scanned", 1}});
  EXPECT_EQ(r["stats"]["max_results"], 50);
  EXPECT_EQ(r["stats"]["files_skipped_cap"], 1);
  EXPECT_EQ(r["truncated"], true);
  // A file prefix in an ignored folder is still scanned.
  r = env.Answer("find_symbols", {{"path_prefix", "vendor/v.go"}});
  EXPECT_EQ(r["symbols"].size(), 1u);
}

TEST(FindReferencesTest, NameBasedOrderAndPositionRoute) {
  nlohmann::json files = {
      {"/acme/app/a.go",
       "package a\n\nimport \"strings\"\n\nfunc Hello() string { return "
       "strings.ToUpper(\"x\") }\n"},
      {"/acme/app/b.go", "package a\n\nfunc use() { Hello(); Hello() }\n"}};
  Env env(files);
  // The declaration leads, then the uses by position; two calls on one line give two entries.
  Json r = env.Answer("find_references", {{"symbol", "Hello"}});
  std::vector<std::string> got;
  for (const Json& ref : r["references"]) {
    got.push_back(ref["kind"].get<std::string>() + " " +
                  ref["path"].get<std::string>() + ":" +
                  std::to_string(ref["line"].get<int>()));
  }
  EXPECT_THAT(got, ElementsAre("declaration /acme/app/a.go:5",
                               "reference /acme/app/b.go:3",
                               "reference /acme/app/b.go:3"));
  EXPECT_EQ(r["case_sensitive"], true);
  EXPECT_FALSE(r["references"][0].contains("column"));
  // The calls stand at columns 14 and 23 of the same line, so the column settles their order.
  EXPECT_LT(r["references"][1]["column"], r["references"][2]["column"]);
  // Unlike search_code, this tool minds case unless told otherwise.
  r = env.Answer("find_references", {{"symbol", "hello"}});
  EXPECT_EQ(r["references"].size(), 0u);
  r = env.Answer("find_references",
                 {{"symbol", "hello"}, {"case_sensitive", false}});
  EXPECT_EQ(r["references"].size(), 3u);
  // call is accepted as another word for reference, and the filter drops the declaration.
  r = env.Answer("find_references", {{"symbol", "Hello"}, {"kind", "call"}});
  EXPECT_EQ(r["kind"], "reference");
  EXPECT_EQ(r["references"].size(), 2u);
  r = env.Answer("find_references", {{"symbol", "strings"}, {"kind", "imp"}});
  ASSERT_EQ(r["references"].size(), 1u);
  EXPECT_EQ(r["references"][0]["kind"], "import");
  EXPECT_EQ(env.ErrCode("find_references", {{"line", 3}}), "invalid_arguments");
  EXPECT_EQ(
      env.ErrCode("find_references", {{"symbol", "x"}, {"kind", "bogus"}}),
      "invalid_kind");
  r = env.Answer("find_references",
                 {{"symbol", "Hello"}, {"max_results", 900}});
  EXPECT_EQ(r["stats"]["max_results"], 500);

  // A position goes to the code intelligence service, even with a bad kind.
  r = env.Answer(
      "find_references",
      {{"path", "b.go"}, {"line", 3}, {"col", 14}, {"kind", "bogus"}});
  EXPECT_EQ(r["precision"], "heuristic");
  EXPECT_EQ(r["symbol"], "Hello");
  EXPECT_EQ(r["references"].size(), 2u);
  EXPECT_TRUE(r.contains("implementations"));
}

}  // namespace
}  // namespace vn::mcpserver
