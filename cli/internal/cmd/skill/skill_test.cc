/*
 * Runs download, install and refresh against a local TLS server, with temporary folders standing
 * for home and cwd. The fixture's handler answers /app/SKILL.md from a document and a version
 * number that Serve swaps together, and derives the entity tag from the version. The steps inside
 * each fixture test build on one another: files, recorded hashes and server version carry over
 * from one step to the next, so they cannot be reordered freely. A last test checks the atomic
 * write without any server.
 */
#include "cli/internal/cmd/skill/skill.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>

#include "cli/clibase/error.h"
#include "cli/internal/workspace/workspace_test_util.h"
#include "platform/dynlib.h"
#include "rpc/testing/certs.h"
#include "testing/fakeserver/http_server.h"

namespace vn::cmd::skill {
namespace {

using fakeserver::HttpRequest;
using fakeserver::HttpResponse;
using fakeserver::HttpServer;
using workspace::testutil::Get;
using workspace::testutil::Put;
using workspace::testutil::TempDir;

// Begins with the front matter line and holds the name that the fetch looks for, so it passes the
// content check; other cases are made by extending it.
const std::string kDoc = "---\nname: vornwell\ndescription: x\n---\nUse vn.\n";

// An error that is not a user error gives an empty code, which then fails the comparison with the
// expected one.
std::string CodeOf(const Error& e) {
  auto u = clibase::AsError(e);
  return u ? u->code : "";
}

// A web side serving one document under /SKILL.md with an entity tag, over
// TLS with a test authority that the process trusts.
class SkillServer : public ::testing::Test {
 protected:
  void SetUp() override {
    auto certs = rpc::testing::MakeTestCerts();
    ASSERT_TRUE(certs) << certs.error().Text();
    ca_ = certs->ca_pem;
    // The callback captures this fixture, so TearDown has to remove it before the fixture is
    // destroyed.
    platform::SetHTTPSExtraRoots([this] { return ca_; });
    HttpServer::Options tls;
    tls.tls_cert_pem = certs->server_cert_pem;
    tls.tls_key_pem = certs->server_key_pem;
    auto srv = HttpServer::Start(tls, [this](const HttpRequest& req) {
      // Shares the mutex with Serve, so a request cannot see a new document with the old version.
      std::lock_guard lock(mu_);
      requests_++;
      user_agent_ = req.Header("User-Agent");
      if (req.path != "/app/SKILL.md") return HttpResponse::Text(404, "no\n");
      // The quotes are part of the tag: version 1 gives "v1" with them, and the expectations below
      // include them.
      const std::string tag = "\"v" + std::to_string(version_) + "\"";
      // The comparison is exact, so a tag sent with stray spaces would get a full 200 reply.
      if (req.Header("If-None-Match") == tag) {
        HttpResponse r{304, {}, ""};
        if (send_etag_on_304_) r.headers.emplace_back("ETag", tag);
        return r;
      }
      HttpResponse r = HttpResponse::Text(200, doc_);
      r.headers.emplace_back("ETag", tag);
      return r;
    });
    ASSERT_TRUE(srv) << srv.error().Text();
    server_ = std::move(*srv);
    // The base has a path of its own, which shows that SKILL.md is appended below it and not
    // placed at the server's root.
    base_ = server_->BaseUrl() + "/app";
  }
  void TearDown() override { platform::SetHTTPSExtraRoots(nullptr); }

  void Serve(std::string doc, int version) {
    std::lock_guard lock(mu_);
    doc_ = std::move(doc);
    version_ = version;
  }

  std::string ca_;
  std::unique_ptr<HttpServer> server_;
  std::string base_;
  std::mutex mu_;
  std::string doc_ = kDoc;
  int version_ = 1;
  bool send_etag_on_304_ = true;
  // Atomic because the tests read it without taking the mutex.
  std::atomic<int> requests_{0};
  std::string user_agent_;
};

TEST_F(SkillServer, FetchConditionalAndChecks) {
  auto r = FetchMarkdownConditional(Context::Background(), base_, "",
                                    std::chrono::seconds(30));
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->content, kDoc);
  EXPECT_EQ(r->etag, "\"v1\"");
  EXPECT_EQ(r->source_url, base_ + "/SKILL.md");
  EXPECT_FALSE(r->not_modified);
  EXPECT_EQ(user_agent_, "vornwell-cli");

