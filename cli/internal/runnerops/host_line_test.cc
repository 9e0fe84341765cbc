#include "cli/internal/runnerops/host_line.h"

#include <gtest/gtest.h>

namespace vn::runnerops {
namespace {

TEST(RunnerSpecTest, ByteSizesAndOneLineSummaries) {
  for (auto [n, want] : std::vector<std::pair<int64_t, std::string>>{
           {0, ""},
           {-5, ""},
           {1023, "1023 B"},
           {1024, "1 KiB"},
           {1536, "1.5 KiB"},
           {static_cast<int64_t>(10.4 * (int64_t{1} << 30)), "10 GiB"},
           {static_cast<int64_t>(1.96 * (int64_t{1} << 30)), "2 GiB"},
           {int64_t{3} << 40, "3 TiB"}}) {
    EXPECT_EQ(FormatByteSize(n), want) << n;
  }

  EXPECT_EQ(FormatRunnerSpec(nullptr), "");
  vornwell::core::v1::RunnerMetadata m;
  m.set_os("linux");
  m.set_check_concurrency(1);
  EXPECT_EQ(FormatRunnerSpec(&m), "linux \u00b7 1 slot");
  m.set_os_version(" Debian 12 ");
  m.set_arch("amd64");
  m.set_cpu_cores(8);
  m.add_container_runtimes("docker");
  m.add_container_runtimes("podman");
  m.set_check_concurrency(4);
  EXPECT_EQ(
      FormatRunnerSpec(&m),
      "Debian 12 \u00b7 amd64 \u00b7 8c \u00b7 docker,podman \u00b7 4 slots");
  m.set_cpu_cores(0);
  m.set_memory_bytes(int64_t{32} << 30);
  m.clear_container_runtimes();
  m.set_check_concurrency(0);
  EXPECT_EQ(FormatRunnerSpec(&m), "Debian 12 \u00b7 amd64 \u00b7 32 GiB");
}

}  // namespace
}  // namespace vn::runnerops
