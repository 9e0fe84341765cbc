#include "cli/internal/runnerops/service.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "cli/clibase/error.h"
#include "cli/internal/checkexec/host.h"
#include "cli/internal/checkexec/runtime.h"
#include "core/encoding/duration.h"
#include "core/paths/paths.h"
#include "core/strings/strings.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/unix_socket.h"

namespace vn::runnerops {

namespace {

constexpr std::string_view kUnsupported =
    "vn runner install supports Linux (systemd) and macOS (launchd)";

bool SupportedOS(std::string_view os) {
  return os == "linux" || os == "darwin";
}

bool ValidName(std::string_view n) {
  if (n.empty() || n.size() > 64) return false;
  auto alnum = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c >= '0' && c <= '9');
  };
  if (!alnum(n[0])) return false;
  return std::all_of(n.begin(), n.end(), [&](char c) {
    return alnum(c) || c == '.' || c == '_' || c == '-';
  });
}

std::string EnvValue(const std::vector<std::string>& environ,
                     std::string_view name) {
  std::string value;
  for (const std::string& e : environ) {
    if (e.size() > name.size() && e.compare(0, name.size(), name) == 0 &&
        e[name.size()] == '=')
      return e.substr(name.size() + 1);
  }
  return value;
}

Error ServiceCommandError(std::string_view line, std::string_view output,
                          const Error& err) {
  std::string out = strings::Trim(output);
  std::string text = out.empty()
                         ? std::string(line)
                         : std::string(line) + ": " + err.Text() + ": " + out;
  if (out.empty()) return err.Wrap(text);
  return Error(text);
}

std::string DurationText(std::chrono::nanoseconds d) {
  return encoding::FormatDuration(d);
}

bool IsDirectory(const std::string& p) {
  auto info = platform::Stat(p);
  return info && info->IsDir();
}

Status RunServiceCommand(const Context& ctx, const ServiceProbes& p,
                         const std::string& program,
                         const std::vector<std::string>& args) {
  auto [out, st] = p.command(ctx, program, args);
  if (st) return Ok();
  std::string line = program;
  for (const std::string& a : args) line += " " + a;
  return Fail(ServiceCommandError(line, out, st.error()));
}

void LaunchdString(std::string& out, std::string_view key,
                   std::string_view value) {
  out += "  <key>" + XMLEscape(key) + "</key>\n  <string>" + XMLEscape(value) +
         "</string>\n";
}

Status ConfigureLaunchdDockerEnv(std::string_view service_home,
                                 std::map<std::string, std::string>& env,
                                 bool create) {
  if (strings::Blank(service_home)) return Ok();
  const std::string home(service_home);
  if (strings::Blank(env["DOCKER_HOST"])) {
    std::string sock = platform::Join(home, ".orbstack/run/docker.sock");
    if (platform::Lstat(sock))
      env["DOCKER_HOST"] = "unix://" + sock;
    else
      env.erase("DOCKER_HOST");
  }
  if (strings::Blank(env["DOCKER_CONFIG"])) {
    std::string dir = platform::Join(home, ".vornwell/docker-config");
    env["DOCKER_CONFIG"] = dir;
    if (create) {
      VN_CHECK_OK(platform::MkdirAll(dir, 0700));
      std::string cfg = platform::Join(dir, "config.json");
      auto info = platform::Lstat(cfg);
      if (!info && platform::IsNotExist(info.error())) {
        platform::AtomicWriteOptions wo;
        wo.mode = 0600;
        VN_CHECK_OK(platform::WriteFileAtomic(cfg, "{}\n", wo));
      }
    }
  }
  return Ok();
}

}  // namespace

ServiceProbes MergeServiceProbes(const ServiceProbes* o) {
  ServiceProbes p;
  p.os_name = "linux";
  p.executable = [] { return platform::Executable(); };
  p.eval_symlinks = [](const std::string& path) {
    return platform::Realpath(path);
  };
  p.look_path = [](std::string_view name) { return platform::LookPath(name); };
  p.command = [](const Context& ctx, const std::string& program,
                 const std::vector<std::string>& args) {
    platform::Command cmd;
    cmd.argv.push_back(program);
    cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
    cmd.merge_stderr = true;
    auto res = platform::RunCommand(ctx, cmd);
    if (!res)
      return std::make_pair(std::string(),
                            Status(std::unexpected(res.error())));
    return std::make_pair(res->stdout_data, res->Err());
  };
  p.environ = [] { return platform::Environ(); };
  p.uid = [] { return static_cast<int>(platform::CurrentUID()); };
  p.user_name = [] {
    std::string u = strings::Trim(platform::Getenv("USER"));
    if (!u.empty()) return u;
    auto name = platform::CurrentUserName();
    return name ? *name : std::string("<user>");
  };
  p.user_home = [] { return platform::HomeDir(); };
  if (o == nullptr) return p;
  if (!o->os_name.empty()) p.os_name = o->os_name;
  if (o->executable) p.executable = o->executable;
  if (o->eval_symlinks) p.eval_symlinks = o->eval_symlinks;
  if (o->look_path) p.look_path = o->look_path;
  if (o->command) p.command = o->command;
  if (o->environ) p.environ = o->environ;
  if (o->uid) p.uid = o->uid;
  if (o->user_name) p.user_name = o->user_name;
  p.user_home = o->user_home;
  return p;
}

