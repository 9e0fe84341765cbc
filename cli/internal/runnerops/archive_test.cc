#include "cli/internal/runnerops/archive.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "testing/fakeserver/http_server.h"
#include "testing/testutil/archive_test_util.h"
#include "testing/testutil/testutil.h"

namespace vn::runnerops {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;

mode_t ModeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(JobArchiveTest, NamesAreConfinedAndModesKeptWithinPermissionBits) {
  testutil::TempDir dir;
  const std::string dest = dir / "work";
  fs::create_directories(dest);
  MakeArchive(
      dir / "a.tar.gz",
      json::array({
          {{"name", "/etc/passwd"}, {"data", "root"}},
          {{"name", "../x"}, {"data", "up"}},
          {{"name", "a/../../y"}, {"data", "up"}},
          {{"name", "emptydir"}, {"type", "dir"}},
          {{"name", "deep/er/f.txt"}, {"data", "deep"}},
          {{"name", "zero"}, {"data", "z"}, {"mode", 0}},
          {{"name", "tool"}, {"data", "#!/bin/sh"}, {"mode", 0755}},
          {{"name", "suid"}, {"data", "s"}, {"mode", 04755}},
          {{"name", "hard"}, {"type", "hardlink"}, {"target", "/etc/passwd"}},
      }));
  ASSERT_TRUE(ExtractRunnerArchive(dir / "a.tar.gz", dest));
  EXPECT_EQ(testutil::ReadAll(dest + "/etc/passwd"), "root");
  EXPECT_FALSE(fs::exists(dir / "x"));
  EXPECT_FALSE(fs::exists(dir / "y"));
  EXPECT_FALSE(fs::exists(dest + "/x"));
  EXPECT_FALSE(fs::exists(dest + "/emptydir")) << "directories are not made";
  EXPECT_EQ(testutil::ReadAll(dest + "/deep/er/f.txt"), "deep");
  EXPECT_EQ(ModeOf(dest + "/zero"), 0644u);
  EXPECT_EQ(ModeOf(dest + "/tool"), 0755u);
  EXPECT_EQ(ModeOf(dest + "/suid"), 0755u) << "setuid dropped";
  EXPECT_FALSE(fs::exists(dest + "/hard")) << "hard links are skipped";
}

TEST(JobArchiveTest, LinksThatEscapeAreSkippedAndPathsThroughLinksRefused) {
  testutil::TempDir dir;
  const std::string dest = dir / "work";
  fs::create_directories(dest + "/sibling");
  fs::create_directories(dir / "outside");
  MakeArchive(
      dir / "links.tar.gz",
      json::array({
          {{"name", "abs"}, {"type", "symlink"}, {"target", "/etc"}},
          {{"name", "a/up"}, {"type", "symlink"}, {"target", "../../outside"}},
          {{"name", "a/link"}, {"type", "symlink"}, {"target", " ../sibling "}},
          {{"name", "blank"}, {"type", "symlink"}, {"target", "  "}},
      }));
  ASSERT_TRUE(ExtractRunnerArchive(dir / "links.tar.gz", dest));
  EXPECT_FALSE(fs::is_symlink(dest + "/abs"));
  EXPECT_FALSE(fs::is_symlink(dest + "/a/up"));
  EXPECT_FALSE(fs::is_symlink(dest + "/blank"));
  ASSERT_TRUE(fs::is_symlink(dest + "/a/link"));
  EXPECT_EQ(fs::read_symlink(dest + "/a/link"), "../sibling");

  // A link planted in the destination that leads out: a file below it is
  // refused and nothing is written outside.
  fs::create_symlink(dir / "outside", dest + "/esc");
  MakeArchive(dir / "through.tar.gz",
              json::array({{{"name", "esc/pwned"}, {"data", "x"}}}));
  Status s = ExtractRunnerArchive(dir / "through.tar.gz", dest);
  EXPECT_FALSE(s);
  EXPECT_FALSE(fs::exists(dir / "outside/pwned"));

  // A link the archive makes inside the tree does not carry later entries
  // out either.
  MakeArchive(dir / "chain.tar.gz",
              json::array({
                  {{"name", "b/l"}, {"type", "symlink"}, {"target", ".."}},
                  {{"name", "b/l/l2"}, {"type", "symlink"}, {"target", ".."}},
                  {{"name", "b/l/l2/owned"}, {"data", "x"}},
              }));
  (void)ExtractRunnerArchive(dir / "chain.tar.gz", dest);
  EXPECT_FALSE(fs::exists(dir / "owned"));
  EXPECT_FALSE(fs::exists(dir / "l2"));
}

TEST(JobArchiveTest, EntryAndTotalLimits) {
  testutil::TempDir dir;
  const ArchiveLimits limits{.entry_bytes = 1 << 20, .total_bytes = 3 << 20};
  MakeArchive(dir / "exact.tar.gz",
              json::array({{{"name", "f"}, {"size", 1 << 20}}}));
  fs::create_directories(dir / "w1");
  EXPECT_TRUE(ExtractRunnerArchive(dir / "exact.tar.gz", dir / "w1", limits));
  EXPECT_EQ(fs::file_size(dir / "w1/f"), 1u << 20);

  MakeArchive(dir / "over.tar.gz",
              json::array({{{"name", "big"}, {"size", (1 << 20) + 1}}}));
  fs::create_directories(dir / "w2");
  Status over = ExtractRunnerArchive(dir / "over.tar.gz", dir / "w2", limits);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().Text(), "archive entry \"big\" exceeds 1 MiB limit");

