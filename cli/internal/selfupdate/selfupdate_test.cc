// Releases, versions and installation, against a loopback releases server
// built at test time.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "cli/internal/httpclient/httpclient.h"
#include "cli/internal/selfupdate/install.h"
#include "cli/internal/selfupdate/release.h"
#include "platform/dynlib.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "rpc/testing/certs.h"
#include "testing/fakeserver/http_server.h"
#include "testing/fakeserver/releases.h"

namespace vn::selfupdate {
namespace {

namespace fs = std::filesystem;
using fakeserver::HttpRequest;
using fakeserver::HttpResponse;
using fakeserver::HttpServer;

// A fresh folder for one test, deleted with all its contents when the object goes out of scope.
// The files sit directly in it, and Read and Names take or give bare file names, not paths.
class TempDir {
 public:
  TempDir() {
    std::string tmpl =
        (fs::temp_directory_path() / "selfupdate-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so it needs the writable buffer of tmpl and
    // not a constant.
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  std::string Write(const std::string& name, std::string_view data,
                    fs::perms mode = fs::perms(0644)) const {
    fs::path p = path_ / name;
    // The stream is a temporary and is closed at the end of this statement, so the data is
    // complete before the mode is set and before a test runs the file as a program.
    std::ofstream(p, std::ios::binary) << data;
    fs::permissions(p, mode);
    return p.string();
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(path_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The listing lets a test state the exact contents of the folder, which also exposes leftover
  // temporary files. Sorting is needed because directory_iterator promises no order.
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(path_)) {
      out.push_back(e.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A program that answers "version --json" with the given JSON text.
std::string FakeVn(std::string_view json) {
  // The script ignores its arguments and prints the text through "%s", so percent signs and
  // backslashes in it stay as they are. The text stands inside single quotes in the shell and
  // therefore must not contain one.
  return "#!/bin/sh\nprintf '%s\\n' '" + std::string(json) + "'\n";
}

// Sets a variable for the length of a scope, or unsets it when value is null, and puts the earlier
// state back at the end. The environment belongs to the whole process, so without this a setting
// would leak into later tests.
class EnvVar {
 public:
  EnvVar(std::string name, const char* value) : name_(std::move(name)) {
    if (auto old = platform::LookupEnv(name_)) old_ = *old;
    if (value) {
      (void)platform::Setenv(name_, value);
    } else {
      (void)platform::Unsetenv(name_);
    }
  }
  ~EnvVar() {
    // An empty old_ means the variable did not exist before, which is different from an empty
    // value, so it is removed again.
    if (old_) {
      (void)platform::Setenv(name_, *old_);
    } else {
      (void)platform::Unsetenv(name_);
    }
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// EXPECT is used because ASSERT cannot return from a function with a result. A bad address marks
// the test as failed and yields an empty URL, so the caller can go on.
httpclient::URL MustParse(std::string_view s) {
  auto u = httpclient::ParseURL(s);
  EXPECT_TRUE(u) << s;
  return u ? *u : httpclient::URL{};
}

TEST(VersionTest, ParseCompareAndSame) {
  struct Case {
    std::string a, b;
    bool newer, same;
  };
  // Pairs such as "v1.2.3-rc.1" and "v1.2.3" are neither newer nor the same in either direction,
  // because the numbers ignore the suffix while the text comparison keeps it. The upper-case
  // "V1.2.3" does not parse and keeps its letter, so both answers are false. "v01.2.3" parses as
  // 1.2.3 and so beats 1.2.2.
  const Case cases[] = {
      {"v1.10.0", "v1.9.9", true, false},
      {"v1.9.9", "v1.10.0", false, false},
      {"v1.2.3", "v1.2.3", false, true},
      {"v1.2.3-rc.1", "v1.2.3", false, false},
      {"v1.2.3", "v1.2.3-rc.1", false, false},
      {"v2.0.0", "dev", true, false},
      {"dev", "v0.0.1", false, false},
      {"dev", "dev", false, true},
      {" v1.2.3", "1.2.3 ", false, true},
      {"V1.2.3", "v1.2.3", false, false},
      {"", "", false, false},
      {"1.2.3.4", "1.2.3", false, false},
      {"v01.2.3", "v1.2.2", true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NewerVersion(c.a, c.b), c.newer) << c.a << " vs " << c.b;
    EXPECT_EQ(SameVersion(c.a, c.b), c.same) << c.a << " vs " << c.b;
  }
  auto v = ParseVersion("v1.2.3-rc.1+build");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 1);
  EXPECT_EQ(v->minor, 2);
  EXPECT_EQ(v->patch, 3);
  // Each text fails for its own reason: "v1.-2.3" has nothing left of its second part once the
  // suffix is cut at the dash, "1..3" has an empty part, and the twenty-digit number does not fit
  // in int64_t.
  for (const char* bad : {"dev", "1.2", "1.2.3.4", "v1.-2.3", "1.2.x",
                          "Vv1.2.3", "99999999999999999999.0.0", "1..3"}) {
    EXPECT_FALSE(ParseVersion(bad)) << bad;
  }
}

TEST(ReleaseTagTest, Pattern) {
  for (const char* good : {"v0.4.0", "v1.2.3-rc.1", "v10.20.30-a-b.c"}) {
    EXPECT_TRUE(ValidateReleaseTag(good)) << good;
  }
  // A tag is stricter than a version: ParseVersion would take "v1.2.3+meta" and " v1.2.3", but a
  // tag becomes part of download addresses and must match exactly, without white space, a line end
  // or a build suffix.
  for (const char* bad : {"1.2.3", "v1.2", "v1.2.3-", "v1.2.3+meta", " v1.2.3",
                          "v1.2.3\n", "v1.2.3-rc_1", ""}) {
    EXPECT_FALSE(ValidateReleaseTag(bad)) << bad;
  }
  EXPECT_EQ(ValidateReleaseTag("1.2.3").error().Text(),
            "tag \"1.2.3\" must match vMAJOR.MINOR.PATCH");
}

TEST(ReleaseAssetTest, Names) {
  EXPECT_EQ(*ReleaseAsset("linux", "amd64"), "vn_linux_amd64.tar.gz");
  EXPECT_EQ(*ReleaseAsset("windows", "amd64"), "vn_windows_amd64.zip");
  EXPECT_EQ(*ReleaseAsset("linux", "arm64"), "vn_linux_arm64.tar.gz");
  // With linux the architecture is at fault and both names appear; with freebsd the system is
  // refused first and the architecture is not mentioned.
  EXPECT_EQ(ReleaseAsset("linux", "386").error().Text(),
            "no vn release for linux/386");
  EXPECT_EQ(ReleaseAsset("freebsd", "386").error().Text(),
            "no vn release for freebsd");
}

TEST(ReleaseSwitchesTest, DisabledAndBaseAddress) {
  // The variable is set anew for each value and restored at the end of each turn. The accepted
  // words are a closed list, so "y", "enabled" and "2" leave self-update on.
  for (const char* on : {"1", " TRUE ", "on", "Yes"}) {
    EnvVar v("VN_DISABLE_SELF_UPDATE", on);
    EXPECT_TRUE(Disabled(platform::Getenv)) << on;
  }
  for (const char* off : {"2", "enabled", "y", "", "0"}) {
    EnvVar v("VN_DISABLE_SELF_UPDATE", off);
    EXPECT_FALSE(Disabled(platform::Getenv)) << off;
  }
  {
    EnvVar a("VN_RELEASES_BASE_URL", "  https://r.example/vn// ");
    EnvVar b("VN_DOWNLOAD_BASE", "https://other.example");
    EXPECT_EQ(ReleasesBaseURL(platform::Getenv), "https://r.example/vn");
  }
  {
    // A blank first variable is passed over, so the second decides and loses its slash.
    EnvVar a("VN_RELEASES_BASE_URL", "   ");
    EnvVar b("VN_DOWNLOAD_BASE", "https://other.example/");
    EXPECT_EQ(ReleasesBaseURL(platform::Getenv), "https://other.example");
  }
  {
    EnvVar a("VN_RELEASES_BASE_URL", nullptr);
    EnvVar b("VN_DOWNLOAD_BASE", nullptr);
    EXPECT_EQ(ReleasesBaseURL(platform::Getenv), kBuiltinReleasesBaseURL);
    // The built-in address has to pass the same validation as one taken from the environment.
    EXPECT_TRUE(ValidateReleaseBaseURL(ReleasesBaseURL(platform::Getenv)));
  }
}

TEST(ReleaseBaseTest, Validation) {
  struct Case {
    std::string base;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {"https://releases.example.com/vn", ""},
      {" http://localhost/vn ", ""},
      {"http://LOCALHOST:8080", ""},
      {"http://127.0.0.1:9/r", ""},
      {"http://127.200.1.1", ""},
      {"http://[::1]:9/r", ""},
      {"http://[::ffff:127.0.0.1]/r", ""},
      {"http://10.0.0.1/r", "https is required for non-loopback release hosts"},
      {"http://localhost.example.com/",
       "https is required for non-loopback release hosts"},
      {"https://user:pw@releases.example.com",
       "credentials are not allowed in release URL"},
      {"http://user@localhost", "credentials are not allowed in release URL"},
      {"ftp://releases.example.com", "unsupported scheme \"ftp\""},
      {"releases/vn", "missing host"},
      {"https://:443/vn", "missing host"},
      {"https://", "missing host"},
      {"http://[::1", "parse \"http://[::1\": missing ']' in host"},
  };
  for (const Case& c : cases) {
    auto u = ValidateReleaseBaseURL(c.base);
    if (c.error.empty()) {
      // The failure text is streamed only when the expectation fails, so error() is not called on
      // an accepted address.
      EXPECT_TRUE(u) << c.base << ": " << u.error().Text();
    } else {
      ASSERT_FALSE(u) << c.base;
      EXPECT_EQ(u.error().Text(), c.error) << c.base;
    }
  }
  EXPECT_FALSE(isLoopbackHost(""));
  // The zone is no part of the decision: a link-local address stays non-loopback even on a zone
  // called "lo", and ::1 stays loopback on "eth0".
  EXPECT_TRUE(isLoopbackHost("[fe80::1%lo]") == false);
  EXPECT_TRUE(isLoopbackHost(" ::1 "));
  EXPECT_TRUE(isLoopbackHost("[::1%eth0]"));
}

TEST(ReleaseRedirectTest, Policy) {
  struct Case {
    std::string base;
    std::vector<std::string> via;
    std::string target;
    std::string error;  // empty: followed
  };
  // The via lists are the requests already made, oldest first. The second case is judged by its
  // last hop on another host, and the third shows that a loopback target does not excuse leaving
  // https. The two last cases mark the limit: ten earlier requests stop the chain, nine do not.
  const Case cases[] = {
      {"https://r.example",
       {"https://r.example/latest"},
       "https://cdn.example/tag/v1.0.0",
       ""},
      {"https://r.example",
       {"https://r.example/latest", "https://cdn.example/x"},
       "http://cdn.example/tag/v1.0.0",
       "refusing HTTPS to HTTP redirect downgrade"},
      {"https://r.example",
       {"HTTPS://r.example/latest"},
       "http://127.0.0.1/tag/v1.0.0",
       "refusing HTTPS to HTTP redirect downgrade"},
      {"http://127.0.0.1:9",
       {"http://127.0.0.1:9/latest"},
       "http://localhost:9/tag/v1.0.0",
       ""},
      {"http://127.0.0.1:9",
       {"http://127.0.0.1:9/latest"},
       "http://example.com/tag/v1.0.0",
       "refusing plaintext HTTP redirect to non-loopback host"},
      {"http://127.0.0.1:9",
       {"http://127.0.0.1:9/latest"},
       "https://example.com/tag/v1.0.0",
       ""},
      {"http://127.0.0.1:9",
       {"http://127.0.0.1:9/latest"},
       "ftp://example.com/x",
       "unsupported redirect scheme \"ftp\""},
      {"http://127.0.0.1:9",
       {"http://127.0.0.1:9/latest"},
       "/tag/v1.0.0",
       "redirect target missing host"},
      {"http://127.0.0.1:9",
       std::vector<std::string>(10, "http://127.0.0.1:9/latest"),
       "http://127.0.0.1:9/tag/v1.0.0", "stopped after 10 redirects"},
      {"http://127.0.0.1:9",
       std::vector<std::string>(9, "http://127.0.0.1:9/latest"),
       "http://127.0.0.1:9/tag/v1.0.0", ""},
  };
  for (const Case& c : cases) {
    std::vector<httpclient::URL> via;
    for (const auto& v : c.via) via.push_back(MustParse(v));
    Status s =
        CheckReleaseRedirect(MustParse(c.base), via, MustParse(c.target));
    if (c.error.empty()) {
      EXPECT_TRUE(s) << c.target << ": " << s.error().Text();
    } else {
      ASSERT_FALSE(s) << c.target;
      EXPECT_EQ(s.error().Text(), c.error) << c.target;
    }
  }
}

// A loopback server whose handler the test chooses; records request paths.
class ServerTest : public ::testing::Test {
 protected:
  // Starts the server and sets base_ to its "/releases" folder. Each request is noted before the
  // handler runs, so requests whose handler answers late or with an error are recorded too. The
  // assertion leaves only this method, not the test that called it.
  void Serve(std::function<HttpResponse(const HttpRequest&)> handler) {
    auto srv = HttpServer::Start({}, [this, handler](const HttpRequest& req) {
      {
        std::lock_guard lock(mu_);
        requests_.push_back(req.method + " " + req.path);
      }
      return handler(req);
    });
    ASSERT_TRUE(srv) << srv.error().Text();
    server_ = std::move(*srv);
    base_ = server_->BaseUrl() + "/releases";
  }
  // Returns a copy made under the lock, because the handler may be adding entries on a server
  // thread.
  std::vector<std::string> Requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }
  Result<std::string> Latest() {
    // The result is dereferenced without a check because a loopback http address is accepted by
    // the validation.
    httpclient::URL base = *ValidateReleaseBaseURL(base_);
    return LatestReleaseTag(Context::Background(),
                            NewReleaseHTTPClient(std::chrono::seconds(5), base),
                            base);
  }

  // Guards requests_, which is shared between the server's handler and the test body.
  std::mutex mu_;
  std::vector<std::string> requests_;
  std::unique_ptr<HttpServer> server_;
  std::string base_;
};

TEST_F(ServerTest, LatestTagFromFinalAddress) {
  // The handler holds this by reference, so each case changes where "/hop" leads without a new
  // server. It is written only between the calls of Latest, when no request is under way.
  std::string final_path;
  Serve([&](const HttpRequest& req) {
    if (req.path == "/releases/latest") {
      return HttpResponse::Redirect(server_->BaseUrl() + "/hop");
    }
    if (req.path == "/hop") return HttpResponse::Redirect(final_path);
    return HttpResponse::Text(200, "page\n");
  });
  struct Case {
    std::string path;
    std::string tag;    // expected tag, or
    std::string error;  // the expected failure text after the base
  };
  // The tag comes from the address where the redirects end, two hops after "/latest". One trailing
  // slash does no harm; an address without "/tag/" or without a tag is reported as leading
  // nowhere, while a malformed tag gets the error of ValidateReleaseTag behind its own prefix.
  const Case cases[] = {
      {"/releases/tag/v1.4.0", "v1.4.0", ""},
      {"/releases/tag/v1.4.0/", "v1.4.0", ""},
      {"/releases/tag/", "", "/latest did not lead to a release (ended at "},
      {"/releases/v1.4.0", "", "/latest did not lead to a release (ended at "},
      {"/releases/tag/1.4.0", "",
       "/latest returned invalid release tag \"1.4.0\": tag \"1.4.0\" must "
       "match vMAJOR.MINOR.PATCH"},
  };
  for (const Case& c : cases) {
    final_path = c.path;
    auto tag = Latest();
    if (c.error.empty()) {
      ASSERT_TRUE(tag) << c.path << ": " << tag.error().Text();
      EXPECT_EQ(*tag, c.tag);
    } else {
      ASSERT_FALSE(tag) << c.path;
      EXPECT_TRUE(tag.error().Text().starts_with(base_ + c.error))
          << tag.error().Text();
    }
  }
  // Redirects must keep the method, so every recorded request, including those after a hop, is a
  // HEAD.
  for (const auto& r : Requests()) EXPECT_TRUE(r.starts_with("HEAD ")) << r;
}

TEST_F(ServerTest, LatestTagFailures) {
  std::atomic<int> hops{0};
  Serve([&](const HttpRequest& req) {
    if (req.path == "/releases/latest") return HttpResponse::Text(404, "no\n");
    if (req.path.starts_with("/loop")) {
      hops++;
      // Each answer leads to a new path, so the chain has no repeated address and only the count
      // of requests can end it.
      return HttpResponse::Redirect("/loop" + std::to_string(hops.load()));
    }
    if (req.path == "/public") {
      return HttpResponse::Redirect("http://example.com/tag/v1.0.0");
    }
    return HttpResponse::Text(404, "no\n");
  });
  auto tag = Latest();
  ASSERT_FALSE(tag);
  // The status is checked before the address, so a 404 gives its own text and not the message
  // about a missing release.
  EXPECT_EQ(tag.error().Text(), base_ + "/latest: 404 Not Found");

  httpclient::URL loop_base = *ValidateReleaseBaseURL(server_->BaseUrl());
  httpclient::Client client =
      NewReleaseHTTPClient(std::chrono::seconds(5), loop_base);
  // This calls the client directly, without LatestReleaseTag, to test that the policy is attached
  // to the client itself.
  auto r =
      client.Do(Context::Background(), "HEAD", server_->BaseUrl() + "/loop", 0);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Text().ends_with(": stopped after 10 redirects"))
      << r.error().Text();
  EXPECT_EQ(hops.load(), 10);  // the first request and nine redirects

  r = client.Do(Context::Background(), "HEAD", server_->BaseUrl() + "/public",
                0);
  ASSERT_FALSE(r);
  // The refusal names the target and not the first address. The policy is asked before the hop is
  // taken, so the test sends nothing to example.com.
  EXPECT_EQ(r.error().Text(),
            "Head \"http://example.com/tag/v1.0.0\": refusing plaintext HTTP "
            "redirect to non-loopback host");
}

TEST_F(ServerTest, ClientTimeLimitAndCancellation) {
  Serve([](const HttpRequest&) {
    // The answer comes after 1500 ms, later than both the 200 ms limit and the 100 ms cancellation
    // below. A client that waited for it would break the time bound at the end of the test.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    return HttpResponse::Text(200, "late\n");
  });
  httpclient::URL base = *ValidateReleaseBaseURL(base_);
  auto start = Clock::now();
  auto r = NewReleaseHTTPClient(std::chrono::milliseconds(200), base)
               .Do(Context::Background(), "GET", base_ + "/x", 100);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Text().find("Client.Timeout exceeded"), std::string::npos)
      << r.error().Text();
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  // The thread gets its own copy of the cancel function and is joined when the test ends. The
  // client's limit of 30 seconds is far away, so the cancellation alone can end this request
  // early.
  std::jthread canceller([c = cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    c();
  });
  r = NewReleaseHTTPClient(std::chrono::seconds(30), base)
          .Do(ctx, "GET", base_ + "/x", 100);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Text().find("context canceled"), std::string::npos)
      << r.error().Text();
  // Both requests together should take about 300 ms. Staying below 1400 ms proves that neither
  // waited for the handler's answer.
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1400));
}

TEST_F(ServerTest, DownloadLimit) {
  Serve([](const HttpRequest& req) {
    if (req.path == "/ten") return HttpResponse::Text(200, "0123456789");
    return HttpResponse::Text(404, "no\n");
  });
  httpclient::URL base = *ValidateReleaseBaseURL(base_);
  httpclient::Client client =
      NewReleaseHTTPClient(std::chrono::seconds(5), base);
  const std::string url = server_->BaseUrl() + "/ten";
  // The limit is inclusive: ten bytes pass with a limit of 10 and fail with 9.
  EXPECT_EQ(*downloadBounded(Context::Background(), client, url, 10),
            "0123456789");
  auto r = downloadBounded(Context::Background(), client, url, 9);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "download is too large");
  // The body "no\n" has three bytes and would fit, so this failure is due to the status alone.
  r = downloadBounded(Context::Background(), client, server_->BaseUrl() + "/x",
                      9);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "404 Not Found");
}

TEST(TLSTest, ExtraRootsAndDowngrade) {
  auto certs = rpc::testing::MakeTestCerts();
  ASSERT_TRUE(certs) << certs.error().Text();
  std::string plain_base;
  // A second server without TLS gives "/down" a real http address on a loopback host. The refusal
  // at the end is then due to the step down from https and not to a public host.
  auto plain = HttpServer::Start({}, [](const HttpRequest&) {
    return HttpResponse::Text(200, "plain\n");
  });
  ASSERT_TRUE(plain);
  plain_base = (*plain)->BaseUrl();
  HttpServer::Options tls;
  tls.tls_cert_pem = certs->server_cert_pem;
  tls.tls_key_pem = certs->server_key_pem;
  auto srv = HttpServer::Start(tls, [&](const HttpRequest& req) {
    if (req.path == "/releases/latest") {
      return HttpResponse::Redirect("/releases/tag/v3.0.0");
    }
    if (req.path == "/down") return HttpResponse::Redirect(plain_base + "/x");
    return HttpResponse::Text(200, "tag page\n");
  });
  ASSERT_TRUE(srv) << srv.error().Text();
  const std::string base_text = (*srv)->BaseUrl() + "/releases";
  httpclient::URL base = *ValidateReleaseBaseURL(base_text);
  ASSERT_EQ(base.scheme, "https");

  // With no extra roots, the test certificate's issuer is unknown and the request must fail. This
  // shows that the success below comes from the added root.
  platform::SetHTTPSExtraRoots(nullptr);
  auto untrusted = LatestReleaseTag(
      Context::Background(),
      NewReleaseHTTPClient(std::chrono::seconds(5), base), base);
  EXPECT_FALSE(untrusted);
  platform::SetHTTPSExtraRoots([&] { return certs->ca_pem; });
  httpclient::Client client =
      NewReleaseHTTPClient(std::chrono::seconds(5), base);
  // The roots are cleared right after the client is made. The client still reaches the server, so
  // it took the roots at its creation, and later tests do not inherit them.
  platform::SetHTTPSExtraRoots(nullptr);
  auto tag = LatestReleaseTag(Context::Background(), client, base);
  ASSERT_TRUE(tag) << tag.error().Text();
  EXPECT_EQ(*tag, "v3.0.0");
  auto down =
      client.Do(Context::Background(), "GET", (*srv)->BaseUrl() + "/down", 10);
  ASSERT_FALSE(down);
  EXPECT_TRUE(down.error().Text().ends_with(
      ": refusing HTTPS to HTTP redirect downgrade"))
      << down.error().Text();
}

TEST(ChecksumTest, FirstNamingLineDecides) {
  const std::string archive = "archive bytes";
  const std::string sum = Sha256Hex(archive);
  std::string upper = sum;
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  // Sixty-four zeros have the form of a SHA-256 sum but do not match this archive, so such a line
  // is well formed and wrong.
  const std::string wrong(64, '0');
  struct Case {
    std::string list;
    std::string error;  // empty: good
  };
  const std::string a = "vn_linux_amd64.tar.gz";
  // A line counts only when it consists of a sum and the exact name. The line with "extra" is
  // passed over and the right one after it is used, but a wrong sum on a proper line decides at
  // once, even with a good line below it. A longer name such as the one ending in ".old" does not
  // match. After a line of 70000 bytes the good line is not reached.
  const Case cases[] = {
      {sum + "  " + a + "\n", ""},
      {sum + " *" + a + "\n", ""},
      {upper + "  " + a + "\r\n", ""},
      {"# header\n" + wrong + "  other.zip\n" + sum + "\t" + a, ""},
      {wrong + "  " + a + " extra\n" + sum + "  " + a + "\n", ""},
      {wrong + "  " + a + "\n" + sum + "  " + a + "\n",
       "checksum mismatch for " + a},
      {sum + "  vn_linux_amd64.tar.gz.old\n", "no checksum for " + a},
      {"", "no checksum for " + a},
      {std::string(70000, 'x') + "\n" + sum + "  " + a + "\n",
       "no checksum for " + a},
  };
  for (const Case& c : cases) {
    Status s = VerifyChecksum(c.list, a, archive);
    if (c.error.empty()) {
      EXPECT_TRUE(s) << c.list.substr(0, 100) << ": " << s.error().Text();
    } else {
      ASSERT_FALSE(s) << c.list.substr(0, 100);
      EXPECT_EQ(s.error().Text(), c.error);
    }
  }
}

TEST(SignatureTest, KeysAndSignatures) {
  auto key = *fakeserver::Ed25519Key::Generate();
  const std::string list = "sums\n";
  const std::string sig = *key.Sign(list);
  const std::string hex_sig = fakeserver::HexEncode(sig);
  EXPECT_TRUE(verifyReleaseChecksumsSignature(key.public_key(), list, sig));
  EXPECT_TRUE(
      verifyReleaseChecksumsSignature(key.public_key(), list, hex_sig + "\n"));
  // One added character in the list breaks the signature, since it covers the exact bytes.
  auto bad = verifyReleaseChecksumsSignature(key.public_key(), "sums!\n", sig);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "checksums.txt signature verification failed");
  bad = verifyReleaseChecksumsSignature(key.public_key(), list, "  \n");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "invalid checksums.txt.sig: empty signature");
  // "abcd" is valid as hex and as base64. Hex is tried first, which gives the 2 bytes in the
  // message; base64 would give 3.
  bad = verifyReleaseChecksumsSignature(key.public_key(), list, "abcd");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(),
            "invalid checksums.txt.sig: expected 64-byte Ed25519 signature, "
            "got 2 bytes");
  // Exactly 64 bytes are raw, even when they read as hex text.
  EXPECT_EQ(*parseReleaseSignature(std::string(64, 'a')), std::string(64, 'a'));

  // The text is also valid base64, but hex wins: 4A and 4b are "J" and "K". "aGk" is no hex, so it
  // goes on to base64, with and without padding.
  EXPECT_EQ(*decodeHexOrBase64("4A4b"), "JK");
  EXPECT_EQ(*decodeHexOrBase64("aGk="), "hi");
  EXPECT_EQ(*decodeHexOrBase64("aGk"), "hi");
  EXPECT_EQ(decodeHexOrBase64("a*b").error().Text(),
            "must be hex or base64 encoded");

  {
    // The variable is removed first, because a key set in the environment of the test run would
    // take the place of the caller's. A blank key is no error; it means that no key is configured.
    EnvVar env("VN_RELEASE_PUBLIC_KEY", nullptr);
    auto none = configuredReleasePublicKey("  ", platform::Getenv);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());
    EXPECT_EQ(
        **configuredReleasePublicKey(key.PublicKeyHex(), platform::Getenv),
        key.public_key());
  }
  {
    EnvVar env("VN_RELEASE_PUBLIC_KEY",
               (" " + key.PublicKeyHex() + " ").c_str());
    // "00" decodes to one byte and would be refused as a key. That the call succeeds shows the
    // caller's key is not looked at once the environment has one. The spaces around the value are
    // trimmed.
    EXPECT_EQ(**configuredReleasePublicKey("00", platform::Getenv),
              key.public_key());
  }
  {
    // Sixty-two hex digits are 31 bytes, one short of a key. A malformed key is a failure and is
    // not treated like a missing one.
    EnvVar env("VN_RELEASE_PUBLIC_KEY", std::string(62, 'a').c_str());
    auto k = configuredReleasePublicKey("", platform::Getenv);
    ASSERT_FALSE(k);
    EXPECT_EQ(k.error().Text(),
              "expected 32-byte Ed25519 public key, got 31 bytes");
  }
}