std::string DefaultRunnerName() {
  auto host = platform::Hostname();
  if (!host || strings::Blank(*host)) return "vn-runner";
  return *host;
}

std::string ResolvedRunnerName(std::string_view name) {
  std::string t = strings::Trim(name);
  return t.empty() ? DefaultRunnerName() : t;
}

Result<std::string> NormalizedServiceName(std::string_view name) {
  std::string n = ResolvedRunnerName(name);
  if (!ValidName(n)) {
    return Fail(clibase::UserError(
        "invalid_args", "invalid runner name: " + n,
        "Use 1-64 letters, digits, dots, underscores, or hyphens, starting "
        "with a letter or digit."));
  }
  return n;
}

std::string SystemdUnitName(std::string_view name) {
  return "vn-runner-" + std::string(name) + ".service";
}
std::string LaunchdLabel(std::string_view name) {
  return "io.vornwell.runner." + std::string(name);
}

Result<std::string> ServiceExecutable(const ServiceProbes& p) {
  VN_TRY(exe, p.executable());
  std::string resolved = exe;
  if (auto r = p.eval_symlinks(exe)) resolved = *r;
  if (auto found = p.look_path("vn")) {
    if (auto r = p.eval_symlinks(*found); r && *r == resolved) return *found;
  }
  return resolved;
}

std::string ServicePathWithStandardDirs(
    std::string_view home, std::string_view path,
    const std::function<bool(const std::string&)>& is_dir) {
  std::vector<std::string> kept;
  std::set<std::string> seen;
  for (const std::string& raw : strings::Split(path, ':')) {
    std::string entry = strings::Trim(raw);
    if (entry.empty()) continue;
    if (seen.insert(paths::Clean(entry)).second) kept.push_back(entry);
  }
  std::vector<std::string> candidates = {"/usr/local/go/bin",
                                         "/opt/podman/bin"};
  if (!strings::Blank(home)) {
    candidates.push_back(std::string(home) + "/go/bin");
    candidates.push_back(std::string(home) + "/.orbstack/bin");
  }
  for (const std::string& c : candidates) {
    std::string clean = paths::Clean(c);
    if (seen.count(clean) == 0 && is_dir(clean)) {
      seen.insert(clean);
      kept.push_back(clean);
    }
  }
  return strings::Join(kept, ":");
}

bool ServiceSecretEnv(std::string_view name) {
  std::string up(name);
  for (char& c : up) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  for (std::string_view w : {"TOKEN", "SECRET", "PASSWORD", "KEY", "AUTH",
                             "BEARER", "COOKIE", "CREDENTIAL", "DSN"}) {
    if (up.find(w) != std::string::npos) return true;
  }
  return false;
}

std::map<std::string, std::string> ServiceEnvironment(
    std::string_view home, const std::vector<std::string>& environ) {
  std::string path;
  for (const std::string& e : environ) {
    if (e.starts_with("PATH=")) {
      path = e.substr(5);
      break;
    }
  }
  std::map<std::string, std::string> env;
  env["HOME"] = std::string(home);
  env["PATH"] = ServicePathWithStandardDirs(home, path, IsDirectory);
  static const std::set<std::string, std::less<>> kCarried = {
      "DOCKER_HOST",
      "DOCKER_CONFIG",
      "CONTAINER_HOST",
      "CONTAINERS_CONF",
      "XDG_RUNTIME_DIR",
      "CONTAINER_CONNECTION",
      "CONTAINERS_STORAGE_CONF",
      "CONTAINERS_REGISTRIES_CONF"};
  for (const std::string& e : environ) {
    size_t eq = e.find('=');
    if (eq == std::string::npos) continue;
    std::string name = e.substr(0, eq), value = e.substr(eq + 1);
    if (kCarried.count(name) > 0 && !strings::Blank(value)) {
      env[name] = value;
    } else if (name.starts_with("VORNWELL_") && !ServiceSecretEnv(name)) {
      env[name] = value;
    }
  }
  return env;
}

