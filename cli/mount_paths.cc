/*
 * Turns a run's invocation into its mount folders by handing the mountd path rules the same home
 * override, home folder and environment lookup, so the state folder and the runtime folder are
 * both chosen under one override.
 */
#include "cli/mount_paths.h"

#include <map>
#include <string_view>

#include "cli/mountd/control.h"
#include "cli/mountd/records.h"

namespace vn::cli {

std::string MountHomeOverride(const Invocation& inv) {
  return inv.home != inv.Getenv("HOME") ? inv.home : std::string();
}

std::string MountsRootOf(const Invocation& inv) {
  return mountd::MountsRoot(MountHomeOverride(inv), inv.home,
                            [&inv](std::string_view k) { return inv.Getenv(k); });
}

std::string MountRuntimeDirOf(const Invocation& inv) {
  return mountd::RuntimeDir(
      MountHomeOverride(inv), inv.home,
      inv.env.value_or(std::map<std::string, std::string>{}),
      [&inv](const std::string& k) { return inv.Getenv(k); });
}

}  // namespace vn::cli
