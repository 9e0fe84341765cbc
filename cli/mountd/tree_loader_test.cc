/*
 * Checks the lazy tree loader against a fake server that each fixture test starts and seeds for
 * itself, then the read retry policy, the chunked fetch and the content store without any server.
 * Loader tests list directories through a real channel and compare the entries with the number of
 * requests the server recorded, so caching, fall-back and retry show up as call counts. Those
 * counts add up over a whole test, which makes the order of its listings matter. The remaining
 * tests pass in their own callbacks or a temporary directory.
 */
#include "cli/mountd/tree_loader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "client/lazyfs/errors.h"
#include "rpc/channel.h"
#include "rpc/status.h"
#include "testing/fakeserver/fake_server.h"
#include "testing/testutil/testutil.h"

namespace vn::mountd {
namespace {

namespace pb = ::vornwell::core::v1;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::vector<std::string> Paths(const std::vector<lazyfs::BaseEntry>& es) {
  std::vector<std::string> out;
  for (const auto& e : es) out.push_back(e.path);
  return out;
}

class TreeLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = fakeserver::FakeServer::Start();
    ASSERT_TRUE(s) << s.error().Text();
    server_ = std::move(*s);
    // The tree has /alice/a and /alice/ab side by side because one is a string prefix of the other
    // but not its parent directory, which the invalidation test depends on. The symlink gives the
    // fall-back test an entry with a target.
    ASSERT_TRUE(server_->Seed(nlohmann::json::parse(R"({
      "users": [{"username": "alice", "token": "t-alice"}],
      "files": {"/alice/a/x.txt": "x", "/alice/a/b/y.txt": "y", "/alice/a/c/z.txt": "z",
                "/alice/ab/w.txt": "w", "/alice/l": {"symlink": "a/x.txt"}}
    })")));
    head_ = (*server_->Control("head", {}))["commit_id"];
    rpc::DialOptions d;
    d.target = server_->address();
    d.use_tls = false;
    d.use_system_roots = false;
    auto ch = rpc::Dial(Context::Background(), d);
    ASSERT_TRUE(ch) << ch.error().Text();
    rpc::CallOptions as;
    // This has to match the token seeded above for alice, since it is sent with each call of the
    // client.
    as.metadata.Add("authorization", "Bearer t-alice");
    client_ = std::make_shared<RepositoryTreeClient>(
        pb::NewRepositoryServiceClient(*ch), as);
    channel_ = *ch;
  }
  // Each loader starts with an empty cache, while all loaders of one test share the client and so
  // the server's call counts.
  std::unique_ptr<RPCTreeLoader> Loader(TreeLoaderOptions o = {}) {
    pb::SliceRef slice;
    slice.set_account("alice");
    slice.set_slice("home");
    return std::make_unique<RPCTreeLoader>(client_, slice, std::move(o));
  }
  // Counts failed requests as well as answered ones, so a retried call shows as several.
  size_t Calls(std::string_view method) {
    return server_->controls().Calls(method).size();
  }