  // The spaces around the tag check that it is trimmed before it is sent; otherwise the server
  // would not answer 304.
  r = FetchMarkdownConditional(Context::Background(), base_, " \"v1\" ",
                               std::chrono::seconds(30));
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->not_modified);
  EXPECT_EQ(r->content, "");
  // The next 304 carries no tag, so the result has to fall back to the one in the request.
  send_etag_on_304_ = false;
  r = FetchMarkdownConditional(Context::Background(), base_, "\"v1\"",
                               std::chrono::seconds(30));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->etag, "\"v1\"");  // the one sent

  struct Case {
    std::string doc;
    std::string code;  // empty: accepted
  };
  // Filled up with x to exactly kMaxDocument bytes, the largest size accepted; the second case
  // below adds one byte and must fail.
  std::string at_limit = kDoc + std::string(kMaxDocument - kDoc.size(), 'x');
  const Case cases[] = {
      {at_limit, ""},
      {at_limit + "x", "skill_fetch_failed"},
      {"# Vornwell\nname: vornwell\n", "skill_invalid"},
      {"---\nname: other\n---\n", "skill_invalid"},
      {"---\n", "skill_invalid"},
      {"---\nbody\n\nname: vornwell anywhere\n", ""},
  };
  int v = 10;
  for (const Case& c : cases) {
    Serve(c.doc, v++);
    auto got = FetchMarkdownConditional(Context::Background(), base_, "",
                                        std::chrono::seconds(30));
    if (c.code.empty()) {
      ASSERT_TRUE(got) << got.error().Text();
      // Comparing sizes keeps a failure message short where the document is a megabyte long.
      EXPECT_EQ(got->content.size(), c.doc.size());
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(CodeOf(got.error()), c.code) << got.error().Text();
    }
  }
  // The request goes to /nowhere/SKILL.md, which the handler answers with 404; the status must
  // appear in the error text.
  auto missing = FetchMarkdownConditional(Context::Background(),
                                          server_->BaseUrl() + "/nowhere", "",
                                          std::chrono::seconds(30));
  ASSERT_FALSE(missing);
  EXPECT_EQ(CodeOf(missing.error()), "skill_fetch_failed");
  EXPECT_NE(missing.error().Text().find("HTTP 404"), std::string::npos);

  // Plain http is refused before any request, except to this machine.
  const int before = requests_;
  auto plain =
      FetchMarkdownConditional(Context::Background(), "http://docs.example.com",
                               "", std::chrono::seconds(30));
  ASSERT_FALSE(plain);
  EXPECT_EQ(CodeOf(plain.error()), "invalid_web_url");
  EXPECT_EQ(requests_, before);
  // Empty options carry no certificate, so this server speaks plain http on the loopback address.
  auto loop = HttpServer::Start(
      {}, [](const HttpRequest&) { return HttpResponse::Text(200, kDoc); });
  ASSERT_TRUE(loop);
  EXPECT_TRUE(FetchMarkdownConditional(
      Context::Background(), (*loop)->BaseUrl(), "", std::chrono::seconds(30)));
}

