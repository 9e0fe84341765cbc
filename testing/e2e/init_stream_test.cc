// vn init into an empty object cache, end to end: the checkout's contents
// come in the stream, and each file is written as its content arrives. A
// server may send the contents before the entries that name them, or after:
// either way every file is in place with its bytes and mode, a content two
// files share is written to both, every content is stored in the object
// cache, and the workspace is clean.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "testing/e2e/workspace_fixture.h"

namespace vn::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

class InitStreamTest : public WorkspaceFixture {};

TEST_F(InitStreamTest, EveryFileIsPlacedWhicheverComesFirst) {
  ASSERT_NO_FATAL_FAILURE(Land({
      {"/acme/web/a.txt", "shared\n"},
      {"/acme/web/d/e/b.txt", "shared\n"},
      {"/acme/web/d/c.txt", "only c\n"},
      {"/acme/web/empty.txt", ""},
      {"/acme/web/run.sh", {{"content", "#!/bin/sh\n"}, {"mode", 0100755}}},
      {"/acme/web/link", {{"symlink", "d/c.txt"}}},
  }));
  for (const bool contents_first : {false, true}) {
    SCOPED_TRACE(contents_first ? "contents first" : "entries first");
    ASSERT_TRUE(server_->Control(
        "seed", {{"checkout_contents_first", contents_first}}));
    const std::string ws = contents_first ? "after" : "before";
    fs::remove_all(box_.home() / ".cache/vornwell");

    RunResult init = box_.Vn({"init", "acme/web", ws, "--json"});
    ASSERT_TRUE(Succeeded(init)) << Describe(init);
    const auto j = nlohmann::json::parse(init.out);
    // Four contents crossed the wire: the shared one counts once.
    EXPECT_EQ(j["hydrated"]["cache_misses"], 4) << init.out;
    EXPECT_EQ(j["hydrated"]["file_count"], 6) << init.out;

    const fs::path root = box_.work() / ws / "acme/web";
    EXPECT_EQ(box_.ReadFile(root / "a.txt"), "shared\n");
    EXPECT_EQ(box_.ReadFile(root / "d/e/b.txt"), "shared\n");
    EXPECT_EQ(box_.ReadFile(root / "d/c.txt"), "only c\n");
    EXPECT_EQ(box_.ReadFile(root / "empty.txt"), "");
    EXPECT_EQ(box_.ReadFile(root / "run.sh"), "#!/bin/sh\n");
    EXPECT_NE(fs::status(root / "run.sh").permissions() & fs::perms::owner_exec,
              fs::perms::none);
    ASSERT_TRUE(fs::is_symlink(root / "link"));
    EXPECT_EQ(fs::read_symlink(root / "link"), "d/c.txt");
    EXPECT_FALSE(fs::exists(box_.work() / ws / ".vn/init.json"));

    // Every content is in the object cache, read-only, as a later checkout
    // on this machine takes it.
    int objects = 0;
    for (const auto& f : fs::recursive_directory_iterator(
             box_.home() / ".cache/vornwell/objects")) {
      if (!f.is_regular_file()) continue;
      ++objects;
      EXPECT_EQ(f.status().permissions() & fs::perms::owner_write,
                fs::perms::none)
          << f.path();
    }
    EXPECT_EQ(objects, 4);

    RunResult status = box_.Vn({"status", "--json"}, {.cwd = ws});
    ASSERT_TRUE(Succeeded(status)) << Describe(status);
    EXPECT_THAT(status.out, Not(HasSubstr(".txt"))) << status.out;
    EXPECT_THAT(status.out, Not(HasSubstr("run.sh"))) << status.out;
  }
}

// A first checkout of many small files stores their contents in a pack file,
// not in a file each; a second checkout on this machine takes them from the
// pack with nothing on the wire but the one content whose packed bytes lie,
// which it fetches again: every file gets its true bytes.
TEST_F(InitStreamTest, ManySmallContentsArePackedAndServedAgain) {
  nlohmann::json files = nlohmann::json::object();
  for (int i = 0; i < 400; ++i) {
    files["/acme/web/d" + std::to_string(i % 20) + "/f" + std::to_string(i) +
          ".txt"] = "file " + std::to_string(i) + "\n";
  }
  ASSERT_NO_FATAL_FAILURE(Land(files));
  RunResult first = box_.Vn({"init", "acme/web", "one"});
  ASSERT_TRUE(Succeeded(first)) << Describe(first);
  std::vector<fs::path> packs, loose;
  for (const auto& f : fs::recursive_directory_iterator(
           box_.home() / ".cache/vornwell/objects")) {
    if (!f.is_regular_file()) continue;
    (f.path().parent_path().filename() == "packs" ? packs : loose)
        .push_back(f.path());
  }
  ASSERT_EQ(packs.size(), 1u);
  EXPECT_TRUE(loose.empty());

  std::string bytes = box_.ReadFile(packs[0]);
  const size_t at = bytes.find("file 7\n");
  ASSERT_NE(at, std::string::npos);
  bytes[at] = 'F';
  fs::permissions(packs[0], fs::perms::owner_read | fs::perms::owner_write);
  box_.WriteFile(packs[0], bytes);

  RunResult second = box_.Vn({"init", "acme/web", "two", "--json"});
  ASSERT_TRUE(Succeeded(second)) << Describe(second);
  EXPECT_EQ(nlohmann::json::parse(second.out)["hydrated"]["cache_misses"], 1)
      << second.out;
  for (const auto& [path, content] : files.items()) {
    EXPECT_EQ(box_.ReadFile(box_.work() / "two" / path.substr(1)),
              content.get<std::string>())
        << path;
  }
}

}  // namespace
}  // namespace vn::e2e