// A zip archive holding the files, written with libarchive.
std::string MakeZip(
    const std::vector<std::pair<std::string, std::string>>& files) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  // libarchive hands over the output in pieces; the callback appends each to out and returns the
  // number of bytes taken, as the library expects.
  archive_write_open(
      a, &out, nullptr,
      [](archive*, void* d, const void* buf, size_t n) -> la_ssize_t {
        static_cast<std::string*>(d)->append(static_cast<const char*>(buf), n);
        return static_cast<la_ssize_t>(n);
      },
      nullptr);
  for (const auto& [name, data] : files) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0755);
    archive_write_header(a, e);
    archive_write_data(a, data.data(), data.size());
    archive_entry_free(e);
  }
  // Closing writes the zip's directory through the callback, so out is complete only after this
  // call.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

// A tar.gz whose "vn" entry is a symbolic link.
std::string TarWithSymlinkVn() {
  std::string out;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_open(
      a, &out, nullptr,
      [](archive*, void* d, const void* buf, size_t n) -> la_ssize_t {
        static_cast<std::string*>(d)->append(static_cast<const char*>(buf), n);
        return static_cast<la_ssize_t>(n);
      },
      nullptr);
  archive_entry* e = archive_entry_new();
  archive_entry_set_pathname(e, "dist/vn");
  // A link entry carries a target but no data, so neither a size nor a body is written.
  archive_entry_set_filetype(e, AE_IFLNK);
  archive_entry_set_symlink(e, "/bin/sh");
  archive_entry_set_perm(e, 0777);
  archive_write_header(a, e);
  archive_entry_free(e);
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

TEST(ExtractTest, FindsTheProgram) {
  // "dist/vnx" shows that the whole file name must match, and "dist/vn" that the folder does not
  // matter. With two matches the earlier entry is taken, so the result is "program" and not "2nd".
  auto tgz = *fakeserver::MakeTarGz({{"README", "r"},
                                     {"dist/vnx", "no"},
                                     {"dist/vn", "program"},
                                     {"vn", "2nd"}});
  EXPECT_EQ(*ExtractVN("vn_linux_amd64.tar.gz", tgz), "program");
  // For a zip asset the wanted name is "vn.exe", so the plain "vn" before it is skipped.
  auto zip = MakeZip({{"vn", "not this"}, {"dist/vn.exe", "exe"}});
  EXPECT_EQ(*ExtractVN("vn_windows_amd64.zip", zip), "exe");

  // The link has the right name but is not a regular file, so the archive counts as having no
  // program and the link is not followed.
  auto r = ExtractVN("vn_linux_amd64.tar.gz", TarWithSymlinkVn());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "vn_linux_amd64.tar.gz has no vn");
  r = ExtractVN("vn_windows_amd64.zip", MakeZip({{"vn", "x"}}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "vn_windows_amd64.zip has no vn.exe");
  EXPECT_FALSE(ExtractVN("vn_linux_amd64.tar.gz", "not an archive"));
  EXPECT_FALSE(ExtractVN("vn_linux_amd64.tar.gz", zip));  // zip is not tar.gz
}

TEST(SwapTest, BackupRenameAndRollback) {
  // The real file operations, passed in as functions so that the cases below can replace single
  // renames by failures.
  auto rename = [](const std::string& a, const std::string& b) {
    return platform::Rename(a, b);
  };
  auto remove = [](const std::string& p) { return platform::Remove(p); };
  {
    TempDir d;
    std::string target = (d.path() / "vn").string();
    std::string fresh = d.Write("new", "new");
    // All three files exist at the start: the oldest backup must give way, the current program
    // becomes the backup, and the new file takes its place, with nothing left under its first
    // name.
    d.Write("vn", "old");
    d.Write("vn.old", "older");
    ASSERT_TRUE(swapBinaryWithRename(fresh, target, true, rename, remove));
    EXPECT_EQ(d.Read("vn"), "new");
    EXPECT_EQ(d.Read("vn.old"), "old");
    EXPECT_EQ(d.Names(), (std::vector<std::string>{"vn", "vn.old"}));
  }
  {
    TempDir d;
    // With no program at the target there is nothing to keep; backup mode must still succeed and
    // must not create a ".old" file.
    std::string fresh = d.Write("new", "new");
    ASSERT_TRUE(swapBinaryWithRename(fresh, (d.path() / "vn").string(), true,
                                     rename, remove));
    EXPECT_EQ(d.Names(), (std::vector<std::string>{"vn"}));
  }
  {
    TempDir d;
    std::string target = (d.path() / "vn").string();
    std::string fresh = d.Write("new", "new");
    d.Write("vn", "old");
    // Only the move of the new file is refused, recognised by its source path. The moves of the
    // old program to ".old" and back go through, so the rollback can be seen to work.
    auto failing = [&](const std::string& a, const std::string& b) -> Status {
      if (a == fresh) return Fail("rename refused");
      return platform::Rename(a, b);
    };
    Status s = swapBinaryWithRename(fresh, target, true, failing, remove);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().Text(), "rename refused");
    EXPECT_EQ(d.Read("vn"), "old");
    EXPECT_FALSE(fs::exists(d.path() / "vn.old"));

    // This continues in the same folder, where the rollback has restored "vn" and the new file is
    // still present. Now the way back is refused too, so both errors must appear in one text, and
    // the previous program survives only as "vn.old".
    auto stuck = [&](const std::string& a, const std::string& b) -> Status {
      if (a == fresh) return Fail("rename refused");
      if (b == target) return Fail("no way back");
      return platform::Rename(a, b);
    };
    s = swapBinaryWithRename(fresh, target, true, stuck, remove);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().Text(), "rename refused (rollback of " + target +
                                    ".old failed: no way back)");
    EXPECT_EQ(d.Read("vn.old"), "old");
  }
}