TEST_F(SkillServer, InstallTargetsAndRefresh) {
  // Home and cwd are passed into each call, so the test does not touch the real home folder.
  TempDir home, cwd;
  // No skill roots: .agents.
  auto r =
      Install(Context::Background(), home.path(), cwd.path(), "", false, base_);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->skill, "vornwell");
  EXPECT_EQ(r->installed, std::vector<std::string>{
                              home / ".agents/skills/vornwell/SKILL.md"});
  EXPECT_EQ(Get(r->installed[0]), kDoc);
  auto state = nlohmann::json::parse(Get(home / ".vornwell/update-check.json"));
  EXPECT_EQ(state["skill_etag"], "\"v1\"");
  // No update check has run in this home, so the field holds the zero time.
  EXPECT_EQ(state["checked_at"], "0001-01-01T00:00:00Z");

  // Created in the reverse of the order expected below, which shows that the result follows
  // kRoots. The .agents root already exists from the first install.
  std::filesystem::create_directories(home / ".codex");
  std::filesystem::create_directories(home / ".claude");
  auto dirs = ResolveTargetDirs(home.path(), cwd.path(), "auto", false);
  ASSERT_TRUE(dirs);
  EXPECT_EQ(*dirs, (std::vector<std::string>{home / ".agents/skills",
                                             home / ".claude/skills",
                                             home / ".codex/skills"}));
  // The roots that now exist under home play no part in a project install.
  EXPECT_EQ(*ResolveTargetDirs(home.path(), cwd.path(), "", true),
            std::vector<std::string>{cwd / ".agents/skills"});
  // Root names match in any case, while the folder some/Dir below must keep its capital letter.
  EXPECT_EQ(*ResolveTargetDirs(home.path(), cwd.path(), "CLAUDE", true),
            std::vector<std::string>{cwd / ".claude/skills"});
  EXPECT_EQ(*ResolveTargetDirs(home.path(), cwd.path(), "some/Dir", false),
            std::vector<std::string>{cwd / "some/Dir"});

  // Writes all three copies and records the hash of kDoc for each; the refresh steps below depend
  // on those entries.
  r = Install(Context::Background(), home.path(), cwd.path(), "auto", false,
              base_);
  ASSERT_TRUE(r);
  EXPECT_EQ(InstalledUserFiles(home.path()).size(), 3u);

  // A new document: copies vn wrote are replaced; one the user edited stays
  // and is reported; one already current is not listed.
  Put(home / ".claude/skills/vornwell/SKILL.md", "my own notes\n");
  const std::string v2 = kDoc + "More.\n";
  Serve(v2, 2);
  // The .codex copy now equals the new document, but its recorded hash is still that of kDoc,
  // because the test wrote it and not vn. This matters again in the later refresh.
  Put(home / ".codex/skills/vornwell/SKILL.md", v2);
  // The tag is out of date, since the server is at version 2, so the full document comes back.
  RefreshResult rr = RefreshInstalled(home.path(), Context::Background(), base_,
                                      "\"v1\"", std::chrono::seconds(30));
  EXPECT_TRUE(rr.ok);
  EXPECT_EQ(rr.etag, "\"v2\"");
  EXPECT_EQ(rr.rewritten, std::vector<std::string>{
                              home / ".agents/skills/vornwell/SKILL.md"});
  EXPECT_EQ(rr.kept, std::vector<std::string>{
                         home / ".claude/skills/vornwell/SKILL.md"});
  // Checks the edited file itself, not just the returned list.
  EXPECT_EQ(Get(home / ".claude/skills/vornwell/SKILL.md"), "my own notes\n");
  EXPECT_EQ(Get(home / ".agents/skills/vornwell/SKILL.md"), v2);
  // Not modified: nothing is downloaded or written.
  rr = RefreshInstalled(home.path(), Context::Background(), base_, "\"v2\"",
                        std::chrono::seconds(30));
  EXPECT_TRUE(rr.ok);
  EXPECT_TRUE(rr.rewritten.empty());
  // Unreachable: not ok, the old tag kept.
  rr = RefreshInstalled(home.path(), Context::Background(),
                        "https://127.0.0.1:1", "\"v2\"",
                        std::chrono::seconds(30));
  // The caller can keep using the old tag, because a failed fetch hands it back.
  EXPECT_FALSE(rr.ok);
  EXPECT_EQ(rr.etag, "\"v2\"");

  // The upgrade road downloads always and records the new tag.
  Serve(kDoc, 3);
  // The .agents copy holds v2 with the hash of v2 on record, so it is replaced. The .codex copy
  // holds v2 with the hash of kDoc on record, so it does not match and is kept.
  rr = RefreshAndRecord(home.path(), Context::Background(), base_,
                        std::chrono::seconds(30));
  // The .codex copy was not written by vn, so it stays as it is.
  EXPECT_EQ(rr.rewritten, std::vector<std::string>{
                              home / ".agents/skills/vornwell/SKILL.md"});
  state = nlohmann::json::parse(Get(home / ".vornwell/update-check.json"));
  EXPECT_EQ(state["skill_etag"], "\"v3\"");

  // No copy installed: no download at all.
  TempDir empty;
  const int before = requests_;
  // With no copies under this home the refresh returns before fetching, so ok is false and the
  // request count below must not move.
  EXPECT_FALSE(RefreshInstalled(empty.path(), Context::Background(), base_, "",
                                std::chrono::seconds(30))
                   .ok);
  EXPECT_EQ(requests_, before);

  // A document that fails its checks is written nowhere.
  Serve("not a skill\n", 4);
  // A new home, so that a folder left by the earlier steps cannot hide a write made by the failing
  // install.
  TempDir fresh;
  EXPECT_FALSE(Install(Context::Background(), fresh.path(), cwd.path(), "",
                       false, base_));
  EXPECT_FALSE(std::filesystem::exists(fresh / ".agents"));
}

TEST(SkillFileTest, AtomicWriteLeavesNoTemporaryFiles) {
  TempDir dir;
  const std::string f = dir / "SKILL.md";
  ASSERT_TRUE(writeFileAtomically(f, "one", 0644));
  // The second write goes over an existing file, the case in which a refresh uses it.
  ASSERT_TRUE(writeFileAtomically(f, "two", 0644));
  EXPECT_EQ(Get(f), "two");
  // The directory iterator also lists names that begin with a dot, so a leftover .skill- file
  // would raise the count above one.
  int entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    (void)e;
    entries++;
  }
  EXPECT_EQ(entries, 1);
  // A missing folder is an error, never a write somewhere else.
  EXPECT_FALSE(writeFileAtomically(dir / "no/such/SKILL.md", "x", 0644));
}

}  // namespace
}  // namespace vn::cmd::skill
