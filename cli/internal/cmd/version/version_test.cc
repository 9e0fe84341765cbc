// `vn version`: the record, its text and JSON forms and the update line.
#include "cli/internal/cmd/version/version.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/clibase/error.h"
#include "cli/clibase/output.h"
#include "cli/runner.h"

namespace vn::cmd::version {
namespace {

using cli::Runner;

// One run with its own streams and lookup counter. The runner keeps pointers to out and err, which
// are declared before it and so are destroyed after it.
struct VersionRun {
  std::ostringstream out, err;
  Runner runner;
  int latest_asked = 0;

  VersionRun() {
    runner.Stdout = &out;
    runner.Stderr = &err;
  }
  Status Run(const Output& info, const clibase::Options& opts,
             std::string latest) {
    Deps deps;
    deps.Info = [info] { return info; };
    // The lambda counts through this, so it may be called only while the VersionRun exists; latest
    // is its own copy.
    deps.LatestKnownRelease = [this, latest](const Context&) {
      latest_asked++;
      return latest;
    };
    deps.UpgradeHint = [] { return std::string("vn upgrade"); };
    return runVersion(*runner.asApp(), deps, Context::Background(), opts);
  }
};

TEST(VersionTest, TextAndUpdateLine) {
  Output full = VersionInfo("v1.2.0", "sha256:abc", "2026-01-02T03:04:05Z");
  full.dirty = true;
  struct Case {
    Output info;
    std::string latest;
    std::string text;
  };
  const std::string tc = "toolchain: " + full.toolchain_version + "\n";
  // In turn: a newer release with every optional line, the same release, no known release, and an
  // unstamped build, which prints no update line even though v9.0.0 is on offer.
  const Case cases[] = {
      {full, "v1.3.0",
       "vn version v1.2.0\ncommit: sha256:abc\nbuilt: 2026-01-02T03:04:05Z\n" +
           tc + "dirty: true\nupdate: v1.3.0 is available; run vn upgrade\n"},
      {VersionInfo("v1.2.0", "", ""), "v1.2.0", "vn version v1.2.0\n" + tc},
      {VersionInfo("v1.2.0", "", ""), "", "vn version v1.2.0\n" + tc},
      {VersionInfo("", "", ""), "v9.0.0", "vn version dev\n" + tc},
  };
  for (const Case& c : cases) {
    // A fresh run for each case keeps the output of one out of the comparison of the next.
    VersionRun run;
    ASSERT_TRUE(run.Run(c.info, {}, c.latest));
    EXPECT_EQ(run.out.str(), c.text);
  }
  // The toolchain is the compiler that built this very test.
#if defined(__clang__)
  EXPECT_EQ(full.toolchain_version, "clang " __clang_version__);
#else
  EXPECT_EQ(full.toolchain_version, "gcc " __VERSION__);
#endif
}

TEST(VersionTest, JSONLeavesOutEmptyFieldsAndNeverLooksUp) {
  VersionRun run;
  clibase::Options opts;
  opts.format = "json";
  // v9.0.0 is newer than v1.2.0, so a text run would ask for it and print the update line; the
  // zero count below shows that JSON output returns before the lookup.
  ASSERT_TRUE(run.Run(VersionInfo("v1.2.0", "", ""), opts, "v9.0.0"));
  // ordered_json keeps the keys as they were written. Plain nlohmann::json sorts them, which would
  // put dirty first and hide a change of order.
  auto j = nlohmann::ordered_json::parse(run.out.str());
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "toolchain_version",
                                            "dirty"}));
  EXPECT_EQ(j["version"], "v1.2.0");
  EXPECT_EQ(run.latest_asked, 0);

  // The counterpart: a build date that is set does appear. Key order does not matter here, so
  // plain json will do.
  VersionRun full;
  ASSERT_TRUE(full.Run(VersionInfo("v1.2.0", "c", "d"), opts, ""));
  EXPECT_EQ(nlohmann::json::parse(full.out.str())["build_date"], "d");
}

TEST(VersionTest, CommandRefusesArguments) {
  Runner r;
  std::ostringstream out;
  r.Stdout = &out;
  clibase::Options opts;
  // Empty Deps are enough, since the run is expected to be refused for its arguments.
  auto cmd = NewCommand(r.asApp(), opts, {});
  cmd->SetOut(&out);
  cmd->SetErr(&out);
  cmd->SilenceErrors = true;
  cmd->SilenceUsage = true;
  Status s = cmd->Execute({"extra"});
  ASSERT_FALSE(s);
  // AsError gets the typed error back out of the status, so that code and hint can be checked
  // apart from the message.
  auto e = clibase::AsError(s.error());
  ASSERT_TRUE(e);
  EXPECT_EQ(e->code, "unexpected_args");
  EXPECT_EQ(e->hint, "Usage: vn version [--format text|json] [--json]");
  // The declared schema is the record's fields, in the order JSON writes them.
  EXPECT_EQ(clibase::SchemaOutputFields(&cmd->Annotations),
            (std::vector<std::string>{"version", "commit", "build_date",
                                      "toolchain_version", "dirty"}));
}

}  // namespace
}  // namespace vn::cmd::version