TEST(NewBinaryTest, VersionCheck) {
  TempDir d;
  struct Case {
    std::string script;
    std::string error_prefix;  // empty: passes
  };
  // The leading "v" may be missing from the reported version. The deeply nested text must end in
  // an error about its depth. The last script is written as two literals because "E" is a hex
  // digit and would otherwise be read as part of the \x7f escape; the file carries an ELF start
  // but cannot be run.
  const Case cases[] = {
      {FakeVn(R"({"version":"1.2.3"})"), ""},
      {FakeVn(R"({"version":"v1.2.3","commit":"x"})"), ""},
      {FakeVn(R"({"version":"v1.2.4"})"),
       "the downloaded vn is v1.2.4, not v1.2.3"},
      {FakeVn("not json"), "the downloaded vn printed an unexpected version: "},
      {FakeVn(R"({"version":3})"),
       "the downloaded vn printed an unexpected version: "},
      {FakeVn("{\"version\":" + std::string(100000, '[') + "}"),
       "the downloaded vn printed an unexpected version: json: nesting "
       "exceeds 512 levels"},
      {"#!/bin/sh\nexit 3\n", "the downloaded vn does not run: exit status 3"},
      {"\x7f"
       "ELF garbage",
       "the downloaded vn does not run: "},
  };
  int i = 0;
  for (const Case& c : cases) {
    // Each case gets its own file name, so no script is written over one that has just been run.
    std::string path =
        d.Write("p" + std::to_string(i++), c.script, fs::perms(0755));
    Status s = checkNewBinary(path, "v1.2.3");
    if (c.error_prefix.empty()) {
      EXPECT_TRUE(s) << c.script << ": " << s.error().Text();
    } else {
      ASSERT_FALSE(s) << c.script;
      EXPECT_TRUE(s.error().Text().starts_with(c.error_prefix))
          << s.error().Text();
    }
  }
  // The reported text comes back with its leading space, as BinaryVersion trims only to test for a
  // blank value. A missing file and a blank version both give "unknown" and no error.
  EXPECT_EQ(BinaryVersion(Context::Background(),
                          d.Write("q", FakeVn(R"({"version":" v0.9.0"})"),
                                  fs::perms(0755))),
            " v0.9.0");
  EXPECT_EQ(BinaryVersion(Context::Background(), (d.path() / "none").string()),
            "unknown");
  EXPECT_EQ(BinaryVersion(
                Context::Background(),
                d.Write("r", FakeVn(R"({"version":"  "})"), fs::perms(0755))),
            "unknown");
}

