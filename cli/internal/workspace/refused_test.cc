#include "cli/internal/workspace/refused.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "cli/internal/workspace/workspace_test_util.h"
#include "core/objectid/objectid.h"

namespace vn::workspace {
namespace {

using testutil::Put;
using testutil::TempDir;

// What stands at a refused path's place is the user's unless it is a folder
// (the writer judges that one) or holds one of the checkout's own contents.
TEST(RefusedPaths, AForeignFileIsAFileOrLinkHoldingNoneOfOurContents) {
  TempDir dir;
  const std::string ours = objectid::RawContentHash("repository's\n");
  const std::string target_hash = objectid::RawContentHash("../x");
  Put(dir / "same", "repository's\n");
  Put(dir / "other", "the user's\n");
  Put(dir / "full/kept", "k\n");
  std::filesystem::create_directories(dir / "empty");
  ASSERT_EQ(::symlink("../x", (dir / "link_ours").c_str()), 0);
  ASSERT_EQ(::symlink("elsewhere", (dir / "link_other").c_str()), 0);
  struct Case {
    std::string name;
    std::string abs;
    bool foreign;
  };
  for (const Case& c : std::vector<Case>{
           {"nothing there", dir / "missing", false},
           {"no place", "", false},
           {"empty folder", dir / "empty", false},
           {"folder of files", dir / "full", false},
           {"our content", dir / "same", false},
           {"other content", dir / "other", true},
           {"link holding our target", dir / "link_ours", false},
           {"link holding another", dir / "link_other", true},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ForeignFileStands(c.abs, {"", ours, target_hash}), c.foreign);
  }
  // With no contents of ours every file is foreign.
  EXPECT_TRUE(ForeignFileStands(dir / "same", {}));
}

// The record keeps odd paths as they are, one entry per path in path
// order; text shows them escaped, one line each; status learns which have a
// file standing at them, which the record itself never keeps.
TEST(RefusedPaths, RecordTextAndLocalFiles) {
  TempDir root;
  std::filesystem::create_directories(root / ".vn");
  const std::string nul("/acme/web/a\0b", 13);
  const std::string ctl = "/acme/web/c\x01\r\n\t/.git/config";
  std::vector<RefusedPath> in = {
      {"/acme/web/sub/.git/config", "reserved_path", "first", {}},
      {nul, "invalid_path", "nul", {}},
      {ctl, "reserved_path", "ctl\x1b[31m", {}},
      {"/acme/web/sub/.git/config", "reserved_path", "again", {}},
      {"/acme/web/d", "folder_in_the_way", "folder", {"/acme/web/d/x\n"}},
  };
  ASSERT_TRUE(WriteRefusedPaths(root.path(), in));
  std::vector<std::string> paths;
  for (const RefusedPath& r : ReadRefusedPaths(root.path()))
    paths.push_back(r.path);
  EXPECT_EQ(paths, (std::vector<std::string>{nul, "/acme/web/c\x01\r\n\t/.git/config",
                                             "/acme/web/d",
                                             "/acme/web/sub/.git/config"}));

  const std::string text = RefusedPathsText(ReadRefusedPaths(root.path()));
  EXPECT_NE(text.find("\n  /acme/web/a\\x00b: nul\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("\n  /acme/web/c\\x01\\r\\n\\t/.git/config: "
                      "ctl\\x1b[31m\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("    untracked: /acme/web/d/x\\n\n"), std::string::npos)
      << text;
  EXPECT_EQ(text.find_first_of(std::string("\x01\r\t\x1b\0", 5)),
            std::string::npos)
      << text;

  Put(root / "acme/web/sub/.git/config", "mine\n");
  Put(root / "acme/web/d/x", "untracked\n");
  std::map<std::string, bool> local;
  for (const RefusedPath& r : NotCheckedOutHere(root.path()))
    local[r.path] = r.local_file;
  EXPECT_EQ(local, (std::map<std::string, bool>{
                       {nul, false},
                       {ctl, false},
                       {"/acme/web/d", false},
                       {"/acme/web/sub/.git/config", true}}));
  EXPECT_EQ(testutil::Get(root / ".vn/refused-paths.json").find("local_file"),
            std::string::npos);

  ASSERT_TRUE(WriteRefusedPaths(root.path(), {}));
  EXPECT_FALSE(std::filesystem::exists(root / ".vn/refused-paths.json"));
  EXPECT_TRUE(ReadRefusedPaths(root.path()).empty());
}

}  // namespace
}  // namespace vn::workspace
