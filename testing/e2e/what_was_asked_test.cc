// Answers that keep to what the user asked, end to end: a mistyped
// subcommand is met with the nearest name (a swap of two letters is one
// edit), a refusal names what it did not find and the command that refused,
// vn auth status after vn auth logout claims no sign-in, and vn doctor keeps
// to the width of the screen (80 columns through a pipe).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "testing/e2e/workspace_fixture.h"

namespace vn::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class WhatWasAskedTest : public WorkspaceFixture {};

TEST_F(WhatWasAskedTest, RefusalsNameWhatWasAsked) {
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/a.txt", "a\n"}}));
  ASSERT_TRUE(Succeeded(box_.Vn({"init", "acme/web", "ws"})));
  struct Case {
    std::vector<std::string> args;
    std::string cwd, says, not_says;
  };
  for (const Case& c : std::vector<Case>{
           {{"cs", "lsit"}, "", "hint: Did you mean vn cs list?", "edit"},
           {{"switch", "nosuch"},
            "ws",
            "cannot switch to nosuch: this workspace has no active "
            "dependency tree\nhint: Run vn create to start one here, or vn "
            "init --changeset nosuch ./<new-folder>",
            "Run vn create first"},
           {{"blame", "a.txt"},
            "",
            "relative blame paths require a workspace\nhint: Pass an "
            "absolute account-rooted path such as /account/project/file or "
            "run vn blame from inside a workspace.",
            "vn log"},
       }) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    RunResult r = box_.Vn(c.args, {.cwd = c.cwd});
    EXPECT_EQ(r.exit_code, 1) << Describe(r);
    EXPECT_THAT(r.err, HasSubstr(c.says)) << Describe(r);
    EXPECT_THAT(r.err, Not(HasSubstr(c.not_says))) << Describe(r);
  }
}

TEST_F(WhatWasAskedTest, StatusAfterLogoutClaimsNoSignIn) {
  ASSERT_TRUE(Succeeded(box_.Vn({"auth", "logout"})));
  RunResult r = box_.Vn({"auth", "status"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_THAT(r.out, HasSubstr("not logged in\n")) << r.out;
  EXPECT_THAT(r.out, Not(HasSubstr("credential"))) << r.out;
  RunResult j = box_.Vn({"auth", "status", "--json"});
  ASSERT_TRUE(Succeeded(j)) << Describe(j);
  EXPECT_FALSE(OutputJSON(j).contains("credential")) << j.out;
}

TEST_F(WhatWasAskedTest, DoctorKeepsToTheWidthOfThePipe) {
  ASSERT_TRUE(Succeeded(box_.Vn({"init", "acme/web", "ws"})));
  RunResult r = box_.Vn({"doctor"}, {.cwd = "ws"});
  std::istringstream lines(r.out);
  size_t count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    size_t columns = 0;
    for (unsigned char ch : line) columns += (ch & 0xC0) != 0x80;
    const bool one_word =
        line.find(' ', line.find_first_not_of(' ')) == std::string::npos;
    if (!one_word) {
      EXPECT_LE(columns, 80u) << line;
    }
  }
  EXPECT_GT(count, 4u) << Describe(r);
  // Copy-on-write advice names file systems this platform has.
  EXPECT_THAT(r.out, Not(HasSubstr("APFS"))) << r.out;
}

}  // namespace
}  // namespace vn::e2e