TEST(TargetTest, ResolvesLinks) {
  TempDir d;
  std::string real = d.Write("vn-real", "x");
  fs::create_symlink(real, d.path() / "vn");
  // The expected path is resolved as well, because the temporary folder itself may lie behind a
  // link. The spaces around the argument check that it is trimmed.
  EXPECT_EQ(*ResolveBinaryTarget("  " + (d.path() / "vn").string() + " "),
            *platform::Realpath(real));
  auto missing = ResolveBinaryTarget((d.path() / "gone").string());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Text().starts_with(
      "find " + (d.path() / "gone").string() + ": "));
  // An empty path stands for the running program, here the test itself, whose file exists.
  EXPECT_TRUE(ResolveBinaryTarget(""));
}

// Installation against the fake releases area.
class InstallTest : public ServerTest {
 protected:
  void SetUp() override {
    // Paths below "/releases" go to the store with that prefix of nine characters cut off. base_
    // is read when a request arrives, by which time Serve has set it.
    Serve([this](const HttpRequest& req) {
      std::string_view p = req.path;
      if (!p.starts_with("/releases")) return HttpResponse::Text(404, "no\n");
      return store_.Serve(req, p.substr(9), base_);
    });
    // The installed program is plain text that no test runs; it only has to be recognisable after
    // a refusal or as the backup.
    target_ = dir_.Write("vn", "installed program", fs::perms(0755));
  }

