#include "cli/internal/runnerops/host.h"

#include <gtest/gtest.h>

#include "cli/clibase/output.h"
#include "cli/internal/runnerops/records.h"

namespace vn::runnerops {
namespace {

TEST(RunnerHostTest, ListsAreNormalisedAndTheRecordFilled) {
  EXPECT_EQ(NormalizeUniqueStrings({" GPU", "gpu", "", "  ", "Ci"}, true),
            (std::vector<std::string>{"gpu", "ci"}));
  EXPECT_TRUE(NormalizeUniqueStrings({" ", ""}, true).empty());

  auto m = CollectRunnerMetadata({"GPU ", "gpu"}, {"Podman", "podman", ""},
                                 true, -3);
  EXPECT_EQ(m.os(), "linux");
  EXPECT_EQ(m.arch(), "amd64");
  EXPECT_GE(m.cpu_cores(), 1);
  EXPECT_GT(m.memory_bytes(), 0);
  EXPECT_GT(m.disk_free_bytes(), 0);
  EXPECT_FALSE(m.os_version().empty());
  EXPECT_EQ(m.check_concurrency(), 0) << "negative slots read as 0";
  ASSERT_EQ(m.labels_size(), 1);
  EXPECT_EQ(m.labels(0), "gpu");
  ASSERT_EQ(m.container_runtimes_size(), 1);
  EXPECT_EQ(m.container_runtimes(0), "podman");
  EXPECT_TRUE(m.allow_host_exec());
  EXPECT_GE(m.uptime_seconds(), 0);
  // The platform facts are computed once.
  EXPECT_EQ(&CachedPlatformHostInfo(), &CachedPlatformHostInfo());
}

TEST(RunnerRecordsTest, DaemonRecordsOmitWhatIsEmpty) {
  v1::AgentDaemon d;
  d.set_id("rn_1");
  d.set_name("y");
  d.set_display_name("   ");
  auto* ref = d.add_exposed_to();
  ref->set_account("acme");
  ref->set_slice("web");
  DaemonOutput o = DaemonToOutput(&d);
  EXPECT_EQ(o.ShownName(), "y");
  auto j = clibase::ToJSON(o);
  ASSERT_TRUE(j);
  EXPECT_FALSE(j->contains("metadata"));
  EXPECT_FALSE(j->contains("stats_24h"));
  EXPECT_FALSE(j->contains("labels"));
  EXPECT_EQ((*j)["mine"], false);
  EXPECT_EQ((*j)["manageable"], false);
  EXPECT_EQ((*j)["exposed_to"][0], "acme:web");

  d.set_name(" ");
  EXPECT_EQ(DaemonToOutput(&d).ShownName(), "");
  v1::RunnerMetadata m;
  m.set_os("linux");
  auto mj = clibase::ToJSON(*MetadataToOutput(&m));
  ASSERT_TRUE(mj);
  EXPECT_EQ(mj->dump(), R"({"os":"linux"})");
  EXPECT_EQ(DaemonToOutput(nullptr).id, "");
}

}  // namespace
}  // namespace vn::runnerops
