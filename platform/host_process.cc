/*
 * Names a process by its id and start time, writes that pair into name prefixes and reads it back.
 * SelfHostProcess and OwnerTag make the mark, ParseOwnerTag recovers the process from a name, and
 * IsHostProcessAlive tells whether that owner still runs. A start of 0 means unknown throughout,
 * and then the id alone decides.
 */
#include "platform/host_process.h"

#include <fmt/format.h>

#include "platform/process.h"

namespace vn::platform {

HostProcess SelfHostProcess() {
  const int pid = Getpid();
  return {pid, ProcessStartTicks(pid).value_or(0)};
}

bool IsHostProcessAlive(const HostProcess& p) {
  if (p.start_ticks == 0) return p.pid == Getpid() || ProcessAlive(p.pid);
  if (!ProcessAlive(p.pid)) return false;
  const std::optional<uint64_t> start = ProcessStartTicks(p.pid);
  return !start || *start == p.start_ticks;
}

std::string OwnerTag(const HostProcess& p) {
  if (p.start_ticks == 0) return fmt::format("p{}-", p.pid);
  return fmt::format("p{}-t{}-", p.pid, p.start_ticks);
}

const std::string& SelfOwnerTag() {
  struct Tag {
    int pid = 0;
    std::string text;
  };
  thread_local Tag tag;
  // A forked child inherits the cached tag but has another id, so the tag is made anew.
  if (const int pid = Getpid(); tag.pid != pid) {
    tag = {pid, OwnerTag(SelfHostProcess())};
  }
  return tag.text;
}

namespace {

// The decimal number at the start of s up to the dash that ends it, of at
// most max_digits digits; what follows the dash stays in s.
std::optional<uint64_t> NumberBeforeDash(std::string_view& s,
                                         size_t max_digits) {
  const size_t dash = s.find('-');
  // The dash's index is the number of digits. Nine digits fit an int and nineteen a uint64_t, so n
  // cannot overflow.
  if (dash == 0 || dash == std::string_view::npos || dash > max_digits)
    return std::nullopt;
  uint64_t n = 0;
  for (char c : s.substr(0, dash)) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  s.remove_prefix(dash + 1);
  return n;
}

}  // namespace

std::optional<HostProcess> ParseOwnerTag(std::string_view name,
                                         std::string_view prefix) {
  if (!name.starts_with(prefix)) return std::nullopt;
  std::string_view rest = name.substr(prefix.size());
  if (!rest.starts_with('p')) return std::nullopt;
  rest.remove_prefix(1);
  const std::optional<uint64_t> pid = NumberBeforeDash(rest, 9);
  if (!pid || *pid == 0) return std::nullopt;
  HostProcess owner{static_cast<int>(*pid), 0};
  if (rest.starts_with('t')) {
    rest.remove_prefix(1);
    // An unreadable start counts as unknown. With prefix "tmp-", "tmp-p12-t34-x" gives id 12 and
    // start 34.
    owner.start_ticks = NumberBeforeDash(rest, 19).value_or(0);
  }
  return owner;
}

}  // namespace vn::platform