  // A release of a program that reports version: its archive, the sums and,
  // with a key, the signature.
  void AddRelease(const std::string& tag, const std::string& version,
                  const fakeserver::Ed25519Key* key = nullptr,
                  bool corrupt = false) {
    // The raw strings join to {"version":"v1.2.3"} for version v1.2.3. Passing a version other
    // than the tag makes a release that downloads well but reports the wrong number.
    std::string program = FakeVn(R"({"version":")" + version + R"("})");
    std::string archive = *fakeserver::MakeTarGz({{"vn", program}});
    std::map<std::string, std::string> files = {{kAsset, archive}};
    // The sums are taken before the archive is altered, so a corrupt release has a proper list
    // that no longer fits its archive. The signature covers this same text.
    std::string sums = fakeserver::Checksums(files);
    if (corrupt) files[kAsset] = archive + "tampered";
    files["checksums.txt"] = sums;
    if (key) files["checksums.txt.sig"] = *key->Sign(sums);
    store_.Add(tag, files);
    programs_[tag] = program;
  }

  Status Install(const std::string& tag, std::string_view caller_key = "") {
    httpclient::URL base = *ValidateReleaseBaseURL(base_);
    return InstallRelease(Context::Background(),
                          NewReleaseHTTPClient(std::chrono::seconds(10), base),
                          base_, tag, target_, caller_key, platform::Getenv);
  }

