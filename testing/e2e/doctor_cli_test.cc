// vn doctor through the real binary against the test server: a healthy setup
// inside and outside a workspace, an old release, a broken configuration, a
// refused and an expired token, a server that refuses the connection or
// takes it and never answers, and the slice check's access cases. No report
// ever shows the saved token.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "platform/net.h"
#include "testing/e2e/harness.h"

namespace vn::e2e {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using json = nlohmann::json;

// A session token in the JSON Web Token form whose payload is {"exp": exp}.
std::string SessionJWT(int64_t exp) {
  // The URL-safe Base64 alphabet: the index is the six-bit value, so the order of the characters
  // must not change. Values 62 and 63 are '-' and '_', as JSON Web Tokens need.
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  const std::string payload = json{{"exp", exp}}.dump();
  std::string out;
  // Holds the bits read but not yet written. Old bits stay above the low `bits` ones and are
  // shifted out of the unsigned value in time; the & 63 keeps them out of the output.
  uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : payload) {
    acc = (acc << 8) | c;
    bits += 8;
    // Fewer than six bits are left over from the byte before, so a byte completes one or two
    // characters. '{' is 01111011: 011110 is 30, which gives 'e', and 11 stays. '"' is 00100010:
    // 110010 is 50, which gives 'y', and 0010 stays.
    while (bits >= 6) {
      bits -= 6;
      out += kAlphabet[(acc >> bits) & 63];
    }
  }
  // Two or four bits can remain; they are filled with zeros on the right, and no '=' is added,
  // since the token form has no padding. {"exp":1} is 9 bytes, 72 bits, so it ends evenly in 12
  // characters and skips this step.
  if (bits > 0) out += kAlphabet[(acc << (6 - bits)) & 63];
  // The first and last parts are constants and nothing is signed here: tokens differ in their
  // payload alone. That is enough for a fake server that is given the whole string as a user's
  // token.
  return "eyJhbGciOiJFZERTQSJ9." + out + ".c2ln";
}

