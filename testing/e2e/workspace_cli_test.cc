// The workspace commands end to end: `vn init` of a real tree checked against
// the tree itself, the guards and argument rules of init, hydrate, info and
// the agent hook, and `workspace delete` with the edits it refuses to lose,
// run with the real vn against the test server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "testing/e2e/workspace_fixture.h"

namespace vn::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;

using WorkspaceInitTest = WorkspaceFixture;

// Thousands of files over nested folders, executables and links (to a file,
// to a folder, dangling) come out of `vn init` exactly as they were landed.
TEST_F(WorkspaceInitTest, ChecksOutARealTreeByteForByte) {
  const fs::path src = box_.Path("src");
  json files = json::object();
  for (int d = 0; d < 40; ++d) {
    for (int f = 0; f < 60; ++f) {
      const std::string rel = "pkg" + std::to_string(d) + "/sub" +
                              std::to_string(f % 4) + "/f" + std::to_string(f) +
                              ".txt";
      const std::string content =
          "file " + rel + "\n" + std::string(static_cast<size_t>(f * 7), 'x');
      box_.WriteFile(src / rel, content);
      files["/acme/web/" + rel] = content;
    }
  }
  box_.WriteFile(src / "bin/tool.sh", "#!/bin/sh\necho hi\n");
  fs::permissions(src / "bin/tool.sh", fs::perms(0755));
  files["/acme/web/bin/tool.sh"] = {{"content", "#!/bin/sh\necho hi\n"},
                                    {"mode", 0100755}};
  box_.WriteFile(src / "empty.txt", "");
  files["/acme/web/empty.txt"] = "";
  fs::create_symlink("pkg0/sub0/f0.txt", src / "link-file");
  files["/acme/web/link-file"] = {{"symlink", "pkg0/sub0/f0.txt"}};
  fs::create_symlink("pkg1", src / "link-dir");
  files["/acme/web/link-dir"] = {{"symlink", "pkg1"}};
  fs::create_symlink("missing/target", src / "dangling");
  files["/acme/web/dangling"] = {{"symlink", "missing/target"}};
  ASSERT_NO_FATAL_FAILURE(Land(files));

  RunResult init = box_.Vn({"init", "acme/web", "ws", "--json"});
  ASSERT_TRUE(Succeeded(init)) << Describe(init);
  json out = OutputJSON(init);
  EXPECT_EQ(out["kind"], "checkout");
  EXPECT_EQ(out["workspace"], "acme:web");
  EXPECT_EQ(out["files_under"], "./acme/web");
  EXPECT_EQ(out["hydrated"]["file_count"], 2405);
  std::vector<std::string> keys;
  for (const auto& [k, v] : out.items()) keys.push_back(k);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));

  const fs::path checkout = box_.work() / "ws/acme/web";
  RunResult diff = box_.Run(
      "diff", {"-r", "--no-dereference", src.string(), checkout.string()});
  EXPECT_TRUE(Succeeded(diff)) << Describe(diff);
  // diff -r does not compare permission bits or link kinds.
  auto listing = [&](const fs::path& dir) {
    RunResult r =
        box_.Run("sh", {"-c", "cd '" + dir.string() +
                                  "' && find . -printf '%P %y %m\\n' | sort"});
    EXPECT_TRUE(Succeeded(r)) << Describe(r);
    return r.out;
  };
  EXPECT_EQ(listing(src), listing(checkout));

  // The new workspace is clean and knows its base.
  RunResult info = InWs({"workspace", "info", "--json"});
  ASSERT_TRUE(Succeeded(info)) << Describe(info);
  EXPECT_EQ(OutputJSON(info)["base_commit_id"], out["base_commit_id"]);
}

TEST_F(WorkspaceInitTest, TextReportNamesGuidesAndHydration) {
  ASSERT_NO_FATAL_FAILURE(
      Land({{"/acme/web/AGENTS.md", "be kind\n"}, {"/acme/web/a.txt", "a\n"}}));
  RunResult init = box_.Vn({"init", "acme:web", "ws"});
  ASSERT_TRUE(Succeeded(init)) << Describe(init);
  EXPECT_EQ(init.out,
            "initialized workspace for acme:web\n"
            "files are under ./acme/web\n"
            "found agent guide: acme/web/AGENTS.md\n"
            "hydrated 2 file(s): 0 from the cache, the rest from 2 fetched "
            "content(s)\n");

  // A second checkout of the same commit finds every content in the cache.
  RunResult again = box_.Vn({"init", "acme:web", "ws2", "--quiet"});
  ASSERT_TRUE(Succeeded(again)) << Describe(again);
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(box_.ReadFile(box_.work() / "ws2/acme/web/a.txt"), "a\n");
}

