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

}  // namespace
}  // namespace vn::e2e