  // Gives "" for success and the code of a coded error. A failure without a code is marked
  // "(plain)", so it cannot be mistaken for an expected code and its text shows up in the test
  // output.
  static std::string Code(const Status& s) {
    if (s) return "";
    const clibase::Error* e = s.error().As<clibase::Error>();
    return e ? e->code : "(plain) " + s.error().Text();
  }

  // The exact listing matters as much as the content: a refused installation must leave neither a
  // temporary file nor a "vn.old" behind.
  void ExpectUntouched() {
    EXPECT_EQ(dir_.Read("vn"), "installed program");
    EXPECT_EQ(dir_.Names(), (std::vector<std::string>{"vn"}));
  }

  static constexpr const char* kAsset = "vn_linux_amd64.tar.gz";
  fakeserver::ReleaseStore store_;
  std::map<std::string, std::string> programs_;
  TempDir dir_;
  std::string target_;
};

TEST_F(InstallTest, InstallsAndKeepsPrevious) {
  EnvVar env("VN_RELEASE_PUBLIC_KEY", nullptr);
  AddRelease("v1.2.3", "v1.2.3");
  // The second Install is part of the failure message and runs only if the first one failed.
  ASSERT_TRUE(Install("v1.2.3")) << Install("v1.2.3").error().Text();
  EXPECT_EQ(dir_.Read("vn"), programs_["v1.2.3"]);
  EXPECT_EQ(dir_.Read("vn.old"), "installed program");
  EXPECT_EQ(dir_.Names(), (std::vector<std::string>{"vn", "vn.old"}));
  // The new file must be executable like the one it replaces, whatever mode the temporary file
  // began with.
  EXPECT_EQ(fs::status(target_).permissions() & fs::perms::all,
            fs::perms(0755));
  // Without a configured key the signature is not even asked for, so unsigned releases can be
  // installed.
  for (const auto& r : Requests()) {
    EXPECT_EQ(r.find("checksums.txt.sig"), std::string::npos) << r;
  }
}

