#include "contracts/secretmask/secretmask.h"

#include <gtest/gtest.h>

namespace vn::secretmask {
namespace {

using Values = std::vector<std::string>;

TEST(MaskerTest, CandidatesAndReplacement) {
  EXPECT_FALSE(New(Values{}));
  EXPECT_FALSE(New(Values{"abc", " x ", "  ab  "}));
  EXPECT_EQ(Mask(std::nullopt, "keep abc"), "keep abc");

  struct Case {
    Values secrets;
    std::string in, want;
  } cases[] = {
      // The whole value and each of its lines.
      {{"line-one\r\nline-two"},
       "a line-one\r\nline-two b line-two c line-one",
       "a *** b *** c ***"},
      // A value ending in a line feed is kept whole; its empty last line is
      // ignored.
      {{"tail-secret\n"}, "x tail-secret\ny tail-secret", "x ***y ***"},
      // The longer of two overlapping secrets is masked first.
      {{"abcd", "abcdefgh"}, "abcdefgh abcd abcdef", "*** *** ***ef"},
      {{"pass\r\r"}, "pass\r\r and pass", "***\r\r and ***"},
      {{"hunter22"}, "", ""},
  };
  for (const auto& c : cases) {
    auto m = New(c.secrets);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->Mask(c.in), c.want) << c.in;
  }
}

TEST(RedactTest, CommonShapes) {
  const std::string jwt =
      "eyJhbGciOiJFZERTQSJ9.eyJzdWIiOiJ1c2VyLTEifQ.c2lnbmF0dXJlLWJ5dGVz";
  struct Case {
    std::string in, want;
  } cases[] = {
      {"-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\nBBBB\n-----END OPENSSH "
       "PRIVATE KEY-----\n",
       "[REDACTED]\n"},
      {"key vnk_abcdefghijklmnop1234 end", "key [REDACTED] end"},
      {"key vnk_short end", "key vnk_short end"},
      {"anthropic sk-ant-api03-abcdefghijklmnop", "anthropic [REDACTED]"},
      {"openai sk-proj-abcdefghijklmnopqrstuvwx", "openai [REDACTED]"},
      {"gh ghp_abcdefghijklmnopqrstuvwxyz0123", "gh [REDACTED]"},
      {"pat github_pat_11ABCDEFG0123456789_abcdefghijklmn", "pat [REDACTED]"},
      {"aws AKIAIOSFODNN7EXAMPLE", "aws [REDACTED]"},
      {"aws AKIAIOSFODNN7EXAMPLEX", "aws AKIAIOSFODNN7EXAMPLEX"},
      {"slack xoxb-1234567890-abcdef", "slack [REDACTED]"},
      {"jwt " + jwt + " end", "jwt [REDACTED] end"},
      {"Authorization: Bearer abcdefghijkl.mno",
       "Authorization: Bearer [REDACTED]"},
      {"authorization=bearer  abc.def-ghi_jkl",
       "authorization=bearer  [REDACTED]"},
      {"Bearer abcdefghijk", "Bearer abcdefghijk"},
      {"postgres://app:s3cr3t@db:5432/x",
       "postgres://app:[REDACTED]@db:5432/x"},
      {"https://app@host/path", "https://app@host/path"},
      {"API_TOKEN=abcdefgh12", "API_TOKEN=[REDACTED]"},
      {"export db_password: \"longvalue1\";",
       "export db_password: \"[REDACTED]\";"},
      {"API_TOKEN=$API_TOKEN", "API_TOKEN=$API_TOKEN"},
      {"PASSWORD=<your-password>", "PASSWORD=<your-password>"},
      {"SECRET=abcdefg", "SECRET=abcdefg"},
      {"nothing to see", "nothing to see"},
  };
  for (const auto& c : cases) {
    auto [out, changed] = RedactCommonSecrets(c.in);
    EXPECT_EQ(out, c.want) << c.in;
    EXPECT_EQ(changed, c.want != c.in) << c.in;
    // Scrubbing twice changes nothing more.
    auto [again, changed_again] = RedactCommonSecrets(out);
    EXPECT_EQ(again, out);
    EXPECT_FALSE(changed_again) << out;
  }
  EXPECT_EQ(RedactCommonSecrets(""), std::make_pair(std::string(), false));
}

}  // namespace
}  // namespace vn::secretmask
