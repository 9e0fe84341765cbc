// The real container engine of the executor's tests and benchmarks: podman
// with a containers configuration of our own (runtime runc, cgroup manager
// cgroupfs, open-file and process limits within this machine's hard limits;
// never the system's file) and a small local image made from the static
// busybox, since no registry is reachable. Shared by the test processes of
// one machine: the configuration and the image are made once, under a lock.
#ifndef VN_CLI_INTERNAL_CHECKEXEC_PODMAN_TEST_UTIL_H_
#define VN_CLI_INTERNAL_CHECKEXEC_PODMAN_TEST_UTIL_H_

#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/internal/checkexec/host.h"
#include "cli/internal/checkexec/runtime.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace vn::checkexec::testing {

inline constexpr const char* kBusyboxImage = "localhost/vn-test-busybox:1";
inline constexpr const char* kServiceImage = "localhost/vn-test-httpd:1";

class PodmanFixture {
 public:
  // Empty when podman runs; otherwise why not.
  static const std::string& Problem() {
    static const std::string* problem = new std::string(Prepare());
    return *problem;
  }

  static std::string Dir() {
    return "/tmp/vn-podman-test-" + std::to_string(::getuid());
  }
  static std::string ConfPath() { return Dir() + "/containers.conf"; }

  // The process environment with our containers configuration, podman as
  // the runtime, and the check cache in cache_dir; plus extra entries.
  static Host MakeHost(const std::string& cache_dir, RuntimeCache* cache,
                       std::vector<std::string> extra = {}) {
    std::vector<std::string> env;
    for (auto& kv : platform::Environ()) {
      if (kv.starts_with("CONTAINERS_CONF=") || kv.starts_with("VORNWELL_")) {
        continue;
      }
      env.push_back(std::move(kv));
    }
    env.push_back("CONTAINERS_CONF=" + ConfPath());
    env.push_back("VORNWELL_CONTAINER_RUNTIME=podman");
    env.push_back("VORNWELL_CHECK_CACHE_DIR=" + cache_dir);
    env.insert(env.end(), extra.begin(), extra.end());
    Host h = EnvHost(std::move(env));
    h.runtimes = cache;
    return h;
  }

  // Runs podman with our configuration and the extra environment entries;
  // standard output, or "" on failure, when its error output goes to err.
  static std::string Podman(std::vector<std::string> args, bool* ok = nullptr,
                            const std::vector<std::string>& extra = {},
                            std::string* err = nullptr) {
    platform::Command c;
    c.argv = {"podman"};
    c.argv.insert(c.argv.end(), args.begin(), args.end());
    c.env = platform::Environ();
    c.env->push_back("CONTAINERS_CONF=" + ConfPath());
    c.env->insert(c.env->end(), extra.begin(), extra.end());
    c.stderr_mode = platform::Stdio::kCapture;
    auto r = platform::RunCommand(Context::Background(), c);
    bool good = r && r->exit_code == 0;
    if (ok) *ok = good;
    if (err && !good) *err = r ? r->stderr_data : r.error().message();
    return good ? r->stdout_data : "";
  }

