// The package's own rules, tested without a server: key lifetimes, the browser
// address check, the invitation notice, agent user names and slice texts. The
// commands themselves are tested end to end against the test server.
#include "cli/internal/cmd/auth/auth.h"

#include <gtest/gtest.h>

#include "cli/clibase/error.h"
#include "cli/clibase/weburl.h"
#include "cli/internal/cmd/auth/internal.h"

namespace vn::cmd::auth {
namespace {

std::string CodeOf(const Error& e) {
  auto u = clibase::AsError(e);
  return u ? u->code : "";
}

TEST(ParseAPIKeyDurationTest, DaysUnitsAndLimits) {
  struct Case {
    std::string in;
    int64_t seconds;  // -1: fails
    std::string message;
  };
  const Case cases[] = {
      {"", 0, ""},
      {"  ", 0, ""},
      {"7d", 604800, ""},
      {"7D", 604800, ""},
      {"7 d", 604800, ""},
      {"1.9s", 1, ""},
      {"90m", 5400, ""},
      {"106751d", 9223286400, ""},
      {"106752d", -1,
       "--expires duration \"106752d\" exceeds maximum allowed days (106751)"},
      {"0d", -1, "invalid --expires duration \"0d\""},
      {"1.5d", -1, "invalid --expires duration \"1.5d\""},
      {"1w", -1,
       "invalid --expires duration \"1w\": time: unknown unit \"w\" in "
       "duration \"1w\""},
      {"500ms", -1, "key expiry duration must be at least 1s"},
      {"0", -1, "key expiry duration must be at least 1s"},
      {"-1h", -1, "key expiry duration must be at least 1s"},
  };
  for (const Case& c : cases) {
    auto got = ParseAPIKeyDuration(c.in);
    if (c.seconds >= 0) {
      ASSERT_TRUE(got) << c.in << ": " << got.error().Text();
      EXPECT_EQ(*got, c.seconds) << c.in;
    } else {
      ASSERT_FALSE(got) << c.in;
      EXPECT_EQ(CodeOf(got.error()), "invalid_duration") << c.in;
      EXPECT_EQ(clibase::AsError(got.error())->message, c.message) << c.in;
    }
  }
}

TEST(ValidateBrowserURLTest, NormalisesOrRefuses) {
  struct Case {
    std::string in, out, error;
  };
  const Case cases[] = {
      {"HTTPS://app.example.com/x?y=1#k", "https://app.example.com/x?y=1#k",
       ""},
      {"  http://127.0.0.1:8082/cli-login  ", "http://127.0.0.1:8082/cli-login",
       ""},
      {"", "", "browser URL is empty"},
      {"  -http://x", "", "browser URL must not start with '-'"},
      {"http://a\n.example", "", "browser URL contains control characters"},
      {"ftp://example.com", "", "browser URL must use http or https"},
      {"file:///etc/passwd", "", "browser URL must use http or https"},
      {"http:///etc/passwd", "", "browser URL must include a valid host"},
      {"http://-evil", "", "browser URL must include a valid host"},
      {"example.com/x", "", "browser URL must use http or https"},
      {"http://h:8x/", "",
       "invalid browser URL: parse \"http://h:8x/\": invalid port \":8x\" "
       "after host"},
  };
  for (const Case& c : cases) {
    auto got = ValidateBrowserURL(c.in);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.in << ": " << got.error().Text();
      EXPECT_EQ(*got, c.out);
    } else {
      ASSERT_FALSE(got) << c.in;
      EXPECT_EQ(got.error().Text(), c.error);
    }
  }
  // The opener refuses a bad address before it looks for a browser.
  EXPECT_FALSE(clibase::OpenBrowserURL("javascript:alert(1)"));
}

TEST(PendingInvitationsNoticeTest, ItemsAndAdvice) {
  struct Case {
    std::vector<InvitationOutput> invitations;
    std::vector<std::string> accounts;
    std::string want;
  };
  const Case cases[] = {
      {{}, {"bob"}, ""},
      {{{"acme", "writer", "bob"}},
       {"bob"},
       "acme (writer) \u2014 run `vn account accept acme`"},
      {{{"acme", "writer", "BOB"}},
       {"bob"},
       "acme (writer) \u2014 run `vn account accept acme`"},
      {{{"acme", "writer", "carol"}, {"beta", "", ""}},
       {"bob"},
       "acme (writer for carol), beta \u2014 run `vn account invitations`"},
      {{{"acme", "", "carol"}},
       {},
       "acme (for carol) \u2014 run `vn account invitations`"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatPendingInvitationsNotice(c.invitations, c.accounts),
              c.want);
  }
}

TEST(GenerateAgentUsernameTest, HostPartAndRandomDigits) {
  struct Case {
    std::string host, prefix;  // the name is prefix and six hex digits
  };
  const Case cases[] = {
      {"My_Laptop.local", "agent-my-laptop-local-"},
      {"a-very-long-host-name-indeed", "agent-a-very-long-host-"},
      {"abcdefghijklmno-pq", "agent-abcdefghijklmno-"},
      {"***", "agent-"},
      {"", "agent-"},
  };
  for (const Case& c : cases) {
    auto got = GenerateAgentUsername(c.host);
    ASSERT_TRUE(got) << got.error().Text();
    ASSERT_TRUE(got->starts_with(c.prefix)) << c.host << " -> " << *got;
    std::string digits = got->substr(c.prefix.size());
    EXPECT_EQ(digits.size(), 6u) << *got;
    EXPECT_EQ(digits.find_first_not_of("0123456789abcdef"), std::string::npos)
        << *got;
  }
}

TEST(ParseSimpleSliceRefTest, SlashOrColon) {
  auto ok = ParseSimpleSliceRef(" acme : app ");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->account, "acme");
  EXPECT_EQ(ok->slice, "app");
  for (std::string bad : {"acme/app/x", "acme/", "/app", "acme:a/b", "acme"}) {
    EXPECT_FALSE(ParseSimpleSliceRef(bad)) << bad;
  }
}

TEST(KeyTextTest, DaysAndQueryEscaping) {
  EXPECT_EQ(APIKeyDay("2026-03-01T23:30:00-02:00"), "2026-03-02");
  EXPECT_EQ(APIKeyDay("not a time"), "not a time");
  EXPECT_EQ(clibase::QueryEscape("/slices/acme/app"), "%2Fslices%2Facme%2Fapp");
  EXPECT_EQ(clibase::QueryEscape("a b+c~"), "a+b%2Bc~");
}

}  // namespace
}  // namespace vn::cmd::auth
