/*
 * Pins the results and the exact error texts of the check parsers and validators, mostly through
 * tables of inputs. Since users see these messages, a change of wording in checks.cc has to be
 * matched here. Failures are compared as whole strings, prefixes included, so the tables also fix
 * which fault is reported first and how an inner error is wrapped.
 */
#include "contracts/checks/checks.h"

#include <gtest/gtest.h>

namespace vn::checks {
namespace {

// Success becomes an empty string, which lets one table hold valid and invalid inputs and compare
// both in the same way.
std::string ErrText(const Status& st) { return st ? "" : st.error().Text(); }

TEST(ImageRefTest, Table) {
  // Sixty-four hex digits, the exact length the digest pattern asks for.
  std::string digest = "@sha256:" + std::string(64, 'a');
  // The rows with 513 letters and with port 99999 lie past an upper limit, and port 0 lies below
  // the lowest one. The a/b:c/d row shows that a colon before the last slash is no tag, and
  // my_reg.io: fails for its missing port before its underscore matters.
  struct Case {
    std::string ref;
    std::string want;  // empty: valid
  } cases[] = {
      {"ubuntu", ""},
      {"ubuntu:22.04", ""},
      {"library/ubuntu", ""},
      {"UPPER/Case", ""},
      {"localhost:5000/team/app:1.0", ""},
      {"localhost/a/b" + digest, ""},
      {"", "image reference is empty"},
      {std::string(513, 'a'), "image reference exceeds 512 characters"},
      {"a b",
       "image reference \"a b\" contains whitespace or control characters"},
      {"ubuntu:", "image reference \"ubuntu:\" has invalid tag"},
      {":tag", "image reference \":tag\" has invalid tag"},
      {"host:0/app",
       "image reference \"host:0/app\": invalid registry port in \"host:0\""},
      {"host:99999/app",
       "image reference \"host:99999/app\": invalid registry port in "
       "\"host:99999\""},
      {"a/b:c/d",
       "image reference \"a/b:c/d\" has invalid repository component \"b:c\""},
      {"-x", "image reference \"-x\" must not start with '-'"},
      {"a..b", "image reference \"a..b\" must not contain '..'"},
      {"a/", "image reference \"a/\" has invalid repository component \"\""},
      {"x@sha256:abc", "image reference \"x@sha256:abc\" has invalid digest"},
      {"my_reg.io:/x",
       "image reference \"my_reg.io:/x\": invalid registry authority "
       "\"my_reg.io:\""},
      {"bad_host.io/x",
       "image reference \"bad_host.io/x\": invalid registry host "
       "\"bad_host.io\""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ErrText(ValidateImageRef(c.ref)), c.want) << c.ref;
}

TEST(BuildTest, ParseAndRefuse) {
  auto ok = ParseBuild("action.bash", RawBuild{.dockerfile = "Dockerfile"});
  ASSERT_TRUE(ok);
  EXPECT_EQ((*ok)->context, ".");
  EXPECT_EQ((*ok)->dockerfile, "Dockerfile");
  // An omitted timeout comes out as zero, not as an error.
  EXPECT_EQ((*ok)->timeout.count(), 0);
  // The call succeeds and the optional inside the result is empty, hence the dereference before
  // the test.
  EXPECT_FALSE(*ParseBuild("x", std::nullopt));
  // A leading slash is accepted for the context, while the table below has it refused for the
  // dockerfile.
  auto slash_ctx = ParseBuild(
      "action.bash",
      RawBuild{.context = "/srv/app", .dockerfile = "d/./F", .timeout = "90s"});
  ASSERT_TRUE(slash_ctx);
  EXPECT_EQ((*slash_ctx)->dockerfile, "d/F");
  EXPECT_EQ((*slash_ctx)->timeout, std::chrono::seconds(90));

  // Each row breaks one field and leaves the others valid, because the first failure ends the
  // parse and would hide a second one. The backslash row shows that the path is tested with
  // slashes but quoted as written.
  struct Case {
    RawBuild raw;
    std::string want;
  } cases[] = {
      {{.dockerfile = " "}, "action.bash build: dockerfile is required"},
      {{.dockerfile = "/Dockerfile"},
       "action.bash build: dockerfile \"/Dockerfile\" must be relative to the "
       "build context"},
      {{.dockerfile = "D", .inputs = {"a/../b"}},
       "action.bash build: input \"a/../b\" contains .. segment"},
      {{.dockerfile = "D", .inputs = {"a\\..\\b"}},
       "action.bash build: input \"a\\\\..\\\\b\" contains .. segment"},
      {{.dockerfile = "D", .inputs = {"a\nb"}},
       "action.bash build: input \"a\\nb\" contains control characters"},
      {{.dockerfile = "D", .inputs = {" "}},
       "action.bash build: input is empty"},
      {{.dockerfile = "D", .timeout = "soon"},
       "action.bash build timeout: parse duration \"soon\": time: invalid "
       "duration \"soon\""},
  };
  for (const Case& c : cases) {
    auto got = ParseBuild("action.bash", c.raw);
    // Must be an ASSERT: error() on the next line is meant for a failed result.
    ASSERT_FALSE(got) << c.want;
    EXPECT_EQ(got.error().Text(), c.want);
  }
}

TEST(ServicesTest, Table) {
  EXPECT_TRUE(ParseServices({{"db-1", RawService{.image = "postgres"}}}));
  auto ok = ParseServices(
      {{"db", RawService{
                  .image = "pg", .env = {{"A", "1"}}, .ready_timeout = "5s"}}});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->at("db").ready_timeout, std::chrono::seconds(5));
  // The name of 64 letters is one over the limit of 63. In the env row B-1 is written first, yet
  // A-1 is reported, because the map is walked in sorted order.
  struct Case {
    std::string name;
    RawService svc;
    std::string want;
  } cases[] = {
      {"DB",
       {.image = "x"},
       "service \"DB\": name must be a host name (lowercase letters, digits "
       "and -)"},
      {std::string(64, 'a'),
       {.image = "x"},
       "service \"" + std::string(64, 'a') +
           "\": name must be a host name (lowercase letters, digits and -)"},
      {"db", {}, "service \"db\": image is required"},
      {"db",
       {.image = "-x"},
       "service \"db\" image: image reference \"-x\" must not start with '-'"},
      {"db",
       {.image = "x", .env = {{"B-1", ""}, {"A-1", ""}}},
       "service \"db\" env: invalid env variable name \"A-1\""},
      {"db",
       {.image = "x", .memory = "1t"},
       "service \"db\" memory: invalid memory limit \"1t\""},
      {"db",
       {.image = "x", .ready_timeout = "x"},
       "service \"db\" ready_timeout: parse duration \"x\": time: invalid "
       "duration \"x\""},
  };
  for (const Case& c : cases) {
    // One service at a time, so the message can come from no other entry.
    auto got = ParseServices({{c.name, c.svc}});
    ASSERT_FALSE(got) << c.want;
    EXPECT_EQ(got.error().Text(), c.want);
  }
}

TEST(SmallValidatorsTest, Table) {
  // Both spellings name one directory, and the list still passes: entries are not compared with
  // each other.
  EXPECT_EQ(ErrText(ValidateCacheList("p", {"/cache/", "/cache"})), "");
  EXPECT_EQ(ErrText(ValidateCacheList("p", {"/"})),
            "p cache \"/\" must not be the container root");
  EXPECT_EQ(ErrText(ValidateCacheList("p", {"cache"})),
            "p cache \"cache\" must be an absolute container path");
  EXPECT_EQ(ErrText(ValidateCacheList("p", {""})),
            "p cache contains empty path");
  EXPECT_EQ(ErrText(ValidateCacheList("p", {"/a/../b"})),
            "p cache \"/a/../b\" contains .. segment");
  // The index in the message counts from zero, so the second command is setup[1].
  EXPECT_EQ(ErrText(ValidateSetupCommands({"make", " "})), "setup[1] is empty");
  EXPECT_EQ(ErrText(ValidateSetupCommands({"a\nb"})),
            "setup[0] must not contain CR, LF, or NUL");
  EXPECT_EQ(ErrText(ValidateEnvMap({{"A", "x\r"}})),
            "env variable \"A\" value must not contain CR, LF, or NUL");
}

TEST(LimitsTest, MemoryAndCPUs) {
  // The row 8589934591g is the largest whole number of g that fits: times 2^30 it gives 2^63 -
  // 2^30. One more would be 2^63, just past int64_t.
  struct Mem {
    const char* text;
    int64_t want;  // 0: invalid
  } mems[] = {
      {"512m", 512LL << 20},
      {"2GB", 2LL << 30},
      {"1Gb", 1LL << 30},
      {"64K", 64 * 1024},
      {"1048576", 1048576},
      {"8589934591g", 8589934591LL << 30},
      {"8589934592g", 0},
      {"0", 0},
      {"1.5g", 0},
      {"1gib", 0},
      {"1t", 0},
      {"-1m", 0},
      {" 1g", 0},
      {"b", 0},
  };
  for (const Mem& m : mems) {
    auto got = ParseMemoryBytes(m.text);
    // Zero can mark an invalid row because the parser refuses a limit of 0.
    if (m.want == 0) {
      ASSERT_FALSE(got) << m.text;
      EXPECT_EQ(got.error().Text(),
                std::string("invalid memory limit \"") + m.text + "\"");
    } else {
      ASSERT_TRUE(got) << m.text;
      EXPECT_EQ(*got, m.want) << m.text;
    }
  }
  // Kept out of the table since empty text has its own message.
  EXPECT_EQ(ParseMemoryBytes("").error().Text(), "memory limit is empty");
  EXPECT_EQ(FormatMemoryBytes(1073741824), "1g");
  EXPECT_EQ(FormatMemoryBytes(1536LL << 20), "1536m");
  EXPECT_EQ(FormatMemoryBytes(2048), "2k");
  EXPECT_EQ(FormatMemoryBytes(1000), "1000b");
  EXPECT_EQ(FormatMemoryBytes(0), "0b");
  // Round trip through both functions. 1025 is no multiple of 1024 and stays in bytes, 3 << 20
  // becomes 3m, and (1 << 62) + 1 would lose its last digit if either side went through a double.
  // Zero is left out because 0b cannot be read back.
  for (int64_t n : {1LL, 1023LL, 1025LL, 3LL << 20, (1LL << 62) + 1}) {
    EXPECT_EQ(*ParseMemoryBytes(FormatMemoryBytes(n)), n);
  }
  for (const char* ok : {"2", "0.5", "1.25"}) EXPECT_TRUE(ParseCPUs(ok)) << ok;
  // 0 and 0.0 match the number pattern and fail the test for a positive value; the other four fail
  // the pattern.
  for (const char* bad : {"0", "0.0", ".5", "1.", "1e3", "-1"}) {
    auto got = ParseCPUs(bad);
    ASSERT_FALSE(got) << bad;
    EXPECT_EQ(got.error().Text(),
              std::string("invalid cpus limit \"") + bad + "\"");
  }
}

}  // namespace
}  // namespace vn::checks
