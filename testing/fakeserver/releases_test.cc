// The releases area over real HTTP, checked with curl, tar, sha256sum and
// openssl.
#include "testing/fakeserver/releases.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "testing/fakeserver/http_server.h"

namespace vn::fakeserver {
namespace {

namespace fs = std::filesystem;

struct Fetched {
  long status = 0;
  std::string body;
  std::string final_url;
};

// A failed transfer is recorded as a test failure but does not stop the test. With follow set,
// status and final_url describe the last response, otherwise the redirect itself.
Fetched Fetch(const std::string& url, bool head, bool follow) {
  Fetched f;
  CURL* c = curl_easy_init();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_NOBODY, head ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
  // The unary plus turns the lambda into a plain function pointer, which the variadic
  // curl_easy_setopt needs. Returning less than s * n would abort the transfer.
  curl_easy_setopt(
      c, CURLOPT_WRITEFUNCTION, +[](char* p, size_t s, size_t n, void* o) {
        static_cast<std::string*>(o)->append(p, s * n);
        return s * n;
      });
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &f.body);
  EXPECT_EQ(curl_easy_perform(c), CURLE_OK) << url;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &f.status);
  char* eff = nullptr;
  curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &eff);
  // The string belongs to the curl handle, so it is copied before the cleanup.
  if (eff != nullptr) f.final_url = eff;
  curl_easy_cleanup(c);
  return f;
}

class ReleasesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep tests that run at the same time in separate directories.
    dir_ = fs::temp_directory_path() /
           ("releases-test-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    // The handler uses server_, which is set only after Start returns; the tests send requests
    // only once SetUp has filled base_.
    auto srv = HttpServer::Start({}, [this](const HttpRequest& req) {
      constexpr std::string_view kBase = "/releases";
      if (!req.path.starts_with(kBase)) return HttpResponse::Text(404, "no\n");
      return store_.Serve(req, std::string_view(req.path).substr(kBase.size()),
                          server_->BaseUrl() + std::string(kBase));
    });
    ASSERT_TRUE(srv) << srv.error().Text();
    server_ = std::move(*srv);
    base_ = server_->BaseUrl() + "/releases";
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Write(const std::string& name, const std::string& data) {
    fs::path p = dir_ / name;
    // The temporary stream closes at the end of the statement, so the data is on file before a
    // command reads it.
    std::ofstream(p, std::ios::binary) << data;
    return p.string();
  }
  int Sh(const std::string& cmd) {
    return std::system(("cd " + dir_.string() + " && " + cmd).c_str());
  }

  fs::path dir_;
  ReleaseStore store_;
  // Declared after store_, so it is destroyed before the store its handler reads.
  std::unique_ptr<HttpServer> server_;
  std::string base_;
};

TEST_F(ReleasesTest, LatestRedirectsToTagPageAndFilesDownload) {
  auto tar = MakeTarGz({{"vn", "#!/bin/sh\necho '{\"version\":\"1.2.3\"}'\n"}});
  ASSERT_TRUE(tar) << tar.error().Text();
  std::map<std::string, std::string> assets{{"vn_linux_amd64.tar.gz", *tar}};
  std::string sums = Checksums(assets);
  auto key = Ed25519Key::Generate();
  ASSERT_TRUE(key);
  auto sig = key->Sign(sums);
  ASSERT_TRUE(sig);
  // The sums are taken over the archive alone; the list and its signature join a copy afterwards,
  // so the list never has to name itself.
  auto files = assets;
  files["checksums.txt"] = sums;
  files["checksums.txt.sig"] = *sig;
  store_.Add("v1.2.3", files);

  EXPECT_EQ(Fetch(base_ + "/latest", true, true).status, 404)
      << "no latest yet";
  store_.SetLatest("v1.2.3");
  Fetched latest = Fetch(base_ + "/latest", true, true);
  EXPECT_EQ(latest.status, 200);
  EXPECT_EQ(latest.final_url, base_ + "/tag/v1.2.3");
  EXPECT_EQ(Fetch(base_ + "/latest", true, false).status, 302);

  Fetched archive =
      Fetch(base_ + "/download/v1.2.3/vn_linux_amd64.tar.gz", false, false);
  ASSERT_EQ(archive.status, 200);
  Fetched got_sums =
      Fetch(base_ + "/download/v1.2.3/checksums.txt", false, false);
  Fetched got_sig =
      Fetch(base_ + "/download/v1.2.3/checksums.txt.sig", false, false);
  // The local names must match those in checksums.txt, since sha256sum opens the files by the
  // listed names.
  Write("vn_linux_amd64.tar.gz", archive.body);
  Write("checksums.txt", got_sums.body);
  Write("checksums.txt.sig", got_sig.body);
  EXPECT_EQ(Sh("sha256sum -c --quiet checksums.txt"), 0);
  EXPECT_EQ(Sh("tar -xzf vn_linux_amd64.tar.gz && test -x vn && ./vn | grep -q "
               "1.2.3"),
            0);

  // The raw public key wrapped in its SubjectPublicKeyInfo form for openssl.
  std::string spki("\x30\x2a\x30\x05\x06\x03\x2b\x65\x70\x03\x21\x00", 12);
  // The 12-byte prefix and the 32-byte key make 44 bytes. The prefix is built with an explicit
  // length because it ends in a zero byte, which would otherwise be cut off.
  Write("pub.der", spki + key->public_key());
  EXPECT_EQ(
      Sh("openssl pkeyutl -verify -pubin -inkey pub.der -keyform DER -rawin "
         "-in checksums.txt -sigfile checksums.txt.sig >/dev/null"),
      0);

  // In turn: an unknown file of a known release, a file of an unknown release, an unknown tag
  // page, and a download path without a file name.
  for (const char* missing :
       {"/download/v1.2.3/vn_linux_arm64.tar.gz",
        "/download/v9.9.9/checksums.txt", "/tag/v9.9.9", "/download/v1.2.3"}) {
    EXPECT_EQ(Fetch(base_ + missing, false, false).status, 404) << missing;
  }
}

}  // namespace
}  // namespace vn::fakeserver