  json many = json::array();
  for (int i = 0; i < 4; i++)
    many.push_back({{"name", "p" + std::to_string(i)}, {"size", 1 << 20}});
  MakeArchive(dir / "many.tar.gz", many);
  fs::create_directories(dir / "w3");
  Status total = ExtractRunnerArchive(dir / "many.tar.gz", dir / "w3", limits);
  ASSERT_FALSE(total);
  EXPECT_EQ(total.error().Text(), "extracted archive exceeds 3 MiB limit");
}

TEST(JobArchiveTest, FetchSendsTheRunTokenAndReportsRefusals) {
  testutil::TempDir dir;
  MakeArchive(dir / "src.tar.gz",
              json::array({{{"name", "acct/readme"}, {"data", "hi"}}}));
  const std::string archive = testutil::ReadAll(dir / "src.tar.gz");
  std::string seen_auth;
  auto server =
      fakeserver::HttpServer::Start({}, [&](const fakeserver::HttpRequest& r) {
        if (r.path != "/automation-archive")
          return fakeserver::HttpResponse::Text(404, "nope");
        seen_auth = r.Header("Authorization");
        if (seen_auth != "Bearer tok-1")
          return fakeserver::HttpResponse::Text(
              403, "  " + std::string(5000, 'x') + "  ");
        fakeserver::HttpResponse resp;
        resp.body = archive;
        return resp;
      });
  ASSERT_TRUE(server) << server.error().Text();
  httpclient::Client client(
      httpclient::Client::Options{.timeout = std::chrono::seconds(60)});
  fs::create_directories(dir / "job/work");
  ASSERT_TRUE(FetchAndExtractRunnerArchive(Context::Background(), client,
                                           (*server)->BaseUrl(), "tok-1",
                                           dir / "job/work"));
  EXPECT_EQ(seen_auth, "Bearer tok-1");
  EXPECT_EQ(testutil::ReadAll(dir / "job/work/acct/readme"), "hi");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "job"),
                          fs::directory_iterator()),
            1)
      << "the spooled archive is removed";

  Status refused = FetchAndExtractRunnerArchive(Context::Background(), client,
                                                (*server)->BaseUrl(), "wrong",
                                                dir / "job/work");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "HTTP 403: " + std::string(4094, 'x'));
}

}  // namespace
}  // namespace vn::runnerops