// Whole seconds since the Unix epoch, the unit of the exp claim. The wall clock is needed because
// the binary compares the claim with the real date.
int64_t UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Gives each test its own sandbox and its own fake server, signed in as alice. Tests change that
// state by writing the saved configuration again or through the server's control calls, so no test
// depends on another's changes.
class DoctorCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // 48 hours is inside the three days in which doctor warns of an expiry, and far enough off
    // that the token cannot run out during the test. It must be made before the seed, which
    // registers it as carol's.
    soon_token_ = SessionJWT(UnixNow() + 48 * 3600);
    FakeServerProcess::Options o;
    // The roles the access checks tell apart: alice owns acme, bobby may only read it, and carol
    // is outside it with a slice of her own. Slices seeded without a visibility are reported as
    // private; acme/site is the public one. The release number is high so that a numbered build
    // counts as old.
    o.seed = {
        {"users",
         {{{"username", "alice"}, {"token", "vnsess_alice_secret"}},
          {{"username", "bobby"}, {"token", "vnsess_bobby_secret"}},
          {{"username", "carol"}, {"token", soon_token_}}}},
        {"organizations",
         {{{"slug", "acme"},
           {"members", {{"alice", "owner"}, {"bobby", "reader"}}}}}},
        {"slices",
         {{{"account", "acme"},
           {"name", "web"},
           {"included_paths", {"/acme/web"}}},
          {{"account", "acme"},
           {"name", "site"},
           {"included_paths", {"/acme/site"}},
           {"visibility", "public"}},
          {{"account", "carol"},
           {"name", "p"},
           {"included_paths", {"/carol/p"}}}}},
        {"files", {{"/acme/web/index.html", "<p>hi</p>\n"}}},
        {"releases", {{{"tag", "v999.0.0"}, {"files", {{"notes.txt", "n"}}}}}},
        {"latest_release", "v999.0.0"},
    };
    auto s = FakeServerProcess::Start(box_, o);
    // A fatal failure here ends SetUp before the result is used, and GoogleTest then skips the
    // test body.
    ASSERT_TRUE(s) << s.error().Text();
    server_ = std::move(*s);
    box_.UseServer(*server_);
    // The report prints expiry times; a fixed zone keeps the expected text the same on every
    // machine.
    box_.SetEnv("TZ", "UTC");
    SignIn("vnsess_alice_secret");
  }

  // Writes the saved sign-in directly instead of running a login, so a test can save a token that
  // the server would refuse or an address where nothing answers. Each call replaces the whole
  // file.
  void SignIn(const std::string& token, const std::string& addr = "") const {
    box_.WriteFile(
        box_.home() / ".vornwell/config.json",
        json{{"server_addr", addr.empty() ? server_->grpc_address() : addr},
             {"token", token}}
            .dump());
  }

  // A checkout of acme/web in work/ws based on the server's head.
  void MakeWorkspace() const {
    // The base commit has to be the server's current head, or the workspace would be reported as
    // behind from the start. HealthyServerInsideAndOutsideAWorkspace adds a commit later to get
    // that report on purpose.
    auto head = server_->Control("head");
    ASSERT_TRUE(head) << head.error().Text();
    box_.WriteFile(box_.work() / "ws/.vn/slice.json",
                   json{{"account", "acme"},
                        {"slice", "web"},
                        {"included_paths", {"/acme/web"}},
                        {"base_commit_id", (*head)["commit_id"]}}
                       .dump());
    box_.WriteFile(box_.work() / "ws/acme/web/index.html", "<p>hi</p>\n");
  }

  // The report as {name: check}, after checking the order of the names.
  static std::map<std::string, json> Checks(const RunResult& r,
                                            std::vector<std::string> names) {
    // With exceptions turned off, output that is not JSON becomes a discarded value, so the
    // failure can show the whole run instead of a bare parse error.
    json doc = json::parse(r.out, nullptr, false);
    EXPECT_FALSE(doc.is_discarded()) << Describe(r);
    std::map<std::string, json> out;
    std::vector<std::string> got;
    for (const json& c : doc["checks"]) {
      // The map sorts its keys and keeps one entry per name, so the names are also gathered in a
      // list. Comparing that list catches a check that is missing, extra, repeated or out of
      // order.
      got.push_back(c["name"]);
      out[c["name"]] = c;
    }
    EXPECT_EQ(got, names) << Describe(r);
    return out;
  }

  // Declared before the server because members are destroyed in reverse order: the server process
  // object goes first, while the sandbox it was started in still exists.
  Sandbox box_;
  std::unique_ptr<FakeServerProcess> server_;
  // Kept rather than computed again: a second call could fall in a later second and give a string
  // that the server was not seeded with.
  std::string soon_token_;
};

// The checks in the order of the report. The slice check is there when doctor runs inside a
// workspace or is given a slice as its argument.
const std::vector<std::string> kAll = {"version",   "config", "server", "auth",
                                       "workspace", "slice",  "cow"};
// The list for a run outside a workspace without a slice argument: the slice check is left out
// entirely, not reported as skipped.
const std::vector<std::string> kNoSlice = {"version", "config",    "server",
                                           "auth",    "workspace", "cow"};

