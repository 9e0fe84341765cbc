/*
 * Runs against the real libraries: the three tables load and work, load errors name what is
 * missing, and the root helpers combine and cache PEM text as callers expect.
 */
#include "platform/dynlib.h"

#include <gtest/gtest.h>

namespace vn::platform {
namespace {

TEST(DynlibTest, LoadsEveryTableOnceWithAllItsFunctions) {
  auto curl = Curl();
  ASSERT_TRUE(curl) << curl.error().Text();
  EXPECT_NE((*curl)->version_info(CURLVERSION_NOW), nullptr);
  auto again = Curl();
  ASSERT_TRUE(again);
  // Equal pointers show that the second call returned the stored table instead of filling another.
  EXPECT_EQ(*curl, *again);

  auto archive = Archive();
  ASSERT_TRUE(archive) << archive.error().Text();
  struct archive* a = (*archive)->read_new();
  ASSERT_NE(a, nullptr);
  (*archive)->read_free(a);

  auto jq = Jq();
  ASSERT_TRUE(jq) << jq.error().Text();
  // The 3 is the byte length of "[1]". The value is owned here until jv_free releases it.
  jv v = (*jq)->jv_parse_sized("[1]", 3);
  EXPECT_EQ((*jq)->jv_get_kind(v), JV_KIND_ARRAY);
  (*jq)->jv_free(v);
}

TEST(DynlibTest, MissingLibraryAndSymbolAreNamed) {
  auto none = SharedLibrary::Open("libvn-no-such-library.so.0");
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().Text().starts_with(
      "cannot load libvn-no-such-library.so.0: "))
      << none.error().Text();

  auto libc = SharedLibrary::Open("libc.so.6");
  ASSERT_TRUE(libc) << libc.error().Text();
  EXPECT_TRUE(libc->Symbol("getpid"));
  auto missing = libc->Symbol("vn_no_such_function");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(),
            "cannot load libc.so.6: it has no vn_no_such_function");
}

TEST(DynlibTest, CurlRootsCarryTheDefaultBundleAndTheExtraRoots) {
  auto curl = Curl();
  ASSERT_TRUE(curl);
  const std::string extra = "-----BEGIN CERTIFICATE-----\nextra\n";
  std::string roots = CurlRootsWith(**curl, extra);
  EXPECT_TRUE(roots.ends_with(extra));
  const curl_version_info_data* info = (*curl)->version_info(CURLVERSION_NOW);
  // A libcurl built without a default bundle file reports null, and then there is no size to
  // check. Otherwise the margin of 1000 bytes shows that the bundle's text was really put in
  // front.
  if (info->cainfo != nullptr) {
    EXPECT_GT(roots.size(), extra.size() + 1000) << info->cainfo;
  }
}

TEST(DynlibTest, HTTPSExtraRootsAskTheSourceOnceUntilReplaced) {
  int asked = 0;
  // The lambda refers to the local counter, so the source has to be replaced before the test
  // returns, as the later calls do.
  SetHTTPSExtraRoots([&] {
    asked++;
    return std::string("pem-a");
  });
  EXPECT_EQ(asked, 0);  // nothing is read before the first request
  EXPECT_EQ(HTTPSExtraRoots(), "pem-a");
  EXPECT_EQ(HTTPSExtraRoots(), "pem-a");
  EXPECT_EQ(asked, 1);
  SetHTTPSExtraRoots([] { return std::string("pem-b"); });
  EXPECT_EQ(HTTPSExtraRoots(), "pem-b");
  SetHTTPSExtraRoots(nullptr);
  EXPECT_EQ(HTTPSExtraRoots(), "");
}

}  // namespace
}  // namespace vn::platform
