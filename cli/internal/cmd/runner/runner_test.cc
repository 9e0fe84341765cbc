#include "cli/internal/cmd/runner/runner.h"

#include <gtest/gtest.h>

#include <sstream>

#include "cli/clibase/error.h"
#include "testing/testutil/fake_app.h"

namespace vn::cmd::runnercmd {
namespace {

struct Ran {
  Status status;
  std::string out;
};

Ran Execute(std::vector<std::string> args) {
  auto app = std::make_shared<testutil::FakeApp>();
  clibase::Options opts;
  auto cmd = NewCommand(app, opts, Deps{});
  std::ostringstream sink;
  cmd->SetOut(&sink);
  cmd->SetErr(&sink);
  Status s = cmd->Execute(std::move(args));
  return {s, sink.str()};
}

TEST(RunnerCommand, AlonePrintsHelpAndAsksForASubcommand) {
  Ran r = Execute({});
  ASSERT_FALSE(r.status.has_value());
  auto e = clibase::AsError(r.status.error());
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->code, "missing_subcommand");
  EXPECT_EQ(e->message, "missing runner subcommand");
  EXPECT_EQ(e->hint, "Run vn runner --help to list available subcommands.");
  EXPECT_NE(r.out.find("start"), std::string::npos) << r.out;
}

TEST(RunnerCommand, StartRefusesModesThatExcludeEachOther) {
  for (const auto& [args, message] :
       std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"start", "--events-only", "--once"},
            "--once cannot be combined with --events-only"},
           {{"start", "--events-only", "--account", "acme"},
            "--events-only cannot be combined with --account"}}) {
    Ran r = Execute(args);
    ASSERT_FALSE(r.status.has_value());
    auto e = clibase::AsError(r.status.error());
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->code, "invalid_args");
    EXPECT_EQ(e->message, message);
  }
  Ran extra = Execute({"start", "x"});
  ASSERT_FALSE(extra.status.has_value());
  EXPECT_EQ(clibase::AsError(extra.status.error())->code, "unexpected_args");
}

}  // namespace
}  // namespace vn::cmd::runnercmd