TEST_F(InstallTest, RefusalsLeaveTheProgramUntouched) {
  EnvVar env("VN_RELEASE_PUBLIC_KEY", nullptr);
  // Each release breaks at a later or different step: v1.0.0 at the checksum, v1.1.0 when the
  // program is run, v1.3.0 because the archive is absent, and v1.4.0 when unpacking, since its sum
  // is right but its archive is not gzip.
  AddRelease("v1.0.0", "v1.0.0", nullptr, /*corrupt=*/true);
  AddRelease("v1.1.0", "v9.9.9");
  store_.Add("v1.3.0", {{"checksums.txt", "x"}});
  store_.Add("v1.4.0", {{kAsset, "not gzip"},
                        {"checksums.txt",
                         fakeserver::Checksums({{kAsset, "not gzip"}})}});

  Status s = Install("v1.0.0");
  EXPECT_EQ(Code(s), "checksum_mismatch");
  EXPECT_EQ(
      s.error().Text(),
      "checksum mismatch for vn_linux_amd64.tar.gz\nhint: The download was "
      "damaged or tampered with; nothing was installed.");
  ExpectUntouched();

  s = Install("v1.1.0");
  EXPECT_EQ(Code(s), "bad_release");
  EXPECT_EQ(s.error().As<clibase::Error>()->message,
            "the downloaded vn is v9.9.9, not v1.1.0");
  ExpectUntouched();

  s = Install("v1.3.0");
  EXPECT_EQ(Code(s), "download_failed");
  EXPECT_EQ(s.error().As<clibase::Error>()->message,
            "download v1.3.0 vn_linux_amd64.tar.gz: 404 Not Found");
  // v1.9.0 was never added, so its download fails. "1.4.0" lacks the "v" and is refused for its
  // form.
  EXPECT_EQ(Code(Install("v1.9.0")), "download_failed");
  EXPECT_EQ(Code(Install("v1.4.0")), "bad_release");
  EXPECT_EQ(Code(Install("1.4.0")), "invalid_version");
  ExpectUntouched();
}