  // Members are destroyed in reverse order, so the fixture lets go of its client and channel
  // before the server they talk to.
  std::unique_ptr<fakeserver::FakeServer> server_;
  std::shared_ptr<rpc::Channel> channel_;
  std::shared_ptr<RepositoryTreeClient> client_;
  std::string head_;
};

TEST_F(TreeLoaderTest, ReadTreesFillsTheCache) {
  auto l = Loader();
  // The trailing slash is deliberate: the path is cleaned first, and the entries come back without
  // a doubled separator.
  auto a = l->ListDir(Context::Background(), head_, "/alice/a/");
  ASSERT_TRUE(a) << a.error().Text();
  EXPECT_THAT(Paths(*a), ::testing::IsSupersetOf(
                             {"/alice/a/x.txt", "/alice/a/b", "/alice/a/c"}));
  EXPECT_EQ(Calls("ReadTrees"), 1u);
  // The deeper levels came with the first answer.
  auto b = l->ListDir(Context::Background(), head_, "/alice/a/b");
  ASSERT_TRUE(b);
  EXPECT_THAT(Paths(*b), ElementsAre("/alice/a/b/y.txt"));
  EXPECT_EQ(Calls("ReadTrees"), 1u);
  // At least /alice/a, /alice/a/b and /alice/a/c are held by now, all from one request.
  EXPECT_GE(l->CachedDirCount(), 3u);

  // Loaded before the invalidation, so that the same listing afterwards shows whether it survived.
  ASSERT_TRUE(l->ListDir(Context::Background(), head_, "/alice/ab"));
  // Must match whole path segments: a plain prefix test on "/alice/a" would drop /alice/ab too.
  l->InvalidateSubtree(head_, "/alice/a");
  const size_t calls = Calls("ReadTrees");
  ASSERT_TRUE(l->ListDir(Context::Background(), head_, "/alice/ab"));
  EXPECT_EQ(Calls("ReadTrees"), calls) << "/alice/ab stays cached";
  // Only the parent was named, yet the listing below it is gone and costs exactly one new request.
  ASSERT_TRUE(l->ListDir(Context::Background(), head_, "/alice/a/b"));
  EXPECT_EQ(Calls("ReadTrees"), calls + 1);
  // An empty commit stands for every commit here: the listings were cached under head_ and still
  // go.
  l->InvalidateSubtree("", "/");
  EXPECT_EQ(l->CachedDirCount(), 0u);
}

TEST_F(TreeLoaderTest, FallsBackToListDirectory) {
  server_->controls().SetUnimplemented("ReadTrees", true);
  auto l = Loader();
  auto root = l->ListDir(Context::Background(), head_, "/alice");
  ASSERT_TRUE(root) << root.error().Text();
  EXPECT_THAT(Paths(*root), ElementsAre("/alice/a", "/alice/ab", "/alice/l"));
  EXPECT_EQ((*root)[2].kind, lazyfs::Kind::kSymlink);
  EXPECT_EQ((*root)[2].target, "a/x.txt");
  ASSERT_TRUE(l->ListDir(Context::Background(), head_, "/alice"));
  EXPECT_EQ(Calls("ReadTrees"), 1u) << "one Unimplemented answer is remembered";
  EXPECT_EQ(Calls("ListDirectory"), 2u) << "paged listings are not cached";
}

TEST_F(TreeLoaderTest, PathRulesAndMissingDirectories) {
  auto l = Loader();
  struct Case {
    std::string dir;
    std::string want;
  };
  const Case cases[] = {
      {"/a/../b", "contains parent traversal"},
      {"a", "must be absolute"},
      {"/x/.vn/y", "uses reserved .vn segment"},
  };
  for (const Case& c : cases) {
    auto r = l->ListDir(Context::Background(), head_, c.dir);
    ASSERT_FALSE(r) << c.dir;
    EXPECT_TRUE(r.error().Is(kErrInvalidArgument));
    EXPECT_THAT(r.error().Text(), HasSubstr(c.want));
  }
  auto missing = l->ListDir(Context::Background(), head_, "/alice/nope");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(platform::IsNotExist(missing.error())) << missing.error().Text();
  EXPECT_THAT(missing.error().Text(),
              HasSubstr("directory /alice/nope not found at commit"));
  // A null lister is accepted by the constructor and reported as an error at the first listing.
  RPCTreeLoader none(nullptr, {});
  EXPECT_EQ(none.ListDir(Context::Background(), head_, "/").error().Text(),
            "tree loader client is not configured");
}

TEST_F(TreeLoaderTest, RetriesReadsWhileUnavailable) {
  fakeserver::Fault f;
  f.code = rpc::Code::kUnavailable;
  // Two failures against two backoffs: tries one and two fail and the third succeeds, giving the
  // three calls expected below.
  f.times = 2;
  server_->controls().AddFault("ReadTrees", f);
  auto l = Loader({.backoffs = Backoffs{std::chrono::milliseconds(1),
                                        std::chrono::milliseconds(1)}});
  auto r = l->ListDir(Context::Background(), head_, "/alice");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(Calls("ReadTrees"), 3u);

  fakeserver::Fault denied;
  denied.code = rpc::Code::kPermissionDenied;
  server_->controls().AddFault("ReadTrees", denied);
  // Without this the second listing of /alice would come from the cache and never meet the fault.
  l->ClearCache();
  auto d = l->ListDir(Context::Background(), head_, "/alice");
  ASSERT_FALSE(d);
  EXPECT_EQ(rpc::CodeOf(d.error()), rpc::Code::kPermissionDenied);
  EXPECT_EQ(Calls("ReadTrees"), 4u) << "other failures are not retried";
}

TEST(RetryTest, ReadsRetryTransientFailuresTheInterceptorLeft) {
  int calls = 0;
  rpc::Code code = rpc::Code::kUnavailable;
  bool retried_already = false;
  auto failing = [&]() -> Status {
    ++calls;
    Error e = rpc::StatusError(code, "down");
    // The code stays the same and only this attached record says that retries were already spent,
    // which is what separates the third case from the first.
    if (retried_already) {
      e = e.Wrap("");
      auto spent = std::make_shared<rpc::UnavailableAfterRetries>();
      spent->attempts = 3;
      e.With(std::move(spent));
    }
    return Fail(std::move(e));
  };
  // Two backoffs allow at most three calls: the first and one after each wait.
  Backoffs quick{std::chrono::milliseconds(1), std::chrono::milliseconds(1)};
  struct Case {
    rpc::Code code;
    bool retried_already;
    int calls;
  };
  const Case cases[] = {
      {rpc::Code::kUnavailable, false, 3},
      {rpc::Code::kResourceExhausted, false, 3},
      // The connection's interceptor gave up on it: not once more.
      {rpc::Code::kUnavailable, true, 1},
      {rpc::Code::kPermissionDenied, false, 1},
      {rpc::Code::kDeadlineExceeded, false, 1},
  };
  for (const Case& c : cases) {
    calls = 0;
    code = c.code;
    retried_already = c.retried_already;
    EXPECT_FALSE(rpc::RetryCall(Context::Background(), ReadRetry(quick),
                                failing));
    EXPECT_EQ(calls, c.calls) << rpc::CodeName(c.code) << c.retried_already;
  }
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  cancel();
  calls = 0;
  code = rpc::Code::kUnavailable;
  retried_already = false;
  // The default backoffs add up to 3.75 seconds, so going on despite the cancelled context would
  // also be slow. The first call is still made.
  EXPECT_FALSE(rpc::RetryCall(ctx, ReadRetry(kDefaultBackoffs), failing));
  EXPECT_EQ(calls, 1) << "a done context ends the retries";
}

TEST(FetchTest, ChunksAndFirstError) {
  struct Case {
    size_t n;
    std::vector<size_t> chunks;
  };
  // The chunk size is the count divided by four, rounded up: 10 entries give chunks of 3, 3, 3 and
  // 1, while 3 entries give three chunks of 1. No entries means that fetch is never called.
  for (const Case& c :
       {Case{10, {3, 3, 3, 1}}, Case{3, {1, 1, 1}}, Case{0, {}}}) {
    std::vector<lazyfs::BaseEntry> entries(c.n);
    std::mutex mu;
    std::vector<size_t> seen;
    auto r = FetchConcurrently(
        Context::Background(), entries,
        [&](const Context&,
            std::span<const lazyfs::BaseEntry> part) -> Result<FetchTotals> {
          // Chunks run at the same time, so the shared vector needs the lock.
          std::lock_guard l(mu);
          seen.push_back(part.size());
          return FetchTotals{static_cast<int64_t>(part.size()), 10};
        });
    ASSERT_TRUE(r);
    // Chunks finish in no fixed order, so sizes are compared largest first.
    std::sort(seen.begin(), seen.end(), std::greater<>());
    EXPECT_EQ(seen, c.chunks);
    EXPECT_EQ(r->files, static_cast<int64_t>(c.n));
  }
  std::vector<lazyfs::BaseEntry> four(4);
  std::atomic<int> ran{0};
  FetchTotals partial;
  auto r = FetchConcurrently(
      Context::Background(), four,
      [&](const Context&,
          std::span<const lazyfs::BaseEntry>) -> Result<FetchTotals> {
        // The atomic increment lets exactly one chunk see zero, whichever starts first, so one of
        // the four fails.
        if (ran++ == 0) return Fail("first");
        return FetchTotals{1, 1};
      },
      &partial);
  ASSERT_FALSE(r);
  EXPECT_EQ(ran.load(), 4) << "every chunk runs to its end";
  // The result carries only the error, so the totals of the three chunks that succeeded arrive
  // through partial.
  EXPECT_EQ(partial.files, 3);
}

TEST(CacheContentTest, HashesStoreAndMissingIsNotExist) {
  testutil::TempDir tmp;
  auto c = cache::ObjectCache::New(tmp / "cache");
  ASSERT_TRUE(c);
  CacheContent content(*c);
  auto h = content.HashBytes("hello");
  ASSERT_TRUE(h);
  auto s = content.Open(Context::Background(), *h);
  ASSERT_TRUE(s);
  char buf[16];
  EXPECT_EQ(*(*s)->Read(buf, sizeof buf), 5u);
  testutil::WriteFile(tmp / "f", "file");
  auto fh = content.HashFile(tmp / "f");
  ASSERT_TRUE(fh);
  // Hashing a file also stores its content, so the cache finds it under the returned hash.
  EXPECT_TRUE((*c)->Lookup(*fh));
  auto missing =
      content.Open(Context::Background(), "sha256:" + std::string(64, '0'));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(platform::IsNotExist(missing.error()));
  EXPECT_THAT(missing.error().Text(), HasSubstr("is not in the client cache"));
  // A source file that does not exist is reported in the same way as content missing from the
  // cache.
  EXPECT_TRUE(platform::IsNotExist(content.HashFile(tmp / "none").error()));
}

}  // namespace
}  // namespace vn::mountd
