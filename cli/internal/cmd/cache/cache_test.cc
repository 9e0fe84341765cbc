/*
 * Runs the cache commands against a fake app, with recording lambdas or empty fields as their
 * bodies. It checks which body is called, what flag values reach it and which errors the user
 * sees.
 */
#include "cli/internal/cmd/cache/cache.h"

#include <gtest/gtest.h>

#include <sstream>

#include "cli/clibase/error.h"
#include "testing/testutil/fake_app.h"

namespace vn::cmd::cachecmd {
namespace {

// Prunes are kept in call order as pairs of the size text and the dry-run flag.
struct Calls {
  int status = 0;
  std::vector<std::pair<std::string, bool>> prunes;
};

// Builds a new command for each call, so flags set by one run cannot leak into the next.
Status Execute(Deps deps, std::vector<std::string> args) {
  auto app = std::make_shared<testutil::FakeApp>();
  clibase::Options opts;
  auto cmd = NewCommand(app, opts, std::move(deps));
  std::ostringstream sink;
  cmd->SetOut(&sink);
  cmd->SetErr(&sink);
  return cmd->Execute(std::move(args));
}

TEST(CacheCommands, HandTheirFlagsToTheBodies) {
  Calls calls;
  Deps d;
  d.RunCacheStatus = [&](const clibase::Options&) {
    ++calls.status;
    return Ok();
  };
  d.RunCachePrune = [&](const clibase::Options&, std::string_view max,
                        bool dry) {
    calls.prunes.emplace_back(std::string(max), dry);
    return Ok();
  };
  ASSERT_TRUE(Execute(d, {}).has_value());
  ASSERT_TRUE(Execute(d, {"status"}).has_value());
  // One call comes from the bare command and one from its status child.
  EXPECT_EQ(calls.status, 2);
  ASSERT_TRUE(Execute(d, {"prune", "--dry-run"}).has_value());
  ASSERT_TRUE(Execute(d, {"prune", "--max", "2G"}).has_value());
  // A flag that was not given arrives as its default: an empty size in the first run, false in the
  // second.
  EXPECT_EQ(calls.prunes, (std::vector<std::pair<std::string, bool>>{
                              {"", true}, {"2G", false}}));

  // The usage hint must name the subcommand, not its parent.
  auto extra = Execute(d, {"status", "x"});
  ASSERT_FALSE(extra.has_value());
  EXPECT_EQ(clibase::AsError(extra.error())->code, "unexpected_args");
  EXPECT_EQ(clibase::AsError(extra.error())->hint, "Usage: vn cache status");
}

TEST(CacheCommands, EmptyFieldsAreNotConfigured) {
  for (const auto& [args, message] :
       std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{}, "cache command is not configured"},
           {{"status"}, "cache status command is not configured"},
           {{"prune"}, "cache prune command is not configured"}}) {
    // The empty braces make a Deps with both functions unset.
    auto s = Execute({}, args);
    ASSERT_FALSE(s.has_value());
    auto e = clibase::AsError(s.error());
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->code, "unsupported");
    EXPECT_EQ(e->message, message);
    EXPECT_EQ(e->hint, "");
  }
}

}  // namespace
}  // namespace vn::cmd::cachecmd