TEST_F(WorkspaceInitTest, RefusesWhatItCannotCheckOutInto) {
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/a.txt", "a\n"}}));
  box_.WriteFile(box_.work() / "full/.hidden", "x");
  ASSERT_TRUE(Succeeded(box_.Vn({"init", "acme/web", "ws"})));
  fs::create_directories(box_.work() / "ws/acme/web/inner");

  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string cwd;
    std::string code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"no slice",
       {"init"},
       "",
       "invalid_args",
       "init requires a slice argument"},
      {"too many",
       {"init", "a/b", "c", "d"},
       "",
       "invalid_args",
       "expected at most 2 argument(s), got 3"},
      {"not empty",
       {"init", "acme/web", "full"},
       "",
       "invalid_args",
       (box_.work() / "full").string() + " is not empty"},
      {"inside a workspace",
       {"init", "acme/web"},
       "ws/acme/web/inner",
       "already_in_workspace",
       "already inside a vornwell workspace: " + (box_.work() / "ws").string()},
      {"lazy flags without --lazy",
       {"init", "acme/web", "x", "--backend", "auto"},
       "",
       "invalid_args",
       "--read-only, --prefetch, --redirect, --backend, and --lazy-tree apply "
       "to lazy workspaces only"},
      {"lazy where no mount can be served",
       {"init", "--lazy", "acme/web", "y"},
       "",
       "mount_unsupported",
       "this build of vn does not serve lazy workspaces"},
      {"unknown slice", {"init", "acme/nope", "z"}, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = box_.Vn(c.args, {.cwd = c.cwd});
    EXPECT_EQ(r.exit_code, 1) << Describe(r);
    if (!c.message.empty()) {
      EXPECT_THAT(r.err, HasSubstr(c.message));
    }
    if (!c.code.empty()) {
      std::vector<std::string> with_json = c.args;
      with_json.push_back("--json");
      RunResult j = box_.Vn(with_json, {.cwd = c.cwd});
      EXPECT_EQ(ErrorJSON(j).value("code", ""), c.code) << Describe(j);
    }
  }
  // A refused checkout takes away the folder it made for itself.
  EXPECT_FALSE(fs::exists(box_.work() / "z"));
  // read-only set to false is not a lazy-only flag.
  RunResult ro = box_.Vn({"init", "acme/web", "ro", "--read-only=false"});
  EXPECT_TRUE(Succeeded(ro)) << Describe(ro);
}

// An init that fails before writing anything removes the folders it made
// (never one that was there before), and a slice that does not exist is
// answered with the nearest names the user can see.
// A file saved into the folder init is filling, at a path of the slice
// (and a link's), is never written over: each is left as it is, copied to
// the sync backup and named, and stands as an edit of the new checkout.
TEST_F(WorkspaceInitTest, AFileSavedWhileItFillsTheFolderIsKept) {
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/a.txt", "a\n"},
                                {"/acme/web/docs/b.txt", "b\n"},
                                {"/acme/web/link", {{"symlink", "a.txt"}}}}));
  const fs::path web = box_.work() / "ws/acme/web";
  bool held = false;
  RunResult init = box_.VnHeldAt(
      {"init", "acme/web", "ws"}, "fsync", 1,
      [&] {
        box_.WriteFile(web / "a.txt", "saved a\n");
        box_.WriteFile(web / "link", "saved link\n");
      },
      &held);
  ASSERT_TRUE(held) << Describe(init);
  ASSERT_TRUE(Succeeded(init)) << Describe(init);
  EXPECT_EQ(box_.ReadFile(web / "a.txt"), "saved a\n");
  EXPECT_EQ(box_.ReadFile(web / "link"), "saved link\n");
  EXPECT_EQ(box_.ReadFile(web / "docs/b.txt"), "b\n");
  for (const std::string name : {"a.txt", "link"}) {
    EXPECT_THAT(init.err, HasSubstr("warning: /acme/web/" + name +
                                    " changed while it was being replaced "
                                    "and was left as it is; a copy is in "));
  }
  std::vector<std::string> copies;
  for (const auto& e :
       fs::recursive_directory_iterator(box_.work() / "ws/.vn/sync-backup")) {
    if (e.is_regular_file()) copies.push_back(box_.ReadFile(e.path()));
  }
  EXPECT_THAT(copies,
              ::testing::UnorderedElementsAre("saved a\n", "saved link\n"));
  RunResult st = InWs({"status", "--json"});
  ASSERT_TRUE(Succeeded(st)) << Describe(st);
  EXPECT_THAT(st.out, HasSubstr("/acme/web/a.txt"));
  EXPECT_THAT(st.out, HasSubstr("/acme/web/link"));
  EXPECT_THAT(st.out, ::testing::Not(HasSubstr("b.txt")));
}