Result<std::string> ServiceHome(std::string_view home, const ServiceProbes& p) {
  if (p.user_home) {
    if (auto h = p.user_home(); h && !strings::Blank(*h)) return *h;
  }
  if (!strings::Blank(home)) return std::string(home);
  return Fail(clibase::UserError("no_home", "cannot find your home directory",
                                 "Set HOME."));
}

std::string ServiceFilePath(std::string_view os, std::string_view service_home,
                            std::string_view name,
                            const std::vector<std::string>& environ) {
  const std::string home(service_home);
  if (os == "darwin") {
    return platform::Join(
        home, "Library/LaunchAgents/" + LaunchdLabel(name) + ".plist");
  }
  std::string config = strings::Trim(EnvValue(environ, "XDG_CONFIG_HOME"));
  if (!config.starts_with("/")) config = platform::Join(home, ".config");
  return platform::Join(config, "systemd/user/" + SystemdUnitName(name));
}

bool IsServiceInstalled(std::string_view home, std::string_view name,
                        const ServiceProbes& p) {
  if (!SupportedOS(p.os_name)) return false;
  auto n = NormalizedServiceName(name);
  if (!n) return false;
  auto sh = ServiceHome(home, p);
  if (!sh) return false;
  return platform::Lstat(ServiceFilePath(p.os_name, *sh, *n, p.environ()))
      .has_value();
}

bool RunningUnderServiceManager(const std::vector<std::string>& environ) {
  for (const std::string& e : environ) {
    if (e.starts_with("INVOCATION_ID=") && !strings::Blank(e.substr(14)))
      return true;
    if (e.starts_with("XPC_SERVICE_NAME=") &&
        strings::Trim(e.substr(17)).starts_with("io.vornwell.runner."))
      return true;
  }
  return false;
}

std::string ShellArg(std::string_view s) {
  if (s.empty()) return "''";
  bool plain = std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' ||
           c == '/' || c == ':' || c == '@';
  });
  if (plain) return std::string(s);
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  return out + "'";
}

std::string FormatInstallCommand(const InstallOptions& o) {
  std::vector<std::string> w = {"vn", "runner", "install"};
  if (!strings::Blank(o.name)) {
    w.push_back("--name");
    w.push_back(ShellArg(strings::Trim(o.name)));
  }
  if (!strings::Blank(o.account)) {
    w.push_back("--account");
    w.push_back(ShellArg(strings::Trim(o.account)));
  }
  for (const std::string& l : o.labels) {
    if (strings::Blank(l)) continue;
    w.push_back("--label");
    w.push_back(ShellArg(strings::Trim(l)));
  }
  if (o.poll_interval.count() > 0) {
    w.push_back("--poll-interval");
    w.push_back(DurationText(o.poll_interval));
  }
  if (o.concurrency > 0) {
    w.push_back("--concurrency");
    w.push_back(std::to_string(o.concurrency));
  }
  std::string rt = strings::TrimLower(o.container_runtime);
  if (!rt.empty() && rt != "auto") {
    w.push_back("--container-runtime");
    w.push_back(ShellArg(rt));
  }
  if (o.no_auto_upgrade) w.push_back("--no-auto-upgrade");
  return strings::Join(w, " ");
}

std::string SystemdQuote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '"')
      out += "\\\"";
    else if (c == '%')
      out += "%%";
    else
      out.push_back(c);
  }
  return out + "\"";
}

