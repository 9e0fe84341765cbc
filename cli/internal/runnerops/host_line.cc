#include "cli/internal/runnerops/host_line.h"

#include <fmt/format.h>

#include <cmath>
#include <vector>

#include "core/strings/strings.h"

namespace vn::runnerops {

namespace {

// A value of a unit: whole when it is 10 or more or within 0.05 of a whole
// number (halves away from zero), else with one decimal.
std::string FormatUnitValue(std::string_view unit, double x) {
  const double whole = std::round(x);
  if (x >= 10 || std::fabs(x - whole) < 0.05) {
    return fmt::format("{:.0f} {}", whole, unit);
  }
  return fmt::format("{:.1f} {}", x, unit);
}

}  // namespace

std::string FormatByteSize(int64_t n) {
  if (n <= 0) return "";
  struct Unit {
    int shift;
    const char* name;
  };
  for (Unit u :
       {Unit{40, "TiB"}, Unit{30, "GiB"}, Unit{20, "MiB"}, Unit{10, "KiB"}}) {
    if (n >= (int64_t{1} << u.shift)) {
      return FormatUnitValue(
          u.name,
          static_cast<double>(n) / static_cast<double>(int64_t{1} << u.shift));
    }
  }
  return fmt::format("{} B", n);
}

std::string FormatRunnerSpec(const vornwell::core::v1::RunnerMetadata* m) {
  if (m == nullptr) return "";
  std::vector<std::string> parts;
  auto add = [&](std::string p) {
    if (!p.empty()) parts.push_back(std::move(p));
  };
  std::string os = strings::Trim(m->os_version());
  add(os.empty() ? strings::Trim(m->os()) : os);
  add(strings::Trim(m->arch()));
  std::vector<std::string> hw;
  if (m->cpu_cores() > 0) hw.push_back(fmt::format("{}c", m->cpu_cores()));
  if (std::string mem = FormatByteSize(m->memory_bytes()); !mem.empty())
    hw.push_back(std::move(mem));
  add(strings::Join(hw, "/"));
  add(strings::Join(std::vector<std::string>(m->container_runtimes().begin(),
                                             m->container_runtimes().end()),
                    ","));
  if (m->check_concurrency() == 1) add("1 slot");
  if (m->check_concurrency() > 1)
    add(fmt::format("{} slots", m->check_concurrency()));
  return strings::Join(parts, " \u00b7 ");
}

}  // namespace vn::runnerops