TEST_F(DoctorCliTest, HealthyServerInsideAndOutsideAWorkspace) {
  MakeWorkspace();
  // Started two folders below the root: the workspace summary further down must still name
  // work/ws, which shows that the root is looked for upwards.
  RunResult r = box_.Vn({"doctor", "--json"}, {.cwd = "ws/acme/web"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_EQ(json::parse(r.out)["ok"], true);
  auto c = Checks(r, kAll);
  EXPECT_EQ(c["version"]["status"], "ok");
  EXPECT_THAT(c["version"]["summary"].get<std::string>(),
              HasSubstr("(self-update disabled)"));
  EXPECT_EQ(c["config"]["summary"],
            "config " + (box_.home() / ".vornwell/config.json").string());
  EXPECT_EQ(c["server"]["status"], "ok");
  EXPECT_THAT(c["server"]["summary"].get<std::string>(),
              MatchesRegex("server 127\\.0\\.0\\.1:[0-9]+ answered in "
                           "[0-9.]+(ms|s|µs|ns)"));
  EXPECT_EQ(c["auth"]["status"], "ok");
  // The user's own account comes before the organization. SliceAccessCases relies on that order
  // when it gives a slice name without an account.
  EXPECT_THAT(c["auth"]["summary"].get<std::string>(),
              MatchesRegex("signed in as usr_[0-9a-f]+ \\(accounts: alice, "
                           "acme\\) with CLI session token"));
  EXPECT_EQ(c["workspace"]["summary"],
            "workspace acme/web at " + (box_.work() / "ws").string());
  EXPECT_EQ(c["slice"]["summary"],
            "slice acme/web is private; you are owner of acme");
  EXPECT_FALSE(c["slice"].contains("hint"));
  // Whether files can be cloned depends on the file system that holds the sandbox, so both results
  // are accepted. Runs that count warnings set VN_DISABLE_COW to make this one certain.
  EXPECT_THAT(c["cow"]["status"].get<std::string>(),
              ::testing::AnyOf("ok", "warn"));

  // A newer main line is named; the workspace stays fine.
  ASSERT_TRUE(server_->Control("commit", {{"files", {{"/acme/web/b", "b"}}}}));
  r = box_.Vn({"doctor", "--json"}, {.cwd = "ws"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  // MatchesRegex has to match the whole string, hence the leading .* for the part that names the
  // workspace.
  EXPECT_THAT(Checks(r, kAll)["workspace"]["summary"].get<std::string>(),
              MatchesRegex(".* \\(based on [0-9a-f]{12}; the latest is "
                           "[0-9a-f]{12}, vn sync updates it\\)"));

  // Unresolved conflicts are a warning, counted on the last line beside the
  // one of copy-on-write.
  const auto conflicts = box_.work() / "ws/.vn/conflicts.json";
  box_.WriteFile(conflicts, json{{"old_base_commit_id", "c1"},
                                 {"new_base_commit_id", "c2"},
                                 {"conflicts",
                                  {{{"path", "/acme/web/index.html"},
                                    {"conflict_class", "content"}}}}}
                                .dump());
  // Disabling copy-on-write fixes the count at two on any file system: one warning for the
  // conflicts and one for cloning.
  r = box_.Vn({"doctor"}, {.cwd = "ws", .env = {{"VN_DISABLE_COW", "1"}}});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_THAT(r.out, HasSubstr("\n! workspace acme/web at "));
  EXPECT_TRUE(r.out.ends_with("\n2 warnings found, no check failed\n"))
      << r.out;
  std::filesystem::remove(conflicts);

  // Outside a workspace there is no slice line; warnings alone are counted
  // on the last line and exit 0.
  r = box_.Vn({"doctor"}, {.env = {{"VN_DISABLE_COW", "1"}}});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  // The marks of the text report: a check mark for ok, '!' for a warning, a cross for a failure
  // and '-' for a check that was skipped or does not apply.
  EXPECT_THAT(r.out, HasSubstr("- not in a workspace\n"));
  EXPECT_THAT(r.out,
              HasSubstr("! copy-on-write cloning disabled (VN_DISABLE_COW=1)\n"
                        "    Unset VN_DISABLE_COW to restore copy-on-write "
                        "workspace clones.\n"));
  EXPECT_TRUE(r.out.starts_with("\u2713 vn ")) << r.out;
  EXPECT_TRUE(r.out.ends_with("\n1 warning found, no check failed\n")) << r.out;
  r = box_.Vn({"doctor", "--json"});
  // The result is dropped: the call is made for its own comparison of the names.
  Checks(r, kNoSlice);
  EXPECT_EQ(box_.Vn({"doctor", "--quiet"}).out, "");
  r = box_.Vn({"doctor", "a", "b"});
  EXPECT_TRUE(ExitedWith(r, 1));
  EXPECT_THAT(r.err, HasSubstr("expected at most 1 argument(s), got 2"));
}

// On a fresh home with VN_TOKEN, doctor checks the credential every command
// uses, not the missing saved one; VN_NO_UPDATE_CHECK stops its release
// lookup, and a cache folder not made yet is no reason to warn about clones.
TEST_F(DoctorCliTest, VNTokenOnAFreshHome) {
  // SetUp has saved alice's sign-in. Without this removal the run would have two credentials, and
  // the test is about VN_TOKEN being the only one.
  std::filesystem::remove(box_.home() / ".vornwell/config.json");
  const std::string config = (box_.home() / ".vornwell/config.json").string();
  // The null value takes VN_DISABLE_SELF_UPDATE out of the environment, so that VN_NO_UPDATE_CHECK
  // is what stops the lookup. The releases address is a local port where nothing listens: an
  // attempted lookup would give the warning seen in OldRelease instead of a skip.
  RunOptions o{.env = {{"VN_TOKEN", "vnsess_bobby_secret"},
                       {"VN_NO_UPDATE_CHECK", "1"},
                       {"VN_DISABLE_SELF_UPDATE", std::nullopt},
                       {"VN_RELEASES_BASE_URL", "http://127.0.0.1:1/rel"}}};
  RunResult r = box_.Vn({"doctor", "acme/web", "--json"}, o);
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  auto c = Checks(r, kAll);
  EXPECT_EQ(c["version"]["status"], "skip");
  EXPECT_THAT(c["version"]["summary"].get<std::string>(),
              HasSubstr("not looked up (VN_NO_UPDATE_CHECK is set)"));
  EXPECT_EQ(c["config"]["summary"], "config: none yet at " + config +
                                        "; VN_TOKEN signs in to " +
                                        server_->grpc_address());
  EXPECT_EQ(c["auth"]["status"], "ok");
  EXPECT_THAT(c["auth"]["summary"].get<std::string>(),
              MatchesRegex("signed in as usr_[0-9a-f]+ \\(accounts: bobby, "
                           "acme\\) with CLI session token from VN_TOKEN"));
  // Reader is bobby's role; alice would be reported as owner. The line therefore also shows whose
  // credential was used.
  EXPECT_EQ(c["slice"]["summary"],
            "slice acme/web is private; you are reader of acme, so you can "
            "read it but not change it");
  EXPECT_THAT(c["cow"]["summary"].get<std::string>(),
              Not(HasSubstr("cannot write to the object cache")));
  // Doctor reports that there is no configuration but must not create one.
  EXPECT_FALSE(std::filesystem::exists(config));

  // Only the token changes; the other variables of the first run stay. The failure has to name
  // VN_TOKEN as the source, since signing in again would not replace a variable.
  o.env["VN_TOKEN"] = "vnsess_nobody";
  r = box_.Vn({"doctor", "--json"}, o);
  EXPECT_TRUE(ExitedWith(r, 1)) << Describe(r);
  c = Checks(r, kNoSlice);
  EXPECT_EQ(c["auth"]["summary"],
            server_->grpc_address() +
                " did not accept the CLI session token in VN_TOKEN");
  EXPECT_THAT(c["auth"]["hint"].get<std::string>(),
              HasSubstr("unset it to use the saved sign-in"));
}

TEST_F(DoctorCliTest, SliceAccessCases) {
  struct Case {
    std::string token;
    std::string arg;
    std::string status;
    std::string summary;
  };
  // Alice's first account is alice, so "web" becomes alice/web, which does not exist although
  // acme/web does. A colon is accepted between account and name, and the report writes it as a
  // slash. Text that cannot be a reference is shown back as typed.
  const Case cases[] = {
      // A bare name is taken from the first account.
      {"vnsess_alice_secret", "web", "fail", "slice alice/web does not exist"},
      {"vnsess_alice_secret", "acme:site", "ok",
       "slice acme/site is public; you are owner of acme"},
      {"vnsess_bobby_secret", "acme/web", "warn",
       "slice acme/web is private; you are reader of acme, so you can read it "
       "but not change it"},
      {"vnsess_alice_secret", "nobody/x", "fail",
       "slice nobody/x does not exist"},
      {"vnsess_alice_secret", "a b", "fail",
       "slice a b: not a slice reference"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    SignIn(c.token);
    // The exit code is not compared, because the cases mix ok, warn and fail; the status of the
    // slice check carries the verdict.
    RunResult r = box_.Vn({"doctor", c.arg, "--json"});
    auto checks = Checks(r, kAll);
    EXPECT_EQ(checks["slice"]["summary"], c.summary);
    EXPECT_EQ(checks["slice"]["status"], c.status);
  }
  // A private slice of an account one is not part of.
  SignIn("vnsess_bobby_secret");
  // Bobby's token is valid, so the refusal can only come from his access to the slice, not from
  // the sign-in.
  RunResult r = box_.Vn({"doctor", "carol/p", "--json"});
  auto c = Checks(r, kAll);
  EXPECT_THAT(
      c["slice"]["summary"].get<std::string>(),
      MatchesRegex("slice carol/p is private and usr_[0-9a-f]+ is not a "
                   "member of carol, and it is not shared with you"));
  EXPECT_THAT(c["slice"]["hint"].get<std::string>(),
              HasSubstr("vn slice share carol/p <your-username>."));
}

TEST_F(DoctorCliTest, OldRelease) {
  // Lets the version check look up the latest release, which the seed sets to v999.0.0.
  box_.UnsetEnv("VN_DISABLE_SELF_UPDATE");
  RunResult v = box_.Vn({"version", "--json"});
  const std::string version = json::parse(v.out)["version"];
  RunResult r = box_.Vn({"doctor", "--json"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  json check = Checks(r, kNoSlice)["version"];
  // The expected text depends on how the binary was built. A source build has no number to
  // compare, so a newer release is mentioned without a warning; a numbered build is told to
  // upgrade.
  if (version == "dev") {
    EXPECT_EQ(check["status"], "ok");
    EXPECT_EQ(check["summary"],
              "vn dev (a source build); the latest release is v999.0.0");
  } else {
    EXPECT_EQ(check["status"], "warn");
    EXPECT_EQ(check["summary"], "vn " + version + "; v999.0.0 is available");
    EXPECT_EQ(check["hint"], "Run vn upgrade.");
  }
  // A releases area that does not answer is a warning, not a failure.
  r = box_.Vn({"doctor", "--json"},
              {.env = {{"VN_RELEASES_BASE_URL", "http://127.0.0.1:1/rel"}}});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  check = Checks(r, kNoSlice)["version"];
  EXPECT_EQ(check["status"], "warn");
  EXPECT_THAT(check["summary"].get<std::string>(),
              HasSubstr("could not look up the latest release: "));
  EXPECT_EQ(check["hint"],
            "Check your network; vn upgrade --check tries again.");
}

TEST_F(DoctorCliTest, BrokenConfigurationNeverShowsTheToken) {
  const std::string secret = "vnsess_alice_secret";
  const auto config = box_.home() / ".vornwell/config.json";
  // The comma after the token is missing, so parsing fails right behind the token's value. An
  // error message that quoted the text around that place would show the token.
  box_.WriteFile(config, "{\"token\": \"" + secret + "\" \"server_addr\": 1}");
  RunResult r = box_.Vn({"doctor", "acme/web"});
  EXPECT_TRUE(ExitedWith(r, 1)) << Describe(r);
  // The summary is wrapped to 80 columns: the long path may end a line.
  EXPECT_THAT(r.out, HasSubstr("\u2717 config " + config.string()));
  EXPECT_THAT(r.out, HasSubstr(" cannot be read:"));
  EXPECT_THAT(r.out, HasSubstr("    Fix or delete the file, then sign in again "
                               "with vn auth login.\n"));
  // The server check falls back to the default address (the environment's).
  EXPECT_THAT(r.out, HasSubstr("\u2713 server " + server_->grpc_address() +
                               " answered in "));
  // A file that cannot be read yields no token, so this counts as not being signed in, which is a
  // warning and not a second failure.
  EXPECT_THAT(r.out,
              HasSubstr("! not signed in; public slices work without it"));
  EXPECT_THAT(r.out, HasSubstr("- slice acme/web not checked: the server did "
                               "not answer\n"));
  // Only failures count as problems: the configuration is the one here, while the sign-in is a
  // warning and the slice check is skipped.
  EXPECT_THAT(r.err, HasSubstr("vn doctor found 1 problem"));
  // Both streams are searched, since the report goes to one and the closing error to the other.
  EXPECT_THAT(r.out + r.err, Not(HasSubstr(secret)));
  RunResult j = box_.Vn({"doctor", "--json"});
  EXPECT_TRUE(ExitedWith(j, 1));
  EXPECT_EQ(json::parse(j.out)["ok"], false);
  EXPECT_THAT(j.out + j.err, Not(HasSubstr(secret)));
  EXPECT_EQ(ErrorJSON(j)["code"], "doctor_found_problems");

  // A saved server other than VN_SERVER_ADDR is a warning.
  SignIn(secret, "other.example:443");
  r = box_.Vn({"doctor", "--json"});
  json c = Checks(r, kNoSlice)["config"];
  EXPECT_EQ(c["status"], "warn");
  EXPECT_EQ(c["summary"], "config " + config.string() +
                              ": signed in to other.example:443, but "
                              "VN_SERVER_ADDR is " +
                              server_->grpc_address());
  EXPECT_THAT(r.out + r.err, Not(HasSubstr(secret)));
}

TEST_F(DoctorCliTest, RefusedExpiredAndExpiringTokens) {
  // No seeded user has this token, so the refusal comes from the server, unlike the expired token
  // below, which is judged from its own content.
  SignIn("vnsess_revoked_value");
  RunResult r = box_.Vn({"doctor", "acme/web", "--json"});
  EXPECT_TRUE(ExitedWith(r, 1));
  auto c = Checks(r, kAll);
  EXPECT_EQ(c["auth"]["status"], "fail");
  EXPECT_EQ(c["auth"]["summary"], server_->grpc_address() +
                                      " did not accept the saved CLI session "
                                      "token");
  EXPECT_EQ(c["slice"]["summary"],
            "slice acme/web is private and the saved sign-in was not accepted");
  // The two problems are the refused sign-in and the private slice that cannot be read without it.
  EXPECT_EQ(ErrorJSON(r)["message"], "vn doctor found 2 problems");
  EXPECT_THAT(r.out + r.err, Not(HasSubstr("vnsess_revoked_value")));

  // An expired session token fails without asking the server.
  SignIn(SessionJWT(1), "127.0.0.1:1");
  // The saved address is a port where nothing listens. A token without a readable expiry would be
  // skipped there, as in ServerThatDoesNotAnswer; this one still fails, because its exp of 1 is
  // one second after the epoch.
  r = box_.Vn({"doctor", "--json"});
  c = Checks(r, kNoSlice);
  EXPECT_EQ(c["auth"]["status"], "fail");
  EXPECT_EQ(c["auth"]["summary"],
            "the saved session token expired Thu, 01 Jan 1970 00:00:01 UTC");

  // One that ends within three days is accepted with a warning.
  SignIn(soon_token_);
  r = box_.Vn({"doctor", "--json"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  c = Checks(r, kNoSlice);
  EXPECT_EQ(c["auth"]["status"], "warn");
  // A token with a readable expiry is called a session token and gets its end date; the opaque
  // ones are called CLI session tokens and have none. The date moves with the clock, so only its
  // shape is matched.
  EXPECT_THAT(c["auth"]["summary"].get<std::string>(),
              MatchesRegex("signed in as usr_[0-9a-f]+ \\(accounts: carol\\) "
                           "with session token, valid until "
                           "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}"));
  EXPECT_EQ(c["auth"]["hint"],
            "The sign-in expires soon; run vn auth login to renew it.");
  EXPECT_THAT(r.out, Not(HasSubstr(soon_token_)));
}

TEST_F(DoctorCliTest, ServerThatDoesNotAnswer) {
  SignIn("vnsess_alice_secret", "127.0.0.1:1");
  RunResult r = box_.Vn({"doctor", "acme/web"});
  EXPECT_TRUE(ExitedWith(r, 1)) << Describe(r);
  // The line break is part of the expected text. Up to "listens at" the line is 78 columns wide,
  // and " that" would take it to 83, past the limit of 80, so the rest moves to an indented second
  // line.
  EXPECT_THAT(r.out,
              AllOf(HasSubstr("\u2717 server 127.0.0.1:1 cannot be reached: "
                              "connection refused, nothing listens at\n  that "
                              "address\n    Check the address (vn auth login "
                              "--server <addr>) and your network.\n"),
                    HasSubstr("- sign-in not checked: the server did not "
                              "answer\n"),
                    HasSubstr("- slice acme/web not checked: the server did "
                              "not answer\n")));
  // The checks that were skipped for want of a server add nothing to the count; the unreachable
  // server is the single problem.
  EXPECT_THAT(r.err, HasSubstr("vn doctor found 1 problem"));

  // A server that answers the health check as not serving is a warning.
  SignIn("vnsess_alice_secret");
  // The server still runs and answers, but says that it is not ready. That is why the result is a
  // warning rather than the failure above.
  ASSERT_TRUE(server_->Control("health", {{"status", "NOT_SERVING"}}));
  r = box_.Vn({"doctor", "--json"});
  json c = Checks(r, kNoSlice)["server"];
  EXPECT_EQ(c["status"], "warn");
  EXPECT_THAT(c["summary"].get<std::string>(),
              HasSubstr(" but is NOT_SERVING"));
  EXPECT_EQ(c["hint"], "Try again shortly.");
}

// A server that takes the connection and then says nothing: the health
// check ends at its time limit, and the checks that need the server skip.
TEST_F(DoctorCliTest, ServerThatAcceptsButNeverAnswers) {
  // Nothing ever accepts from this socket. The system completes the handshake for connections
  // waiting in the backlog, so the client gets connected and then hears nothing. Port 0 asks for
  // any free port, and the one chosen is read back for the address.
  auto silent = platform::ListenTcp("127.0.0.1", "0", 8);
  ASSERT_TRUE(silent) << silent.error().Text();
  const std::string addr = "127.0.0.1:" + std::to_string(silent->port);
  SignIn("vnsess_alice_secret", addr);
  // The steady clock is not moved by changes to the system time, which could otherwise break the
  // limits checked at the end.
  const auto start = std::chrono::steady_clock::now();
  RunResult r = box_.Vn({"doctor", "--json"});
  const auto took = std::chrono::steady_clock::now() - start;
  // The descriptor is a plain number that nothing closes by itself. It has to stay open until the
  // run is over, or the connection would be refused instead of left waiting.
  platform::CloseFd(silent->fd);
  EXPECT_TRUE(ExitedWith(r, 1)) << Describe(r);
  std::map<std::string, json> c = Checks(r, kNoSlice);
  EXPECT_EQ(c["server"]["status"], "fail");
  EXPECT_EQ(c["server"]["summary"],
            "server " + addr + " did not answer: context deadline exceeded");
  EXPECT_EQ(c["server"]["hint"],
            "Check your network and the address. VN_TLS=1 forces TLS for "
            "addresses not on port 443.");
  EXPECT_EQ(c["auth"]["status"], "skip");
  // The lower limit shows that doctor really waited for its health check instead of failing at
  // once. The upper one leaves room for a slow machine, but three waits of ten seconds in a row
  // would exceed it.
  EXPECT_GE(took, std::chrono::seconds(10));
  EXPECT_LT(took, std::chrono::seconds(25));
}

}  // namespace
}  // namespace vn::e2e
