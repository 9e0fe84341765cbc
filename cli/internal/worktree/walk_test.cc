#include "cli/internal/worktree/walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/dir_handle.h"
#include "testing/testutil/testutil.h"

namespace vn::worktree {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> Walked(const std::string& root, int workers) {
  Config cfg;
  cfg.account = "acct";
  cfg.included_paths = {"/acct"};
  auto r = WalkCheckout(Context::Background(), nullptr, cfg, root, workers);
  EXPECT_TRUE(r) << r.error().Text();
  std::vector<std::string> out;
  if (!r) return out;
  for (const Candidate* c : r->candidates) out.push_back(c->rel_path);
  return out;
}

// The walk gives the files in byte order of their paths without sorting
// them all: each folder's files and subfolders are put together. The names
// are chosen where a folder's name and a "/" sort apart from the name alone
// ("x" before "x.c" as names, "x.c" before "x/..." as paths), with bytes
// above 0x7f, and in a folder too large for one read of its listing.
TEST(WalkTest, FilesComeInPathOrder) {
  testutil::TempDir tmp;
  const std::string root = tmp / "ws";
  std::vector<std::string> files = {
      "acct/x/a",      "acct/x.c",       "acct/x-1/b",   "acct/x0",
      "acct/x/y/z",    "acct/x/y.z",     "acct/x/y-",    "acct/x!/q",
      "acct/ab/c",     "acct/a",         "acct/abc",     "acct/ab.d/e",
      "acct/\xc3\xa9", "acct/\xc3\xa9/f", "acct/e/f/g/h", "acct/e/f.g",
      "acct/e/f/g.i",  "acct/.x/y",    "acct/_/z",
  };
  // "acct/\xc3\xa9" is a folder above, so the file of that name goes.
  files.erase(std::find(files.begin(), files.end(), "acct/\xc3\xa9"));
  for (int i = 0; i < 1500; ++i) {
    files.push_back("acct/big/" + std::string(60, 'n') + std::to_string(i));
    if (i % 100 == 0)
      files.push_back("acct/big/" + std::string(60, 'n') + std::to_string(i) +
                      "d/f");
  }
  for (const std::string& f : files) testutil::WriteFile(root + "/" + f, "x");
  std::vector<std::string> want = files;
  std::sort(want.begin(), want.end());
  for (int workers : {1, 2, 8}) {
    EXPECT_EQ(Walked(root, workers), want) << workers << " walkers";
  }
}

// A listing read into a walker's room names every entry once with its kind,
// whatever the room held before, and a handle's names can be read again.
TEST(WalkTest, ListingsReuseTheirRoom) {
  testutil::TempDir tmp;
  const std::string big = tmp / "big";
  const std::string small = tmp / "small";
  std::vector<std::string> names;
  for (int i = 0; i < 2000; ++i)
    names.push_back(std::string(40, 'f') + std::to_string(i));
  for (const std::string& n : names) testutil::WriteFile(big + "/" + n, "");
  fs::create_directories(big + "/sub");
  testutil::WriteFile(small + "/one", "");
  platform::DirHandle::Listing listing;
  for (const std::string& dir : {big, small, big}) {
    auto h = platform::DirHandle::Open(dir);
    ASSERT_TRUE(h) << h.error().Text();
    ASSERT_TRUE(h->List(&listing));
    std::vector<std::string> got, dirs;
    for (const auto& e : listing.entries) {
      got.emplace_back(e.name);
      if (e.kind == platform::DirHandle::Kind::kDir) dirs.emplace_back(e.name);
      EXPECT_EQ(e.name.data()[e.name.size()], '\0');
      auto st = h->Lstat(e);
      ASSERT_TRUE(st) << st.error().Text();
      EXPECT_EQ(st->IsDir(), e.name == "sub");
    }
    std::sort(got.begin(), got.end());
    std::vector<std::string> want = dir == small
                                        ? std::vector<std::string>{"one"}
                                        : names;
    if (dir == big) {
      want.push_back("sub");
      std::sort(want.begin(), want.end());
      EXPECT_EQ(dirs, std::vector<std::string>{"sub"});
    }
    EXPECT_EQ(got, want);
    auto again = h->Names();
    ASSERT_TRUE(again);
    std::sort(again->begin(), again->end());
    EXPECT_EQ(*again, want);
  }
  auto missing = platform::DirHandle::Open(tmp / "none");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().Text().find(tmp / "none"), std::string::npos);
  auto file = platform::DirHandle::Open(small + "/one");
  EXPECT_FALSE(file);
}

}  // namespace
}  // namespace vn::worktree
