/*
 * Runs the read_file, list_directory, search, history and blame tools against small repositories
 * built in the tests and compares their JSON answers and error codes with fixed expectations. A
 * test fills an Env from a map of paths to file contents, then calls Answer for a result or
 * ErrCode for a refusal. Commit moves the repository on between calls, so later expectations
 * depend on the order of the steps. Where the backend's own reply matters, SetAnswerEdit rewrites
 * the server's message before the tool sees it, and Calls shows the request the tool sent.
 */
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/testutil/mcp_world.h"

namespace vn::mcpserver {
namespace {

using testenv::Env;
using ::testing::ElementsAre;

TEST(ReadFileTest, LinesTruncationAndBinary) {
  // 600000 bytes exceed the 524288 that the tool is expected to return, so this file must come
  // back cut.
  std::string big(600000, 'a');
  // The two bytes of é sit at offsets 524287 and 524288, so a cut at exactly 524288 bytes would
  // split the character. The expected content therefore ends one byte earlier.
  std::string big_accent = std::string(524287, 'a') + "é" + "tail";
  Env env(nlohmann::json{{"/acme/app/three.txt", "one\ntwo\nthree\n"},
                         {"/acme/app/big.txt", big},
                         {"/acme/app/accent.txt", big_accent},
                         {"/acme/app/bin.dat", std::string("ab\0cd", 5)}});
  struct Case {
    nlohmann::json args;
    std::string content;
    int start, end;  // 0: keys absent
  };
  for (const Case& c : std::vector<Case>{
           {{{"path", "three.txt"}, {"start_line", 2}}, "two\nthree\n", 2, 4},
           {{{"path", "three.txt"}, {"start_line", 5}, {"end_line", 3}},
            "",
            5,
            3},
           {{{"path", "three.txt"}, {"start_line", 0}, {"end_line", 1}},
            "one\n",
            1,
            1},
           {{{"path", "/acme/app/three.txt"}}, "one\ntwo\nthree\n", 0, 0},
       }) {
    Json r = env.Answer("read_file", c.args);
    EXPECT_EQ(r["content"], c.content) << c.args.dump();
    EXPECT_EQ(r["path"], "/acme/app/three.txt");
    // The size is that of the whole file (3+1+3+1+5+1 = 14), also when a range returns less.
    EXPECT_EQ(r["size"], 14);
    // Without a range in the request the answer must leave both keys out, not report zeros.
    if (c.start == 0) {
      EXPECT_FALSE(r.contains("start_line"));
      EXPECT_FALSE(r.contains("end_line"));
    } else {
      EXPECT_EQ(r["start_line"], c.start) << c.args.dump();
      EXPECT_EQ(r["end_line"], c.end) << c.args.dump();
    }
  }
  Json r = env.Answer("read_file", {{"path", "big.txt"}});
  EXPECT_EQ(r["content"].get<std::string>().size(), 524288u);
  EXPECT_EQ(r["truncated"], true);
  EXPECT_FALSE(r.contains("start_line"));
  r = env.Answer("read_file", {{"path", "accent.txt"}});
  EXPECT_EQ(r["content"].get<std::string>().size(), 524287u);

  // The NUL byte makes the file binary. The requested line range is then dropped along with the
  // content, while size and commit are still reported.
  r = env.Answer("read_file", {{"path", "bin.dat"}, {"start_line", 1}});
  EXPECT_EQ(r["binary"], true);
  EXPECT_EQ(r["size"], 5);
  EXPECT_FALSE(r.contains("content"));
  EXPECT_FALSE(r.contains("start_line"));
  EXPECT_EQ(r["commit"],
            env.server->state().With([](auto& m) { return m.HeadCommitId(); }));

  // A relative path is joined to the slice's folder, so the message names /acme/app/nope and not
  // the text that was passed.
  EXPECT_EQ(env.ErrCode("read_file", {{"path", "nope"}}), "status:NotFound");
  EXPECT_EQ(env.ErrMessage("read_file", {{"path", "nope"}}),
            "rpc error: code = NotFound desc = file not found: /acme/app/nope");
  // From /acme/app this climbs to /acme/other/x, which the slice does not include. It is refused
  // for its location, with a different code from a missing file.
  EXPECT_EQ(env.ErrCode("read_file", {{"path", "../other/x"}}),
            "path_outside_slice");
  EXPECT_EQ(env.ErrCode("read_file", {{"path", "/other/x"}}),
            "path_outside_slice");
  // A number is not converted to a path; the wrong JSON type fails at the arguments.
  EXPECT_EQ(env.ErrCode("read_file", {{"path", 3}}), "invalid_arguments");
}

TEST(ListDirectoryTest, LimitAndOneLevelServers) {
  nlohmann::json files = nlohmann::json::object();
  // One file more than the 2000 entries an answer holds. The zero-padded names sort as the numbers
  // do, so f0000 comes first and f2000 last.
  for (int i = 0; i < 2001; ++i) {
    files[fmt::format("/acme/app/many/f{:04}", i)] = "x";
  }
  files["/acme/app/tree/a/b/deep.txt"] = "d";
  files["/acme/app/tree/a/x.txt"] = "x";
  files["/acme/app/tree/top.txt"] = "t";
  files["/acme/app/tree/z/y.txt"] = "y";
  Env env(files);
  Json r = env.Answer("list_directory", {{"path", "many"}});
  EXPECT_EQ(r["entries"].size(), 2000u);
  EXPECT_EQ(r["truncated"], true);
  EXPECT_EQ(testenv::Plain(r["entries"][0]),
            nlohmann::json::parse(
                R"({"kind":"file","path":"/acme/app/many/f0000","size":1})"));
  // A null content deletes the file, which leaves exactly 2000. A full answer with nothing left
  // over must not be called truncated.
  env.Commit({{"/acme/app/many/f2000", nullptr}});
  r = env.Answer("list_directory", {{"path", "many"}});
  EXPECT_EQ(r["entries"].size(), 2000u);
  EXPECT_EQ(r["truncated"], false);

  // A server that lists one level although asked for everything: the tool
  // walks the folders itself, breadth first.
  env.server->controls().SetAnswerEdit(
      "RepositoryService/ListDirectory", [](google::protobuf::Message& m) {
        auto& resp = dynamic_cast<pb::ListDirectoryResponse&>(m);
        // With no entries there is no smallest depth to compute, so the reply is passed on as it
        // is.
        if (resp.entries().empty()) return;
        // npos is the largest size_t, so the first entry's slash count replaces it.
        size_t depth = std::string::npos;
        for (const auto& e : resp.entries()) {
          depth = std::min<size_t>(
              depth, std::count(e.path().begin(), e.path().end(), '/'));
        }
        // Keeps the entries with the fewest slashes: /acme/app/tree/a has four and stays,
        // /acme/app/tree/a/x.txt has five and goes.
        pb::ListDirectoryResponse kept;
        for (const auto& e : resp.entries()) {
          if (static_cast<size_t>(
                  std::count(e.path().begin(), e.path().end(), '/')) == depth) {
            *kept.add_entries() = e;
          }
        }
        // This flag tells the client that the reply covers one level, although a recursive listing
        // was asked for.
        kept.set_recursive(false);
        resp = kept;
      });
  r = env.Answer("list_directory", {{"path", "tree"}, {"recursive", true}});
  std::vector<std::string> paths;
  for (const Json& e : r["entries"]) paths.push_back(e["path"]);
  // ElementsAre checks the order too: the three entries of the first level, then the children of a
  // and z, then deep.txt on the third level.
  EXPECT_THAT(paths,
              ElementsAre("/acme/app/tree/a", "/acme/app/tree/top.txt",
                          "/acme/app/tree/z", "/acme/app/tree/a/b",
                          "/acme/app/tree/a/x.txt", "/acme/app/tree/z/y.txt",
                          "/acme/app/tree/a/b/deep.txt"));
  EXPECT_EQ(r["entries"][0]["kind"], "directory");
  EXPECT_FALSE(r["entries"][0].contains("size"));
}

TEST(SearchTest, PatternsGlobsLimitsAndSkips) {
  std::string two_mib(2 << 20, 'x');
  Env env(
      nlohmann::json{{"/acme/app/main.go", "package main\n// TODO one\n"},
                     {"/acme/app/x/y.go", "package x\r\n// todo two\r\n"},
                     {"/acme/app/readme.md", "TODO three\n"},
                     {"/acme/app/huge.txt", two_mib + "\nTODO\n"},
                     {"/acme/app/bin.dat", std::string("TODO\0", 5)},
                     {"/acme/app/long.txt", std::string(299, 'a') + "é TODO"}});
  Json r = env.Answer("search", {{"pattern", "TODO"}, {"glob", "**/*.go"}});
  ASSERT_EQ(r["matches"].size(), 1u);
  EXPECT_EQ(
      testenv::Plain(r["matches"][0]),
      nlohmann::json::parse(
          R"({"line":2,"path":"/acme/app/main.go","text":"// TODO one"})"));
  r = env.Answer(
      "search",
      {{"pattern", "todo"}, {"glob", "**/*.go"}, {"ignore_case", true}});
  ASSERT_EQ(r["matches"].size(), 2u);
  EXPECT_EQ(r["matches"][1]["text"], "// todo two");  // carriage return gone
  EXPECT_EQ(r["files_searched"], 2);

  // The huge and the binary file are neither searched nor counted; the match
  // text of a long line is cut before a character, not inside it.
  r = env.Answer("search", {{"pattern", "TODO"}});
  // The four are main.go, y.go, readme.md and long.txt. Files without a match count as well, as
  // y.go does here.
  EXPECT_EQ(r["files_searched"], 4);
  EXPECT_EQ(r["truncated"], false);
  std::vector<std::string> texts;
  for (const Json& m : r["matches"]) texts.push_back(m["text"]);
  // The é fills bytes 300 and 301 of the line, so the text stops after the 299 letters and an
  // ellipsis marks the cut.
  EXPECT_THAT(texts, ::testing::Contains(std::string(299, 'a') + "…"));

  // ^$ finds the empty last line after a final newline.
  r = env.Answer("search", {{"pattern", "^$"}, {"glob", "main.go"}});
  ASSERT_EQ(r["matches"].size(), 1u);
  EXPECT_EQ(r["matches"][0]["line"], 3);

  nlohmann::json lines;
  std::string many;
  for (int i = 0; i < 1200; ++i) many += "hit\n";
  env.Commit({{"/acme/app/many.txt", many}});
  // Zero selects the default of 100 and 5000 is lowered to 1000. The 1200 hits exceed both, so
  // each limit shows in the count.
  r = env.Answer("search", {{"pattern", "hit"}, {"max_results", 0}});
  EXPECT_EQ(r["matches"].size(), 100u);
  EXPECT_EQ(r["truncated"], true);
  r = env.Answer("search", {{"pattern", "hit"}, {"max_results", 5000}});
  EXPECT_EQ(r["matches"].size(), 1000u);

  EXPECT_EQ(env.ErrCode("search", {{"pattern", "("}}), "invalid_pattern");
  // A search without its pattern (another key in its place, or null) is
  // refused, not a match of every line.
  for (const Json& args :
       {Json{{"query", "TODO"}}, Json{{"pattern", nullptr}, {"q", "x"}}})
    EXPECT_EQ(env.ErrCode("search", args), "invalid_arguments") << args;
  EXPECT_EQ(env.ErrCode("search", {{"pattern", "a"}, {"glob", "[x"}}),
            "invalid_glob");
}

// Files read and matched by several workers at once give the answer a search
// of one file after the other gives: the matches in the files' order, the
// same files counted, and a limit that cuts inside a file or at the end of a
// batch cuts at the same match.
TEST(SearchTest, WorkersAnswerAsOneSearchDoes) {
  nlohmann::json files = nlohmann::json::object();
  for (int i = 0; i < 450; ++i) {
    std::string text;
    // Files hold zero to three hits by turns, so a limit can fall between files or within one.
    for (int line = 0; line < i % 4; ++line) text += fmt::format("hit {}\n", i);
    text += "miss\n";
    // Spreading neighbouring numbers over three folders makes path order differ from the order of
    // creation. The nine multiples of 50 below 450 get a NUL byte, which leaves 441 searchable
    // files.
    files[fmt::format("/acme/app/d{}/f{:03}.txt", i % 3, i)] =
        i % 50 == 0 ? std::string("hit\0", 4) : text;
  }
  Env env(files);
  // The searchable files hold 665 hits in all, so 1, 5 and 300 cut the answer and 1000 does not.
  const std::vector<int> limits = {1, 5, 300, 1000};
  std::vector<Json> one;
  for (int limit : limits) {
    one.push_back(
        env.Answer("search", {{"pattern", "hit"}, {"max_results", limit}}));
  }
  EXPECT_EQ(one.back()["truncated"], false);
  EXPECT_EQ(one.back()["files_searched"], 441);  // the binary files skipped
  EXPECT_EQ(one[2]["truncated"], true);
  // Only the backend is replaced. The repository stays the same, so a difference in the answers
  // can come only from the number of workers.
  BackendDeps deps = env.Deps();
  deps.search_workers = 4;
  env.backend = std::make_unique<Backend>(std::move(deps));
  for (size_t i = 0; i < limits.size(); ++i) {
    Json many =
        env.Answer("search", {{"pattern", "hit"}, {"max_results", limits[i]}});
    EXPECT_EQ(testenv::Plain(many), testenv::Plain(one[i])) << limits[i];
  }
}

// A search whose listing stopped at its bound says which folder it searched
// only in part and how to search it whole; one that listed everything says
// nothing of the kind.
TEST(SearchTest, AListingCutShortSaysHowToNarrow) {
  nlohmann::json files = nlohmann::json::object();
  // The files alone outnumber the 10000 entries a listing may hold, before their 50 folders are
  // counted.
  for (int i = 0; i < 10001; ++i) {
    files[fmt::format("/acme/app/big/d{:02}/f{:04}", i % 50, i)] = "x\n";
  }
  files["/acme/app/small/needle.txt"] = "needle\n";
  Env env(files);
  Json r = env.Answer("search", {{"pattern", "needle"}});
  EXPECT_EQ(r["truncated"], true);
  ASSERT_TRUE(r.contains("hint"));
  EXPECT_THAT(r["hint"].get<std::string>(),
              ::testing::HasSubstr("10000 entries below /acme/app"));
  EXPECT_THAT(r["hint"].get<std::string>(), ::testing::HasSubstr("\"path\""));
  // Naming the small folder keeps the listing below the bound, so the needle is found and the hint
  // disappears.
  r = env.Answer("search", {{"pattern", "needle"}, {"path", "small"}});
  EXPECT_EQ(r["truncated"], false);
  EXPECT_EQ(r["matches"].size(), 1u);
  EXPECT_FALSE(r.contains("hint"));
}

TEST(SearchTest, SlicesWithSeveralFolders) {
  Env env(nlohmann::json{{"/acme/app/a.txt", "needle\n"},
                         {"/acme/lib/b.txt", "needle\n"}},
          nlohmann::json::array(
              {{{"account", "acme"},
                {"name", "app"},
                {"included_paths", {"/acme/app", "/acme/lib"}}}}));
  Json r = env.Answer("search", {{"pattern", "needle"}});
  EXPECT_EQ(r["matches"].size(), 2u);
  // With two included folders there is no single one to list by default, nor one to which a
  // relative path could be joined. Search needs no path, since it covers both.
  EXPECT_EQ(env.ErrCode("list_directory", Json::object()), "path_required");
  EXPECT_EQ(env.ErrCode("list_directory", {{"path", "x"}}),
            "absolute_path_required");
  // A slice whose definition names no folder has nothing to search.
  env.server->controls().SetAnswerEdit("SliceService/ResolveSlice",
                                       [](google::protobuf::Message& m) {
                                         dynamic_cast<pb::Slice&>(m)
                                             .mutable_definition()
                                             ->clear_included_paths();
                                       });
  r = env.Answer("search", {{"pattern", "needle"}});
  // No folders still means a well-formed answer: an empty array, a zero count and a resolved
  // commit.
  EXPECT_EQ(r["matches"], Json::array());
  EXPECT_EQ(r["files_searched"], 0);
  EXPECT_FALSE(r["commit"].get<std::string>().empty());
}

TEST(HistoryAndBlameTest, LimitsAndSummaries) {
  Env env(nlohmann::json{{"/acme/app/f.txt", "1\n"}});
  env.Commit({{"/acme/app/f.txt", "1\n2\n"}});
  Json r = env.Answer("history", {{"path", "f.txt"}, {"limit", 500}});
  auto calls = env.server->controls().Calls("ListCommits");
  ASSERT_FALSE(calls.empty());
  // The cast gives null for another message type, so the assertion below must come before the
  // request is used.
  auto* req = dynamic_cast<const pb::ListCommitsRequest*>(
      calls.back().requests.at(0).get());
  ASSERT_NE(req, nullptr);
  // The caller's 500 is lowered before the request leaves the tool; the two-commit answer alone
  // could not show this.
  EXPECT_EQ(req->limit(), 200);
  EXPECT_EQ(req->ref_name(), "refs/global/main");
  EXPECT_EQ(r["path"], "/acme/app/f.txt");
  EXPECT_EQ(r["more"], false);
  ASSERT_EQ(r["commits"].size(), 2u);
  EXPECT_EQ(r["commits"][0]["message"], "more");
  // One of two commits is returned, so more must be true. With no path given, the answer carries
  // an empty one.
  r = env.Answer("history", {{"limit", 1}});
  EXPECT_EQ(r["path"], "");
  EXPECT_EQ(r["commits"].size(), 1u);
  EXPECT_EQ(r["more"], true);

  r = env.Answer("blame", {{"path", "f.txt"}});
  EXPECT_EQ(r["line_count"], 2);
  ASSERT_EQ(r["ranges"].size(), 2u);
  EXPECT_EQ(r["ranges"][1]["message"], "more");
  EXPECT_EQ(r["ranges"][1]["start_line"], 2);
  // A range whose commit the answer does not carry keeps only its numbers.
  env.server->controls().SetAnswerEdit(
      "RepositoryService/BlameFile", [](google::protobuf::Message& m) {
        // The ranges still name their commits, but the details can no longer be looked up.
        dynamic_cast<pb::BlameFileResponse&>(m).clear_commits();
      });
  r = env.Answer("blame", {{"path", "f.txt"}});
  EXPECT_EQ(r["ranges"][0].size(), 3u);
  EXPECT_TRUE(r["ranges"][0].contains("commit"));
}

}  // namespace
}  // namespace vn::mcpserver