TEST_F(WorkspaceInitTest, AFailedStartRemovesOnlyTheFoldersItMade) {
  auto seeded = server_->Control(
      "seed", {{"users", {{{"username", "bobby"}, {"token", "vnsess_bobby"}}}},
               {"organizations",
                {{{"slug", "other"}, {"members", {{"bobby", "owner"}}}}}},
               {"slices",
                {{{"account", "acme"},
                  {"name", "website"},
                  {"included_paths", {"/acme/website"}}},
                 {{"account", "acme"},
                  {"name", "api"},
                  {"included_paths", {"/acme/api"}}},
                 {{"account", "other"},
                  {"name", "web"},
                  {"included_paths", {"/other/web"}}}}}});
  ASSERT_TRUE(seeded) << seeded.error().Text();
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/a.txt", "a\n"}}));
  fs::create_directories(box_.work() / "kept");

  struct Case {
    std::string name;
    std::vector<std::string> args;
    fs::path gone;  // made by the attempt, removed again
    std::string hint;
  };
  const std::vector<Case> cases = {
      {"misspelt slice",
       {"init", "acme/wbe", "new/deeper"},
       "new",
       "Did you mean acme/web? Run vn slice list to see every slice of acme."},
      {"prefix of two slices",
       {"init", "acme:webs", "n2"},
       "n2",
       "Did you mean acme/web, acme/website?"},
      {"a slice of an account alice is no member of",
       {"init", "other/web", "noaccess"},
       "noaccess",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = box_.Vn(c.args);
    EXPECT_EQ(r.exit_code, 1) << Describe(r);
    EXPECT_FALSE(fs::exists(box_.work() / c.gone)) << Describe(r);
    if (!c.hint.empty()) {
      EXPECT_THAT(r.err, HasSubstr(c.hint));
    } else {
      EXPECT_THAT(r.err, ::testing::Not(HasSubstr("Did you mean")));
    }
  }
  // A folder that was there before stays, empty as it was.
  RunResult r = box_.Vn({"init", "acme/wbe", "kept", "--json"});
  EXPECT_EQ(r.exit_code, 1) << Describe(r);
  EXPECT_THAT(ErrorJSON(r).value("hint", ""), HasSubstr("acme/web"));
  EXPECT_TRUE(fs::is_directory(box_.work() / "kept"));
  EXPECT_TRUE(fs::is_empty(box_.work() / "kept"));
  // Nothing near: no suggestion.
  r = box_.Vn({"init", "acme/zzzzzzzz", "far"});
  EXPECT_EQ(r.exit_code, 1) << Describe(r);
  EXPECT_THAT(r.err, ::testing::Not(HasSubstr("Did you mean")));
  EXPECT_FALSE(fs::exists(box_.work() / "far"));
}

// A slow checkout reports itself on standard error: first the listing of the
// tree as it streams in, then the files placed of the listed total.
TEST_F(WorkspaceInitTest, ASlowCheckoutShowsItsProgress) {
  ASSERT_NO_FATAL_FAILURE(
      Land({{"/acme/web/a.txt", "a\n"}, {"/acme/web/b.txt", "b\n"}}));
  // The first checkout fills the object cache; the next one receives the
  // listing only and fetches the new content while it hydrates.
  ASSERT_TRUE(Succeeded(box_.Vn({"init", "acme/web", "first"})));
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/c.txt", "new content\n"}}));
  for (const std::string method :
       {"RepositoryService/Checkout", "RepositoryService/ReadFiles"}) {
    ASSERT_TRUE(server_->Control(
        "fault", {{"method", method}, {"delay_ms", 2600}, {"times", 1}}));
  }
  RunResult r = box_.Vn({"init", "acme/web", "ws"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  // Not a terminal: whole lines, the final count last.
  EXPECT_THAT(r.err, HasSubstr("listing 0 tree entries\n"));
  EXPECT_THAT(r.err, ::testing::ContainsRegex(
                         "hydrating [0-2]/3 files \\([0-9]+%\\)\n"));
  EXPECT_THAT(r.err, ::testing::ContainsRegex(
                         "hydrating 3/3 files \\(100%\\), done in "));
  EXPECT_LT(r.err.find("listing"), r.err.find("hydrating")) << r.err;
  EXPECT_EQ(box_.ReadFile(box_.work() / "ws/acme/web/c.txt"), "new content\n");
  // Structured output and --quiet keep standard error free of it.
  ASSERT_TRUE(
      server_->Control("fault", {{"method", "RepositoryService/Checkout"},
                                 {"delay_ms", 2600},
                                 {"times", 1}}));
  RunResult quiet = box_.Vn({"init", "acme/web", "ws2", "--quiet"});
  ASSERT_TRUE(Succeeded(quiet)) << Describe(quiet);
  EXPECT_THAT(quiet.err, ::testing::Not(HasSubstr("listing")));
}

TEST_F(WorkspaceInitTest, AFailedCheckoutEmptiesTheDirectoryAgain) {
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/a.txt", "a\n"}}));
  // A first checkout fills the object cache, so the next one receives only
  // the listing and fetches the new content during hydration.
  ASSERT_TRUE(Succeeded(box_.Vn({"init", "acme/web", "first"})));
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/b.txt", "new content\n"}}));
  // A failed listing comes before anything is written; a failed fetch
  // empties the folder first. Either way the folder made for the attempt
  // goes as well.
  const std::vector<std::tuple<std::string, std::string, bool>> stages = {
      {"RepositoryService/ReadFiles", "fetch-fails", false},
      {"RepositoryService/Checkout", "listing-fails", false}};
  for (const auto& [method, dir, kept] : stages) {
    SCOPED_TRACE(method);
    ASSERT_TRUE(server_->Control("fault", {{"method", method},
                                           {"code", "INTERNAL"},
                                           {"message", "disk on fire"},
                                           {"times", 100}}));
    RunResult r = box_.Vn({"init", "acme/web", dir});
    EXPECT_EQ(r.exit_code, 1) << Describe(r);
    EXPECT_THAT(r.err, HasSubstr("disk on fire"));
    ASSERT_EQ(fs::exists(box_.work() / dir), kept);
    if (kept) {
      EXPECT_TRUE(fs::is_empty(box_.work() / dir)) << Describe(r);
    }
    ASSERT_TRUE(server_->Control("clear-faults"));
  }
}

TEST_F(WorkspaceInitTest, HydrateRefetchesRemovedPaths) {
  ASSERT_NO_FATAL_FAILURE(
      Land({{"/acme/web/a.txt", "a\n"}, {"/acme/web/d/b.txt", "b\n"}}));
  ASSERT_TRUE(Succeeded(box_.Vn({"init", "acme/web", "ws"})));
  fs::remove_all(box_.work() / "ws/acme/web/d");
  RunResult r = InWs({"workspace", "hydrate", "/acme/web/d", "--json"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_EQ(OutputJSON(r)["hydrated"]["file_count"], 1);
  EXPECT_EQ(OutputJSON(r)["workspace"], "acme:web");
  EXPECT_EQ(box_.ReadFile(box_.work() / "ws/acme/web/d/b.txt"), "b\n");

  RunResult none = InWs({"workspace", "hydrate"});
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_THAT(none.err, HasSubstr("expected at least 1 argument(s), got 0"));
}

// Hydration writes the base's version over an edited file, but copies the
// edit into the sync backup folder first and says where it went.
TEST_F(WorkspaceInitTest, HydrateKeepsACopyOfTheEditsItOverwrites) {
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/a.txt", "a\n"},
                                {"/acme/web/d/b.txt", "b\n"},
                                {"/acme/web/d/c.txt", "c\n"}}));
  ASSERT_TRUE(Succeeded(box_.Vn({"init", "acme/web", "ws"})));
  box_.WriteFile(box_.work() / "ws/acme/web/d/b.txt", "mine\n");
  box_.WriteFile(box_.work() / "ws/acme/web/a.txt", "outside\n");
  RunResult r = InWs({"workspace", "hydrate", "/acme/web/d"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  const std::string lead = "your uncommitted edits were copied to ";
  ASSERT_TRUE(r.out.starts_with(lead)) << r.out;
  const std::string dir =
      r.out.substr(lead.size(), r.out.find(" first\n") - lead.size());
  EXPECT_EQ(box_.ReadFile(box_.work() / "ws" / dir / "acme/web/d/b.txt"),
            "mine\n");
  EXPECT_FALSE(fs::exists(box_.work() / "ws" / dir / "acme/web/a.txt"));
  EXPECT_FALSE(fs::exists(box_.work() / "ws" / dir / "acme/web/d/c.txt"));
  EXPECT_EQ(box_.ReadFile(box_.work() / "ws/acme/web/d/b.txt"), "b\n");
  EXPECT_EQ(box_.ReadFile(box_.work() / "ws/acme/web/a.txt"), "outside\n");

  // Nothing edited below the path: nothing is copied.
  RunResult again = InWs({"workspace", "hydrate", "/acme/web/d", "--json"});
  ASSERT_TRUE(Succeeded(again)) << Describe(again);
  EXPECT_FALSE(OutputJSON(again).contains("backup_dir"));
}

// A cached object of the right size but other bytes is never cloned into a
// new checkout: it is found out as it is copied, removed and fetched again.
TEST_F(WorkspaceInitTest, ADamagedCacheObjectIsFetchedAgain) {
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/a.txt", "hello\n"}}));
  ASSERT_TRUE(Succeeded(box_.Vn({"init", "acme/web", "one"})));
  RunResult sum = box_.Run("sh", {"-c", "printf 'hello\\n' | sha256sum"});
  const std::string digest = sum.out.substr(0, 64);
  const fs::path object = box_.home() / ".cache/vornwell/objects/sha256" /
                          digest.substr(0, 2) / digest;
  ASSERT_TRUE(fs::exists(object)) << object;
  fs::permissions(object, fs::perms::owner_read | fs::perms::owner_write);
  box_.WriteFile(object, "HELLO\n");

  RunResult r = box_.Vn({"init", "acme/web", "two"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_EQ(box_.ReadFile(box_.work() / "two/acme/web/a.txt"), "hello\n");
  EXPECT_EQ(box_.ReadFile(object), "hello\n");
}

// A first checkout on this machine makes the object cache with its objects
// one folder level deep (256 folders at most, where two levels made a folder
// for nearly every object of a large checkout). A cache an older vn filled
// two levels deep is checked out from as it stands, and takes the new
// contents in its own layout.
TEST_F(WorkspaceInitTest, TheObjectCacheKeepsTheLayoutItWasMadeWith) {
  ASSERT_NO_FATAL_FAILURE(
      Land({{"/acme/web/a.txt", "held\n"}, {"/acme/web/b.txt", "new\n"}}));
  auto digest = [&](const std::string& text) {
    return box_.Run("sh", {"-c", "printf '" + text + "' | sha256sum"})
        .out.substr(0, 64);
  };
  const std::string held = digest("held\\n");
  const std::string fresh = digest("new\\n");
  struct Case {
    std::string name;
    bool older;  // the cache filled by an older vn before the checkout
  };
  for (const Case& c :
       {Case{"a new cache", false}, Case{"a cache an older vn filled", true}}) {
    SCOPED_TRACE(c.name);
    const fs::path cache = box_.work() / ("cache-" + std::to_string(c.older));
    auto at = [&](const std::string& d, bool two) {
      fs::path p = cache / "objects/sha256" / d.substr(0, 2);
      if (two) p /= d.substr(2, 2);
      return p / d;
    };
    if (c.older) box_.WriteFile(at(held, true), "held\n");
    const std::string ws = "ws-" + std::to_string(c.older);
    RunResult r = box_.Vn({"init", "acme/web", ws},
                          {.env = {{"VN_CLIENT_CACHE_DIR", cache.string()}}});
    ASSERT_TRUE(Succeeded(r)) << Describe(r);
    EXPECT_EQ(box_.ReadFile(box_.work() / ws / "acme/web/a.txt"), "held\n");
    EXPECT_TRUE(fs::is_regular_file(at(held, c.older)));
    EXPECT_EQ(box_.ReadFile(box_.work() / ws / "acme/web/b.txt"), "new\n");
    EXPECT_EQ(fs::exists(cache / "objects.fanout"), !c.older);
    EXPECT_TRUE(fs::is_regular_file(at(fresh, c.older)));
    EXPECT_FALSE(fs::exists(at(fresh, !c.older)));
  }
}

TEST_F(WorkspaceInitTest, InfoDescribesTheCheckoutWithoutTheServer) {
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/AGENTS.md", "g\n"},
                                {"/acme/web/.vornwell/agent.yaml", "x: 1\n"},
                                {"/acme/web/CLAUDE.md/keep", "dir\n"}}));
  ASSERT_TRUE(Succeeded(box_.Vn({"init", "acme/web", "ws"})));
  server_->Stop();
  fs::remove(box_.work() / "ws/.vn/state.json");
  RunResult text = InWs({"ws", "info"}, "ws/acme/web");
  ASSERT_TRUE(Succeeded(text)) << Describe(text);
  const std::string root = (box_.work() / "ws").string();
  EXPECT_THAT(text.out,
              HasSubstr("workspace: acme:web (checkout)\nroot: " + root +
                        "\nfiles_under: ./acme/web\n"
                        "base_commit: sha256:"));
  RunResult js = InWs({"workspace", "info", "--local=false", "--json"});
  ASSERT_TRUE(Succeeded(js)) << Describe(js);
  json o = OutputJSON(js);
  // A folder named like a guide is no guide.
  EXPECT_EQ(o["agent_guides"], json({"acme/web/AGENTS.md"}));
  EXPECT_EQ(o["agent_configs"], json({"acme/web/.vornwell/agent.yaml"}));
  EXPECT_FALSE(o.contains("changeset_id"));

  RunResult outside = box_.Vn({"workspace", "info", "--json"});
  EXPECT_EQ(ErrorJSON(outside).value("code", ""), "not_in_workspace");
}

TEST_F(WorkspaceInitTest, AgentHookNeverFailsTheAgent) {
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/a.txt", "a\n"}}));
  ASSERT_TRUE(Succeeded(box_.Vn({"init", "acme/web", "ws"})));
  const std::string payload =
      json({{"session_id", "s1"},
            {"transcript_path", (box_.root() / "t.jsonl").string()},
            {"hook_event_name", "SessionStart"}})
          .dump();
  RunResult rec =
      box_.Vn({"workspace", "agent-hook", "claude", "session-start"},
              {.stdin_data = payload, .cwd = "ws"});
  EXPECT_TRUE(Succeeded(rec)) << Describe(rec);
  EXPECT_EQ(rec.out, "");
  EXPECT_TRUE(fs::exists(box_.work() / "ws/.vn/transcript_cursor.json"));

  RunResult outside = box_.Vn({"ws", "agent-hook", "claude", "stop", "--json"},
                              {.stdin_data = "not json"});
  EXPECT_TRUE(Succeeded(outside)) << Describe(outside);
  EXPECT_EQ(OutputJSON(outside), json({{"ok", true}}));

  RunResult args = box_.Vn({"ws", "agent-hook", "claude"});
  EXPECT_EQ(args.exit_code, 1);
  EXPECT_THAT(args.err, HasSubstr("expected 2 argument(s), got 1"));

  // A tool input nested 400,000 levels deep, under the 1 MiB a hook reads,
  // is no payload: the hook succeeds and records nothing of it.
  const std::string deep = R"({"session_id":"s2","tool_input":{"a":)" +
                           std::string(400000, '[') + std::string(400000, ']') +
                           "}}";
  RunResult nested =
      box_.Vn({"workspace", "agent-hook", "claude", "post-tool-use"},
              {.stdin_data = deep, .cwd = "ws"});
  EXPECT_TRUE(Succeeded(nested)) << Describe(nested);
  EXPECT_THAT(box_.ReadFile(box_.work() / "ws/.vn/transcript_cursor.json"),
              ::testing::Not(HasSubstr("s2")));

  // A payload over 1 MiB is read whole, then refused with a clear error.
  RunResult big =
      box_.Vn({"workspace", "agent-hook", "claude", "post-tool-use", "--json"},
              {.stdin_data = std::string(3 << 20, ' '), .cwd = "ws"});
  EXPECT_EQ(big.exit_code, 1) << Describe(big);
  EXPECT_EQ(ErrorJSON(big)["code"], "hook_payload_too_large");
}

// The sign-in road creates the workspace too: onboarding with a slice and a
// folder checks the slice out there.
TEST_F(WorkspaceInitTest, OnboardInitialisesTheWorkspaceItNames) {
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/a.txt", "a\n"}}));
  RunResult r =
      box_.Vn({"onboard", "--slice", "acme/web", "--dir", "ob", "--json"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  json out = OutputJSON(r);
  EXPECT_EQ(out["workspace_dir"], "ob");
  EXPECT_EQ(box_.ReadFile(box_.work() / "ob/acme/web/a.txt"), "a\n");
  RunResult info = box_.Vn({"workspace", "info", "--json"}, {.cwd = "ob"});
  ASSERT_TRUE(Succeeded(info)) << Describe(info);
  EXPECT_EQ(OutputJSON(info)["workspace"], "acme:web");
}

TEST_F(WorkspaceInitTest, GroupAndAliasesReachTheirCommands) {
  RunResult group = box_.Vn({"ws", "--json"});
  EXPECT_EQ(ErrorJSON(group).value("code", ""), "missing_subcommand");
  EXPECT_EQ(ErrorJSON(group).value("message", ""),
            "missing workspace subcommand");
  for (const char* alias : {"rm", "remove", "delete"}) {
    RunResult r = box_.Vn({"ws", alias, "a", "b"});
    EXPECT_THAT(r.err, HasSubstr("Usage: vn workspace delete [dir] [--force]"))
        << alias;
  }
  RunResult st = box_.Vn({"st", "extra"});
  EXPECT_THAT(st.err, HasSubstr("unexpected arguments: extra"));
}

// ---- workspace delete ----

class WorkspaceDeleteTest : public WorkspaceFixture {
 protected:
  void SetUp() override {
    WorkspaceFixture::SetUp();
    if (IsSkipped()) return;
    ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/.gitignore", "*.log\n"},
                                  {"/acme/web/a.txt", "a\n"},
                                  {"/acme/web/run.sh", "#!/bin/sh\n"}}));
    RunResult r = box_.Vn({"init", "acme/web", "ws"});
    ASSERT_TRUE(Succeeded(r)) << Describe(r);
  }
  fs::path Root() const { return box_.work() / "ws"; }
  fs::path Files() const { return Root() / "acme/web"; }
  RunResult Delete(std::vector<std::string> extra = {},
                   const std::string& cwd = "") const {
    std::vector<std::string> args = {"workspace", "delete"};
    args.insert(args.end(), extra.begin(), extra.end());
    return box_.Vn(args, {.cwd = cwd});
  }
  json Refusal(std::vector<std::string> extra) const {
    extra.push_back("--json");
    RunResult r = Delete(extra);
    EXPECT_TRUE(ExitedWith(r, 1)) << Describe(r);
    EXPECT_TRUE(fs::exists(Root() / ".vn/slice.json"));
    return ErrorJSON(r);
  }
};

TEST_F(WorkspaceDeleteTest, ACleanCheckoutIsRemoved) {
  RunResult inside = Delete({"ws/acme", "--json"});
  EXPECT_EQ(ErrorJSON(inside)["code"], "not_workspace_root");
  EXPECT_EQ(ErrorJSON(inside)["hint"],
            "Pass the workspace's own directory: vn workspace delete " +
                Root().string());
  EXPECT_EQ(ErrorJSON(Delete({"--json"}))["code"], "not_in_workspace");

  RunResult home = box_.Vn({"ws", "rm", Root().string(), "--force", "--json"},
                           {.env = {{"HOME", Root().string()}}});
  EXPECT_EQ(ErrorJSON(home)["code"], "refuse_home") << Describe(home);

  RunResult js = Delete({"ws", "--json"});
  ASSERT_TRUE(Succeeded(js)) << Describe(js);
  EXPECT_EQ(js.out, nlohmann::ordered_json({{"path", Root().string()},
                                            {"kind", "checkout"},
                                            {"slice", "acme:web"},
                                            {"deleted", true},
                                            {"discarded_edits", 0}})
                            .dump(2) +
                        "\n");
  EXPECT_FALSE(fs::exists(Root()));
  EXPECT_TRUE(fs::exists(box_.work()));
}

TEST_F(WorkspaceDeleteTest, UnheldEditsRefuseUntilForced) {
  // One edit is named as an edit; a mode change alone is one.
  fs::permissions(Files() / "a.txt", fs::perms::owner_exec,
                  fs::perm_options::add);
  json one = Refusal({"ws"});
  EXPECT_EQ(one["code"], "local_edits");
  EXPECT_EQ(one["message"], Root().string() +
                                " has 1 local edit that no changeset holds: "
                                "/acme/web/a.txt");
  EXPECT_EQ(one["hint"],
            "Run vn create to keep them (or vn checkpoint, in a lazy "
            "workspace), or vn workspace delete " +
                Root().string() + " --force to discard them.");

  for (int i = 0; i < 6; ++i) {
    box_.WriteFile(Files() / ("n" + std::to_string(i) + ".txt"), "n\n");
  }
  json seven = Refusal({"ws"});
  EXPECT_THAT(seven["message"].get<std::string>(),
              HasSubstr("has 7 local edits that no changeset holds: "
                        "/acme/web/a.txt, /acme/web/n0.txt, /acme/web/n1.txt, "
                        "/acme/web/n2.txt, /acme/web/n3.txt and 2 more"));

  // The shell standing in the workspace is told to move.
  RunResult forced = Delete({Root().string(), "--force"}, "ws/acme/web");
  ASSERT_TRUE(Succeeded(forced)) << Describe(forced);
  EXPECT_EQ(forced.out, "deleted checkout workspace " + Root().string() +
                            " (acme:web), discarding 7 local edit(s)\n"
                            "your shell was in it: cd somewhere else\n");
  EXPECT_FALSE(fs::exists(Root()));
}

// Files the scan never sees (ignored ones, and folders such as .git that are
// never part of a workspace) are not on the server either.
TEST_F(WorkspaceDeleteTest, FilesOutsideTheBaseRefuseUntilForced) {
  box_.WriteFile(Files() / "build/out.log", "log\n");
  box_.WriteFile(Root() / ".git/HEAD", "ref: refs/heads/main\n");
  json r = Refusal({"ws"});
  EXPECT_EQ(r["code"], "untracked_files");
  EXPECT_EQ(r["message"],
            Root().string() +
                " holds 2 files that no changeset or base commit has "
                "(untracked, ignored or outside the slice): "
                ".git/HEAD, acme/web/build/out.log");
  for (int i = 0; i < 11; ++i) {
    box_.WriteFile(Files() / ("x" + std::to_string(i) + ".log"), "x\n");
  }
  EXPECT_THAT(Refusal({"ws"})["message"].get<std::string>(),
              HasSubstr(", acme/web/x6.log and 3 more"));
  RunResult forced = Delete({"ws", "--force", "--quiet"});
  ASSERT_TRUE(Succeeded(forced)) << Describe(forced);
  EXPECT_EQ(forced.out, "");
  EXPECT_FALSE(fs::exists(Root()));
}

// Edits that the current patchsets of the active tree hold are on the
// server; the same path with another content or mode is not.
TEST_F(WorkspaceDeleteTest, EditsHeldByTheTreeAreNotLost) {
  box_.WriteFile(Files() / "a.txt", "captured\n");
  fs::remove(Files() / "run.sh");
  RunResult create = box_.Vn({"create", "-m", "work"}, {.cwd = "ws"});
  ASSERT_TRUE(Succeeded(create)) << Describe(create);

  box_.WriteFile(Files() / "a.txt", "later\n");
  EXPECT_EQ(Refusal({"ws"})["message"],
            Root().string() +
                " has 1 local edit that no changeset holds: /acme/web/a.txt");
  box_.WriteFile(Files() / "a.txt", "captured\n");
  fs::permissions(Files() / "a.txt", fs::perms::owner_exec,
                  fs::perm_options::add);
  EXPECT_EQ(Refusal({"ws"})["code"], "local_edits");
  fs::permissions(Files() / "a.txt", fs::perms::owner_exec,
                  fs::perm_options::remove);

  // Offline, the tree as last seen decides; without it nothing can.
  ASSERT_TRUE(Succeeded(box_.Vn({"status"}, {.cwd = "ws"})));
  server_->Stop();
  const fs::path cached = Root() / ".vn/dependency-tree.json";
  const std::string tree = box_.ReadFile(cached);
  fs::remove(cached);
  json unknown = Refusal({"ws"});
  EXPECT_EQ(unknown["code"], "edits_unknown");
  EXPECT_THAT(unknown["message"].get<std::string>(),
              HasSubstr("cannot tell whether " + Root().string() +
                        " has local edits: "));
  box_.WriteFile(cached, tree);
  RunResult held = Delete({"ws", "--json"});
  ASSERT_TRUE(Succeeded(held)) << Describe(held);
  EXPECT_EQ(OutputJSON(held)["discarded_edits"], 0);
  EXPECT_FALSE(fs::exists(Root()));
}

}  // namespace
}  // namespace vn::e2e