TEST_F(InstallTest, SignedChecksums) {
  auto key = *fakeserver::Ed25519Key::Generate();
  auto other = *fakeserver::Ed25519Key::Generate();
  // One release signed with the expected key, one with a foreign key and one without a signature.
  AddRelease("v2.0.0", "v2.0.0", &key);
  AddRelease("v2.1.0", "v2.1.0", &other);
  AddRelease("v2.2.0", "v2.2.0");
  {
    EnvVar env("VN_RELEASE_PUBLIC_KEY", nullptr);
    Status s = Install("v2.1.0", key.PublicKeyHex());
    EXPECT_EQ(Code(s), "signature_mismatch");
    EXPECT_EQ(s.error().As<clibase::Error>()->message,
              "checksums.txt signature verification failed");
    // Once a key is configured a signature is required: a missing file is refused with the same
    // code as a wrong one, and the message tells the two apart.
    s = Install("v2.2.0", key.PublicKeyHex());
    EXPECT_EQ(Code(s), "signature_mismatch");
    EXPECT_EQ(s.error().As<clibase::Error>()->message,
              "download v2.2.0 checksums signature: 404 Not Found");
    ExpectUntouched();
  }
  {
    EnvVar env("VN_RELEASE_PUBLIC_KEY", std::string(62, 'a').c_str());
    {
      // The list is emptied under the lock, and the inner block releases it before Install, since
      // the server's handler and Requests take the same mutex.
      std::lock_guard lock(mu_);
      requests_.clear();
    }
    EXPECT_EQ(Code(Install("v2.0.0")), "invalid_release_key");
    // A malformed key stops the installation before the first request, so nothing is downloaded
    // that could not be verified.
    EXPECT_TRUE(Requests().empty());
  }
  {
    EnvVar env("VN_RELEASE_PUBLIC_KEY", key.PublicKeyHex().c_str());
    ASSERT_TRUE(Install("v2.0.0"));
    EXPECT_EQ(dir_.Read("vn"), programs_["v2.0.0"]);
  }
}

TEST_F(InstallTest, UnwritableFolder) {
  // Permission bits do not hold root back, so the refusal could not be provoked.
  if (geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
  EnvVar env("VN_RELEASE_PUBLIC_KEY", nullptr);
  AddRelease("v1.2.3", "v1.2.3");
  fs::permissions(dir_.path(), fs::perms(0555));
  Status s = Install("v1.2.3");
  // Write permission is given back before the checks, as TempDir could not delete the file in a
  // read-only folder.
  fs::permissions(dir_.path(), fs::perms(0755));
  EXPECT_EQ(Code(s), "permission_denied");
  EXPECT_EQ(s.error().As<clibase::Error>()->message,
            "cannot write to " + dir_.path().string());
  ExpectUntouched();
}

}  // namespace
}  // namespace vn::selfupdate
