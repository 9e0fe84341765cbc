// A fake container command first on the search path, for what a real engine
// cannot show on demand (a given info text, an exhausted address pool, an
// old builder's unknown flag, a removal that hangs once). It records every argument
// vector it is called with, so that tests can replay them against the real
// docker client's flag parser.
#ifndef VN_TESTING_TESTUTIL_FAKE_RUNTIME_TEST_UTIL_H_
#define VN_TESTING_TESTUTIL_FAKE_RUNTIME_TEST_UTIL_H_

#include <algorithm>
#include <string>
#include <vector>

#include "cli/internal/checkexec/host.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "testing/testutil/testutil.h"

namespace vn::checkexec::testing {

inline constexpr const char* kFakeRuntimeScript = R"(#!/bin/bash
f=$(mktemp "$FAKE_DIR/call.$(date +%s%N).XXXX"); printf '%s\0' "$@" > "$f"
last="${@: -1}"
case "$1 $2" in
  "info "*)
    if [ -n "$FAKE_INFO_FAIL" ]; then printf '%b\n' "$FAKE_INFO_FAIL"; exit 1; fi
    if [ "$3" = "{{.Host.NetworkBackend}}" ]; then
      printf '%s\n' "${FAKE_BACKEND:-netavark}"; exit 0; fi
    printf '%s\n' "${FAKE_INFO:-[\"name=seccomp\"]}"; exit 0;;
  "network create")
    if [ -n "$FAKE_POOL" ]; then
      echo "Error response from daemon: could not find an available, Non-Overlapping IPv4 Address Pool among the defaults to assign to the network"
      exit 1; fi
    exit 0;;
  "builder prune")
    for a in "$@"; do [ "$a" = --max-used-space ] && { echo "unknown flag: --max-used-space"; exit 125; }; done
    exit 0;;
  "rm "*)
    if [ -n "$FAKE_HANG_RM" ] && [ ! -e "$FAKE_DIR/../rm-hung" ]; then
      touch "$FAKE_DIR/../rm-hung"; sleep 300; fi
    exit 0;;
  "ps "*) printf '%b' "$FAKE_PS"; exit 0;;
  "network ls") printf '%b' "$FAKE_NETWORKS"; exit 0;;
  "network inspect") printf '%s' "$FAKE_NETWORK_JSON"; exit 0;;
  "volume ls") printf '%b' "$FAKE_VOLUMES"; exit 0;;
  "image ls") printf '%b' "$FAKE_IMAGES"; exit 0;;
  "image inspect") [ -n "$FAKE_IMAGE_EXISTS" ] && exit 0
    [ -e "$FAKE_DIR/../image.${last//\//_}" ] && exit 0; exit 1;;
  "build --label")
    for a in "$@"; do [ "$prev" = -t ] && tag="$a"; prev="$a"; done
    sleep "${FAKE_BUILD_SECONDS:-0}"; touch "$FAKE_DIR/../image.${tag//\//_}"; exit 0;;
  "inspect "*) if [ "$3" = "{{.State.Running}}" ]; then echo "${FAKE_RUNNING:-true}"; else echo 10.1.2.3; fi; exit 0;;
  "exec "*) [ "$last" = false ] && exit 1; exit 0;;
  "logs "*) echo "service log line"; exit 0;;
esac
exit 0
)";

class FakeRuntime {
 public:
  // Installs the fake under the given names ("docker", "podman").
  explicit FakeRuntime(std::vector<std::string> names) {
    (void)platform::MkdirAll(bin(), 0755);
    (void)platform::MkdirAll(calls(), 0755);
    for (const auto& n : names) {
      (void)platform::WriteFileAtomic(platform::Join(bin(), n),
                                      kFakeRuntimeScript, {.mode = 0755});
    }
  }
  std::string bin() const { return dir_ / "bin"; }
  std::string calls() const { return dir_ / "calls"; }
  std::string tmp() const { return dir_.path(); }

  // A host that finds the fake first (then the real programs named in
  // real), with the variables the fake reads.
  Host MakeHost(std::vector<std::string> extra,
                std::vector<std::string> real = {}) const {
    std::vector<std::string> env;
    for (auto& kv : platform::Environ()) {
      if (!kv.starts_with("VORNWELL_") && !kv.starts_with("FAKE_") &&
          !kv.starts_with("DOCKER_")) {
        env.push_back(std::move(kv));
      }
    }
    env.push_back("FAKE_DIR=" + calls());
    env.insert(env.end(), extra.begin(), extra.end());
    Host h = EnvHost(std::move(env));
    const std::string b = bin();
    h.look_path = [b, real](std::string_view name) -> Result<std::string> {
      if (std::find(real.begin(), real.end(), name) != real.end()) {
        return platform::LookPath(name);
      }
      const std::string p = platform::Join(b, name);
      if (platform::Stat(p)) return p;
      if (name == "sh" || name == "bash") return platform::LookPath(name);
      return Fail(kErrNotFound, "exec: " + std::string(name) + ": not found");
    };
    h.temp_dir = dir_.path();
    return h;
  }

  // Every argument vector recorded so far.
  std::vector<std::vector<std::string>> Calls() const {
    std::vector<std::vector<std::string>> out;
    auto names = platform::ReadDirNames(calls());
    if (!names) return out;
    std::sort(names->begin(), names->end());
    for (const auto& n : *names) {
      std::string data = testutil::ReadAll(platform::Join(calls(), n));
      std::vector<std::string> argv;
      std::string cur;
      for (char c : data) {
        if (c == '\0') {
          argv.push_back(cur);
          cur.clear();
        } else {
          cur += c;
        }
      }
      out.push_back(std::move(argv));
    }
    return out;
  }
  // The calls whose first words are these.
  std::vector<std::vector<std::string>> CallsOf(
      std::vector<std::string> prefix) const {
    std::vector<std::vector<std::string>> out;
    for (auto& c : Calls()) {
      if (c.size() >= prefix.size() &&
          std::equal(prefix.begin(), prefix.end(), c.begin())) {
        out.push_back(std::move(c));
      }
    }
    return out;
  }
  void Clear() const {
    if (auto names = platform::ReadDirNames(calls())) {
      for (const auto& n : *names)
        (void)platform::Remove(platform::Join(calls(), n));
    }
  }

 private:
  testutil::TempDir dir_;
};

}  // namespace vn::checkexec::testing

#endif  // VN_TESTING_TESTUTIL_FAKE_RUNTIME_TEST_UTIL_H_