std::string XMLEscape(std::string_view s) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // One UTF-8 sequence, or U+FFFD for a byte that does not start one.
    uint32_t cp = 0;
    size_t len = 0;
    if (c < 0x80) {
      cp = c;
      len = 1;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      len = 2;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      len = 3;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      len = 4;
    }
    bool ok = len > 0 && i + len <= s.size();
    for (size_t k = 1; ok && k < len; k++) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (ok && ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) ||
               (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
               (cp >= 0xD800 && cp <= 0xDFFF)))
      ok = false;
    if (!ok) {
      out += "\uFFFD";
      i += 1;
      continue;
    }
    bool allowed =
        cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
        (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
    if (!allowed) {
      out += "\uFFFD";
    } else if (cp == '&') {
      out += "&amp;";
    } else if (cp == '<') {
      out += "&lt;";
    } else if (cp == '>') {
      out += "&gt;";
    } else if (cp == '"') {
      out += "&#34;";
    } else if (cp == '\'') {
      out += "&#39;";
    } else if (cp == '\t') {
      out += "&#x9;";
    } else if (cp == '\n') {
      out += "&#xA;";
    } else if (cp == '\r') {
      out += "&#xD;";
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  return out;
}

std::string RenderSystemdService(
    std::string_view name, std::string_view program,
    std::string_view working_dir, const std::vector<std::string>& args,
    const std::map<std::string, std::string>& env) {
  std::vector<std::string> exec = {SystemdQuote(program), "runner", "start",
                                   "--name", SystemdQuote(name)};
  for (const std::string& a : args)
    exec.push_back(a.starts_with("--") ? a : SystemdQuote(a));
  std::string wd;
  for (char c : working_dir) {
    wd.push_back(c);
    if (c == '%') wd.push_back('%');
  }
  std::string out = "[Unit]\n";
  out += "Description=Vornwell runner " + std::string(name) + "\n";
  out += "Wants=network-online.target\nAfter=network-online.target\n\n";
  out += "[Service]\n";
  out += "ExecStart=" + strings::Join(exec, " ") + "\n";
  out += "WorkingDirectory=" + wd + "\n";
  for (const auto& [k, v] : env)
    out += "Environment=" + SystemdQuote(k + "=" + v) + "\n";
  out += "Restart=always\nRestartSec=5\n\n[Install]\nWantedBy=default.target\n";
  return out;
}

std::string RenderLaunchdService(std::string_view name,
                                 std::string_view program,
                                 std::string_view working_dir,
                                 const std::vector<std::string>& args,
                                 const std::map<std::string, std::string>& env,
                                 std::string_view log_path) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n<dict>\n";
  LaunchdString(out, "Label", LaunchdLabel(name));
  out += "  <key>ProgramArguments</key>\n  <array>\n";
  std::vector<std::string> argv = {std::string(program), "runner", "start",
                                   "--name", std::string(name)};
  argv.insert(argv.end(), args.begin(), args.end());
  for (const std::string& a : argv)
    out += "    <string>" + XMLEscape(a) + "</string>\n";
  out += "  </array>\n";
  LaunchdString(out, "WorkingDirectory", working_dir);
  out += "  <key>EnvironmentVariables</key>\n  <dict>\n";
  for (const auto& [k, v] : env) {
    out += "    <key>" + XMLEscape(k) + "</key>\n";
    out += "    <string>" + XMLEscape(v) + "</string>\n";
  }
  out += "  </dict>\n";
  out +=
      "  <key>RunAtLoad</key>\n  <true/>\n  <key>KeepAlive</key>\n  <true/>\n";
  LaunchdString(out, "StandardOutPath", log_path);
  LaunchdString(out, "StandardErrorPath", log_path);
  out += "</dict>\n</plist>\n";
  return out;
}