 private:
  static std::string Prepare() {
    if (!platform::LookPath("podman")) return "podman is not installed";
    if (!platform::Stat("/bin/busybox")) return "busybox-static is missing";
    (void)platform::MkdirAll(Dir(), 0700);
    // One writer per machine: the configuration and the image are shared.
    int lock =
        ::open((Dir() + "/lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0) return "cannot lock " + Dir();
    std::string problem = PrepareLocked();
    ::close(lock);
    return problem;
  }

  static std::string PrepareLocked() {
    struct rlimit nofile {
    }, nproc{};
    ::getrlimit(RLIMIT_NOFILE, &nofile);
    ::getrlimit(RLIMIT_NPROC, &nproc);
    auto cap = [](rlim_t hard, rlim_t want) {
      return std::to_string(hard == RLIM_INFINITY ? want
                                                  : std::min(hard, want));
    };
    const std::string n = cap(nofile.rlim_max, 65536);
    const std::string p = cap(nproc.rlim_max, 16384);
    const std::string conf =
        "[containers]\n"
        "default_ulimits = [\"nofile=" +
        n + ":" + n + "\", \"nproc=" + p + ":" + p +
        "\"]\n"
        "[engine]\n"
        "runtime = \"runc\"\n"
        "cgroup_manager = \"cgroupfs\"\n"
        "events_logger = \"file\"\n";
    auto have = platform::ReadFile(ConfPath());
    if (!have || *have != conf) {
      if (!platform::WriteFileAtomic(ConfPath(), conf, {.mode = 0644})) {
        return "cannot write " + ConfPath();
      }
    }
    bool ok = false;
    Podman({"image", "exists", kServiceImage}, &ok);
    if (ok) return "";
    // A root file system of busybox and its applets, imported as an image.
    const std::string rootfs = Dir() + "/rootfs";
    std::error_code ec;
    std::filesystem::remove_all(rootfs, ec);
    for (const char* d : {"/bin", "/tmp", "/etc", "/root", "/workspace"}) {
      std::filesystem::create_directories(rootfs + d, ec);
    }
    std::filesystem::permissions(rootfs + "/tmp", std::filesystem::perms::all,
                                 ec);
    std::filesystem::copy_file("/bin/busybox", rootfs + "/bin/busybox", ec);
    std::filesystem::permissions(rootfs + "/bin/busybox",
                                 std::filesystem::perms(0755), ec);
    platform::Command list;
    list.argv = {"/bin/busybox", "--list"};
    auto applets = platform::RunCommand(Context::Background(), list);
    if (!applets || applets->exit_code != 0) return "busybox --list failed";
    std::string name;
    for (char ch : applets->stdout_data) {
      if (ch != '\n') {
        name += ch;
        continue;
      }
      if (!name.empty() && name != "busybox") {
        (void)platform::Symlink("busybox", rootfs + "/bin/" + name);
      }
      name.clear();
    }
    (void)platform::WriteFileAtomic(rootfs + "/etc/passwd",
                                    "root:x:0:0:root:/root:/bin/sh\n",
                                    {.mode = 0644});
    const std::string tar = Dir() + "/rootfs.tar";
    platform::Command pack;
    pack.argv = {"tar", "-C", rootfs, "-cf", tar, "."};
    auto packed = platform::RunCommand(Context::Background(), pack);
    if (!packed || packed->exit_code != 0) return "cannot pack the image";
    Podman({"import", "--change", "ENV PATH=/bin", "--change",
            "CMD [\"/bin/sh\"]", tar, kBusyboxImage},
           &ok);
    if (!ok) return "podman import failed";
    // The service image: busybox's web server answering on port 8080.
    std::filesystem::create_directories(rootfs + "/www", ec);
    (void)platform::WriteFileAtomic(rootfs + "/www/index.html",
                                    "hello-from-service\n", {.mode = 0644});
    const std::string svc_tar = Dir() + "/service.tar";
    pack.argv = {"tar", "-C", rootfs, "-cf", svc_tar, "."};
    packed = platform::RunCommand(Context::Background(), pack);
    if (!packed || packed->exit_code != 0) return "cannot pack the image";
    Podman({"import", "--change", "ENV PATH=/bin", "--change",
            "CMD [\"/bin/httpd\", \"-f\", \"-p\", \"8080\", \"-h\", "
            "\"/www\"]",
            svc_tar, kServiceImage},
           &ok);
    return ok ? "" : "podman import of the service image failed";
  }
};

}  // namespace vn::checkexec::testing

#define VN_REQUIRE_PODMAN()                                      \
  do {                                                           \
    const std::string& vn_podman_problem =                       \
        ::vn::checkexec::testing::PodmanFixture::Problem();      \
    ASSERT_TRUE(vn_podman_problem.empty()) << vn_podman_problem; \
  } while (0)

#endif  // VN_CLI_INTERNAL_CHECKEXEC_PODMAN_TEST_UTIL_H_
