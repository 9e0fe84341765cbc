/*
 * Pins the exact results and error texts of small helpers that commands share: argument checks,
 * durations, slugs, slice references, colouring, column alignment, web addresses and API key
 * output. Several tests are tables of inputs and wanted strings run through one loop. Outcome
 * folds a failure's code, message and hint into one string, so a table row can hold either a
 * success or a full error. The web address test passes its own environment reader and sets the
 * process variable as a decoy.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "cli/clibase/args.h"
#include "cli/clibase/error.h"
#include "cli/clibase/text.h"
#include "cli/clibase/weburl.h"

namespace vn::clibase {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// "code: message | hint" of a failure, or "ok".
template <typename T>
std::string Outcome(const vn::Result<T>& r) {
  if (r) return "ok";
  auto ue = AsError(r.error());
  // The mark shows an error that carries no code, so it cannot pass for an expected user error.
  if (!ue) return "!" + r.error().Text();
  return ue->code + ": " + ue->message +
         (ue->hint.empty() ? "" : " | " + ue->hint);
}

std::string Outcome(const vn::Status& s) {
  // A Status has no value, so success borrows the number 0 to reuse the template above.
  return Outcome(s ? vn::Result<int>(0)
                   : vn::Result<int>(std::unexpected(s.error())));
}

TEST(ArgsTest, CountChecks) {
  const std::string usage = "vn account choose-username <username>";
  struct Case {
    ArgsCheck check;
    Args args;
    std::string want;
  } cases[] = {
      {ExactArgs(1, usage), {"a"}, "ok"},
      {ExactArgs(1, usage),
       {"a", "b"},
       "invalid_args: expected 1 argument(s), got 2 | Usage: " + usage},
      {NoArgs(usage),
       {"a", "b"},
       "unexpected_args: unexpected arguments: a b | Usage: " + usage},
      {NoArgs(usage), {}, "ok"},
      {MinArgs(2, "u"),
       {"a"},
       "invalid_args: expected at least 2 argument(s), got 1 | Usage: u"},
      {MaxArgs(1, "u"),
       {"a", "b"},
       "invalid_args: expected at most 1 argument(s), got 2 | Usage: u"},
      {RangeArgs(1, 2, "u"),
       {},
       "invalid_args: expected 1 to 2 argument(s), got 0 | Usage: u"},
      {RangeArgs(1, 2, "u"), {"a", "b"}, "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(Outcome(c.check(c.args)), c.want);

  bool helped = false;
  // The help callback runs and the call still fails, so a bare vn account shows help but exits
  // with 1.
  vn::Status s = RequireSubcommand("account", [&] { helped = true; });
  EXPECT_TRUE(helped);
  EXPECT_EQ(Outcome(s),
            "missing_subcommand: missing account subcommand | Run vn account "
            "--help to list "
            "available subcommands.");
  EXPECT_EQ(ExitCodeForError(s), 1);
}

TEST(ArgsTest, DurationsIntegersAndSynonyms) {
  EXPECT_EQ(*ParsePositiveDurationFlag("wait", " 10s "),
            std::chrono::seconds(10));
  // Zero, a negative value, a word and an empty string fail alike, and the message quotes the
  // input as given.
  for (std::string bad : {"0s", "-5m", "soon", ""}) {
    EXPECT_EQ(Outcome(ParsePositiveDurationFlag("wait", bad)),
              "invalid_duration: invalid --wait duration " + bad +
                  " | Use a positive duration such as 10s, 2m, or 500ms.");
  }
  EXPECT_EQ(*ParsePositiveIntArg("limit", "+3"), 3);
  EXPECT_EQ(*ParsePositiveIntArg("limit", " 42 "), 42);
  // The last value has twenty digits and does not fit in 64 bits, so overflow is reported as
  // invalid input instead of wrapping. One leading + is allowed, a second sign is not.
  for (std::string bad :
       {"0", "-1", "3.0", "", "+-3", "99999999999999999999"}) {
    EXPECT_EQ(
        Outcome(ParsePositiveIntArg("limit", bad)),
        "invalid_args: invalid limit " + bad + " | Use a positive integer.");
  }
  struct Case {
    // The third member tells whether the flag was given. Two equal values are no conflict, and
    // with neither flag given the result is an empty string, not an error.
    FlagValue message, title;
    std::string want;
  } cases[] = {
      {{"message", "x", true}, {"title", "x", true}, "x"},
      {{"message", "", false}, {"title", "y", true}, "y"},
      {{"message", "x", true}, {"title", "", false}, "x"},
      {{"message", "", false}, {"title", "", false}, ""},
      {{"message", "x", true},
       {"title", "y", true},
       "!invalid_args: pass --message or --title, not both with different "
       "values"},
  };
  for (const auto& c : cases) {
    auto r = ReconcileTitleMessageFlags(c.message, c.title);
    // The prefix keeps an error apart from a title that happens to hold the same text.
    EXPECT_EQ(r ? *r : "!" + Outcome(r), c.want);
  }
}

TEST(TextTest, SlugsAndSliceRefs) {
  // Normalising trims, lowers the case and turns _ into -, so _team is judged as -team, hence the
  // message about '-'. Sixty-four exclamation marks give the length error, so length is checked
  // ahead of characters.
  struct Case {
    std::string in, want;
  } slugs[] = {
      {"  My_Team ", "my-team"},
      {"",
       "invalid_slug: account is required | Use lower-case letters, numbers, "
       "'-' or '_'."},
      {"_team",
       "invalid_slug: account must not start or end with '-' | Use lower-case "
       "letters, numbers, "
       "'-' or '_'."},
      {std::string(64, 'a'),
       "invalid_slug: account must be 63 characters or fewer | Use a shorter "
       "account."},
      {std::string(64, '!'),
       "invalid_slug: account must be 63 characters or fewer | Use a shorter "
       "account."},
      {"caf\u00e9",
       "invalid_slug: account may contain only letters, numbers, '-' or '_' | "
       "Use lower-case "
       "letters, numbers, '-' or '_'."},
  };
  for (const auto& c : slugs) {
    auto r = NormalizeSlug(c.in, "account");
    EXPECT_EQ(r ? *r : Outcome(r), c.want) << c.in;
  }
  const std::string bad_ref =
      "invalid_slice_ref: slice must be account:slice | Pass a slice reference "
      "such as "
      "acme:payment.";
  // The colon is taken as the separator first: acme:team/payments leaves team/payments as the
  // slice, whose slash the slug check refuses. An empty half, as in acme:, is a bad reference and
  // not a missing slug.
  struct RefCase {
    std::string in, want;
  } refs[] = {
      {"acme:payments", "acme:payments"},
      {"Acme/Pay_Ments", "acme:pay-ments"},
      {"acme:team/payments",
       "invalid_slug: slice may contain only letters, numbers, '-' or '_' | "
       "Use lower-case "
       "letters, numbers, '-' or '_'."},
      {"payments", bad_ref},
      {"acme:", bad_ref},
  };
  for (const auto& c : refs) {
    auto r = ParseSliceRef(c.in);
    EXPECT_EQ(r ? SliceRefLabel(&*r) : Outcome(r), c.want) << c.in;
  }
  EXPECT_EQ(SliceRefLabel(nullptr), "");
}

TEST(TextTest, SmallRules) {
  EXPECT_EQ(ShortID("sha256:0123456789abcdef"), "0123456789ab");
  EXPECT_EQ(ShortID("abc"), "abc");
  // Eleven letters and the two bytes of the accented one make thirteen; a cut at twelve would
  // split the last character, so it is dropped whole.
  EXPECT_EQ(ShortID("sha256:abcdefghijk\u00e9"),
            "abcdefghijk");  // never half a character
  // Blank strings are skipped, but the chosen one comes back with its spaces.
  EXPECT_EQ(FirstNonEmpty({" ", "", " b ", "c"}), " b ");
  EXPECT_EQ(FirstNonEmpty({" ", "\t"}), "");
  EXPECT_TRUE(ContainsFold({"Main", "dev"}, "MAIN"));
  EXPECT_TRUE(ContainsFold({"\u00c9T\u00c9"}, "\u00e9t\u00e9"));
  EXPECT_TRUE(
      ContainsFold({"\u03a3"}, "\u03c2"));  // capital sigma and final sigma
  EXPECT_FALSE(ContainsFold({"main"}, "mains"));
  EXPECT_TRUE(NonNilStrings(std::nullopt).empty());

  EXPECT_EQ(Colorize(false, kRed, "x"), "x");
  EXPECT_EQ(Colorize(true, kRed, "x"), "\x1b[31mx\x1b[0m");
  std::string diff =
      "diff --git a/f b/f\nindex 1..2\n--- a/f\n+++ b/f\n@@ -1 +1 "
      "@@\n-old\n+new\n same\nlast";
  // Colour goes by how a line starts, so the --- and +++ headers get the colours of removed and
  // added lines. The reset comes before the line feed, and a last line without a line feed gets
  // none added.
  EXPECT_EQ(
      ColorUnifiedDiff(diff, true),
      "\x1b[2mdiff --git a/f b/f\x1b[0m\n\x1b[2mindex 1..2\x1b[0m\n\x1b[31m--- "
      "a/f\x1b[0m\n"
      "\x1b[32m+++ b/f\x1b[0m\n\x1b[2m@@ -1 +1 @@\x1b[0m\n\x1b[31m-old\x1b[0m\n"
      "\x1b[32m+new\x1b[0m\n same\nlast");
  // The final line feed does not open another, empty line to be coloured.
  EXPECT_EQ(ColorUnifiedDiff("+a\n", true), "\x1b[32m+a\x1b[0m\n");
  EXPECT_EQ(ColorUnifiedDiff(diff, false), diff);

  std::ostringstream buffer;
  EXPECT_FALSE(IsTerminal(buffer));
}

TEST(TextTest, AlignColumnsPadsByDisplayWidth) {
  // The two wide characters take six bytes but four columns. The e with its combining accent takes
  // one column, so it gets three spaces of padding and the gap of two. The last cell of a row is
  // not padded.
  EXPECT_EQ(AlignColumns({{"name", "kind", "note"},
                          {"文档", "dir", "wide"},
                          {"e\u0301", "file"},
                          {"x"}}),
            "name  kind  note\n"
            "文档  dir   wide\n"
            "e\u0301     file\n"
            "x\n");
  EXPECT_EQ(AlignColumns({}), "");
}

TEST(WebURLTest, Routes) {
  const std::string bad_scheme =
      "invalid_web_url: web-url must use http or https";
  const std::string bad_host =
      "invalid_web_url: web-url must include a valid host";
  // A base without a scheme gets http. Dot segments are resolved, so a//b/./c/../../d becomes a/d
  // below /app, and the base's query and fragment stay at the end. In the path, a space and a
  // stray % are escaped while a valid %20 is kept; the route's query passes through as given.
  struct Case {
    std::string base, route, want;
  } cases[] = {
      {"localhost:8082", "cs/abc?tab=files",
       "http://localhost:8082/cs/abc?tab=files"},
      {"https://app.example.com", "", "https://app.example.com/"},
      {"https://app.example.com/app/", "/", "https://app.example.com/app/"},
      {"https://app.example.com/app", "settings/",
       "https://app.example.com/app/settings/"},
      {"https://h/app?x=1#top", "a//b/./c/../../d",
       "https://h/app/a/d?x=1#top"},
      {"https://h", "../../etc", "https://h/etc"},
      {"https://h", "s/a b?q=a b", "https://h/s/a%20b?q=a b"},
      {"https://h", "s/a%20b", "https://h/s/a%20b"},
      {"https://h", "s/%zz", "https://h/s/%25zz"},
      {"HTTPS://h", "x", "https://h/x"},
      {"ftp://h", "x", bad_scheme},
      {"http://", "x", bad_host},
      {"http://-h", "x", bad_host},
  };
  for (const auto& c : cases) {
    auto r = WebRouteURL(c.base, c.route);
    std::string got = r ? *r : Outcome(r);
    // The rows leave out the hint of an address error, so the text is cut at its separator.
    if (!r && got.starts_with("invalid_web_url"))
      got = got.substr(0, got.find(" | "));
    EXPECT_EQ(got, c.want) << c.base << " " << c.route;
  }
  EXPECT_FALSE(WebRouteURL("http://h%zz", "x"));

  // The variables come from the run's environment, never the process's.
  std::map<std::string, std::string> env = {
      {"VN_WEB_URL", "http://127.0.0.1:8082"}};
  // env is captured by reference, so assigning to it below changes what the reader returns. A
  // missing name reads as empty.
  EnvReader run_env = [&env](std::string_view k) {
    auto it = env.find(std::string(k));
    return it == env.end() ? std::string() : it->second;
  };
  // This value must not show up in the results below; even the call without a reader gives the
  // built-in address while it is set.
  setenv("VN_WEB_URL", "https://process.example", 1);
  vornwell::core::v1::SliceRef ref;
  ref.set_account("acme");
  ref.set_slice("pay ments");
  EXPECT_EQ(WebSliceResourceURL(&ref, run_env),
            "http://127.0.0.1:8082/slices/acme/pay%20ments");
  // A blank base counts as not given and falls back to the reader.
  EXPECT_EQ(*WebRouteURL(" ", "cs/x", run_env), "http://127.0.0.1:8082/cs/x");
  EXPECT_EQ(*WebRouteURL("", "cs/x"), std::string(kBuiltinWebURL) + "/cs/x");
  // A blank slice, like a null reference, gives an empty address instead of a partial link.
  ref.set_slice(" ");
  EXPECT_EQ(WebSliceResourceURL(&ref, run_env), "");
  EXPECT_EQ(WebSliceResourceURL(nullptr, run_env), "");
  unsetenv("VN_WEB_URL");
  env = {{"VORNWELL_WEB_URL", "https://alt.example"}};
  EXPECT_EQ(DefaultWebURL(run_env), "https://alt.example");
  // With both names set, the VN_ one wins; the alias counts when it stands alone.
  env = {{"VN_WEB_URL", "https://vn.example"},
         {"VORNWELL_WEB_URL", "https://alt.example"}};
  EXPECT_EQ(DefaultWebURL(run_env), "https://vn.example");
  env.clear();
  EXPECT_EQ(DefaultWebURL(run_env), kBuiltinWebURL);
  EXPECT_EQ(DefaultWebURL({}), kBuiltinWebURL);
}

TEST(WebURLTest, APIKeys) {
  // Expiries far in the future or long past keep the outcome independent of the day of the run. A
  // revocation beats a later expiry, and an expiry that cannot be parsed does not end the key.
  struct Case {
    std::string expires, revoked;
    bool active;
  } cases[] = {
      {"", "", true},
      {"2999-01-01T00:00:00Z", "", true},
      {"2001-01-01T00:00:00Z", "", false},
      {"not a time", "", true},
      {"2999-01-01T00:00:00Z", "2020-01-01T00:00:00Z", false},
  };
  for (const auto& c : cases) {
    vornwell::core::v1::ApiKey key;
    key.set_expires_at(c.expires);
    key.set_revoked_at(c.revoked);
    EXPECT_EQ(APIKeyToOutput(&key).active, c.active)
        << c.expires << " " << c.revoked;
  }
  vornwell::core::v1::ApiKey key;
  key.set_id("k1");
  key.set_name("ci");
  key.add_slices("acme/main");
  key.set_max_changesets(3);
  vn::encoding::Json j = APIKeyToOutput(&key);
  EXPECT_EQ(
      vn::encoding::MarshalJSON(j),
      R"({"id":"k1","name":"ci","created_at":"","active":true,"slices":["acme/main"],)"
      R"("max_changesets":3})");
  EXPECT_EQ(APIKeyToOutput(nullptr).id, "");
  // Every field set: the keys written are the declared fields, in order.
  APIKeyOutput full{"k",   "n",   "c",   "l",  "e",  "r", true, {"s1"},
                    {"s"}, {"w"}, 1,     2,    "d",  "m", "p",  "u",
                    "dm",  "cv"};
  // full is filled by position, so it follows the member order. A new row that leaves out empty
  // values makes the comparison below fail until full gives its member a value.
  const vn::encoding::Json full_json = full;
  std::vector<std::string> written;
  for (const auto& item : full_json.items()) written.push_back(item.key());
  std::vector<std::string> declared;
  for (std::string_view f : APIKeyOutput::JSONFields().Names())
    declared.emplace_back(f);
  EXPECT_EQ(written, declared);
}

}  // namespace
}  // namespace vn::clibase