Status InstallService(const Context& ctx, std::string_view home,
                      std::string_view working_dir, bool quiet,
                      std::ostream& out, const ServiceProbes& p,
                      const InstallOptions& o) {
  VN_TRY(name, NormalizedServiceName(o.name));
  auto runtime = checkexec::ValidateRuntimePreference(o.container_runtime);
  if (!runtime) {
    return Fail(clibase::UserError("invalid_args", runtime.error().Text(),
                                   "Use --container-runtime auto, docker, or "
                                   "podman."));
  }
  if (!SupportedOS(p.os_name))
    return Fail(clibase::UserError("unsupported_platform",
                                   std::string(kUnsupported), ""));
  VN_TRY(program, ServiceExecutable(p));
  VN_TRY(service_home, ServiceHome(home, p));
  const std::vector<std::string> environ = p.environ();
  std::map<std::string, std::string> env = ServiceEnvironment(home, environ);
  if (!runtime->empty()) {
    env["VORNWELL_CONTAINER_RUNTIME"] = *runtime;
  } else if (strings::TrimLower(o.container_runtime) == "auto") {
    env.erase("VORNWELL_CONTAINER_RUNTIME");
  }
  if (p.os_name == "darwin")
    VN_CHECK_OK(ConfigureLaunchdDockerEnv(service_home, env, !o.print));
  if (working_dir.find_first_of("\r\n") != std::string_view::npos) {
    return Fail(clibase::UserError(
        "invalid_args", "working directory must not contain newline characters",
        ""));
  }
  std::vector<std::string> args;
  if (o.events_only) args.push_back("--events-only");
  if (!strings::Blank(o.account)) {
    args.push_back("--account");
    args.push_back(strings::Trim(o.account));
  }
  for (const std::string& l : o.labels) {
    if (strings::Blank(l)) continue;
    args.push_back("--label");
    args.push_back(strings::Trim(l));
  }
  if (o.poll_interval.count() > 0) {
    args.push_back("--poll-interval");
    args.push_back(DurationText(o.poll_interval));
  }
  if (o.concurrency > 0) {
    args.push_back("--concurrency");
    args.push_back(std::to_string(o.concurrency));
  }
  if (o.detach_set && !o.events_only) {
    args.push_back("--detach-after");
    args.push_back(DurationText(o.detach_after));
  }
  if (o.no_auto_upgrade) args.push_back("--no-auto-upgrade");

  const std::string file =
      ServiceFilePath(p.os_name, service_home, name, environ);
  std::string log_path, contents;
  if (p.os_name == "darwin") {
    log_path = platform::Join(service_home,
                              "Library/Logs/vornwell/runner-" + name + ".log");
    contents =
        RenderLaunchdService(name, program, working_dir, args, env, log_path);
  } else {
    contents = RenderSystemdService(name, program, working_dir, args, env);
  }
  if (o.print) {
    out << contents;
    return Ok();
  }
  VN_CHECK_OK(platform::MkdirAll(platform::Dir(file), 0700));
  if (!log_path.empty())
    VN_CHECK_OK(platform::MkdirAll(platform::Dir(log_path), 0700));
  platform::AtomicWriteOptions wo;
  wo.mode = 0600;
  VN_CHECK_OK(platform::WriteFileAtomic(file, contents, wo));
  std::vector<std::string> unit_env;
  for (const auto& [k, v] : env) unit_env.push_back(k + "=" + v);
  if (!quiet && !o.events_only &&
      !checkexec::RequireContainerChecks(checkexec::EnvHost(unit_env))) {
    out << kHostChecksNote << "\n";
  }

  if (p.os_name == "linux") {
    const std::string unit = SystemdUnitName(name);
    VN_CHECK_OK(
        RunServiceCommand(ctx, p, "systemctl", {"--user", "daemon-reload"}));
    VN_CHECK_OK(RunServiceCommand(ctx, p, "systemctl",
                                  {"--user", "enable", "--now", unit}));
    const std::string user = p.user_name();
    auto [linger, st] = p.command(
        ctx, "loginctl", {"show-user", user, "-p", "Linger", "--value"});
    if (st && strings::Trim(linger) == "no" && !quiet) {
      out << fmt::format(
          "run \"sudo loginctl enable-linger {}\" so it also runs while you "
          "are logged out\n",
          user);
    }
    if (!quiet) out << fmt::format("logs: journalctl --user -u {} -f\n", unit);
    return Ok();
  }
  const int uid = p.uid();
  const std::string label = LaunchdLabel(name);
  (void)p.command(ctx, "launchctl",
                  {"bootout", fmt::format("gui/{}/{}", uid, label)});
  auto [boot_out, boot] = p.command(
      ctx, "launchctl", {"bootstrap", fmt::format("gui/{}", uid), file});
  if (!boot)
    return Fail(
        ServiceCommandError("launchctl bootstrap", boot_out, boot.error()));
  if (!quiet) out << fmt::format("logs: {}\n", log_path);
  return Ok();
}

Status UninstallService(const Context& ctx, std::string_view home,
                        std::string_view name_in, bool quiet, std::ostream& out,
                        const ServiceProbes& p) {
  VN_TRY(name, NormalizedServiceName(name_in));
  if (!SupportedOS(p.os_name))
    return Fail(clibase::UserError("unsupported_platform",
                                   std::string(kUnsupported), ""));
  VN_TRY(service_home, ServiceHome(home, p));
  const std::string file =
      ServiceFilePath(p.os_name, service_home, name, p.environ());
  if (auto info = platform::Lstat(file); !info) {
    if (platform::IsNotExist(info.error())) {
      return Fail(clibase::UserError("runner_not_installed",
                                     "no installed runner named " + name, ""));
    }
    return std::unexpected(info.error());
  }
  if (p.os_name == "linux") {
    const std::string unit = SystemdUnitName(name);
    VN_CHECK_OK(RunServiceCommand(ctx, p, "systemctl",
                                  {"--user", "disable", "--now", unit}));
    VN_CHECK_OK(platform::Remove(file));
    VN_CHECK_OK(
        RunServiceCommand(ctx, p, "systemctl", {"--user", "daemon-reload"}));
  } else {
    (void)p.command(
        ctx, "launchctl",
        {"bootout", fmt::format("gui/{}/{}", p.uid(), LaunchdLabel(name))});
    VN_CHECK_OK(platform::Remove(file));
  }
  if (!quiet) out << fmt::format("uninstalled runner {}\n", name);
  return Ok();
}

}  // namespace vn::runnerops
