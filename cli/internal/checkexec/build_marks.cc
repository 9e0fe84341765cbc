#include "cli/internal/checkexec/build_marks.h"

#include <fmt/format.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <regex>

#include "cli/internal/checkexec/container_run.h"
#include "cli/internal/checkexec/result.h"
#include "cli/internal/checkexec/shell.h"
#include "core/encoding/ascii.h"
#include "core/strings/strings.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace vn::checkexec {
namespace {

// A running mark whose guard is gone too (killed on its own) has no end to
// bound its window: it is only dropped, once this old.
constexpr auto kStaleRunningMark = std::chrono::hours(24 * 7);

int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Result<std::string> MarksDir(const Host& host) {
  VN_TRY(root, CacheRoot(host));
  return platform::Join(root, std::string(kBuildMarksFolder));
}

// The value of "key value" lines.
std::string Field(std::string_view text, std::string_view key) {
  for (const auto& line : strings::Split(text, '\n')) {
    std::string_view l = line;
    if (l.size() > key.size() && l.starts_with(key) && l[key.size()] == ' ')
      return std::string(encoding::TrimSpace(l.substr(key.size() + 1)));
  }
  return "";
}

// The seconds between which an ended mark's build made its containers.
struct Window {
  std::string mark;
  int64_t from = 0, to = 0;
  bool kept = false;  // a removal failed: the mark stays for the next run
};

std::vector<Window> EndedWindows(const std::string& dir) {
  std::vector<Window> out;
  auto names = platform::ReadDirNames(dir);
  if (!names) return out;
  const int64_t now = NowSeconds();
  for (const std::string& name : *names) {
    const bool ended = name.ends_with(".ended");
    if (!ended && !name.ends_with(".running")) continue;
    const std::string path = platform::Join(dir, name);
    auto text = platform::ReadFile(path);
    auto st = platform::Stat(path);
    if (!text || !st) continue;
    // The storage of another machine's engine is not this one's.
    if (Field(*text, "host") != MachineID()) continue;
    const int64_t mtime = st->mtime_ns / 1'000'000'000;
    if (!ended) {
      if (now - mtime > std::chrono::seconds(kStaleRunningMark).count())
        (void)platform::Remove(path);
      continue;
    }
    const std::string start = Field(*text, "start");
    if (start.empty() || start.size() > 18 ||
        start.find_first_not_of("0123456789") != std::string::npos)
      continue;
    // The listing gives whole seconds: the end is rounded up.
    out.push_back({path, std::stoll(start), mtime + 1});
  }
  return out;
}

}  // namespace

BuildMark StartBuildMark(const Host& host, const RuntimeInfo& rt) {
  if (rt.name != "podman") return {};
  auto dir = MarksDir(host);
  if (!dir || !platform::MkdirAll(*dir, 0700)) return {};
  auto suffix = RandomSuffix();
  if (!suffix) return {};
  const std::string base = platform::Join(
      *dir, "p" + std::to_string(platform::Getpid()) + "-" + *suffix);
  BuildMark m{base + ".running", base + ".ended"};
  const std::string text = fmt::format("start {}\nhost {}\nboot {}\n",
                                       NowSeconds(), MachineID(), BootID());
  if (!platform::WriteFileAtomic(m.running, text, {.mode = 0600})) return {};
  return m;
}

void DropBuildMark(const BuildMark& mark) {
  if (mark.empty()) return;
  (void)platform::Remove(mark.running);
  (void)platform::Remove(mark.ended);
}

std::vector<StoredContainer> ParseStoredContainers(std::string_view json_text) {
  std::vector<StoredContainer> out;
  nlohmann::json doc = nlohmann::json::parse(json_text, nullptr, false);
  if (!doc.is_array()) return out;
  for (const auto& c : doc) {
    if (!c.is_object()) continue;
    StoredContainer s;
    if (auto it = c.find("Id"); it != c.end() && it->is_string())
      s.id = it->get<std::string>();
    if (auto it = c.find("Names"); it != c.end()) {
      if (it->is_array() && !it->empty() && it->front().is_string())
        s.name = it->front().get<std::string>();
      else if (it->is_string())
        s.name = it->get<std::string>();
    }
    if (auto it = c.find("State"); it != c.end() && it->is_string())
      s.state = encoding::ToLowerASCII(it->get<std::string>());
    if (auto it = c.find("Created"); it != c.end() && it->is_number_integer())
      s.created = it->get<int64_t>();
    if (!s.id.empty()) out.push_back(std::move(s));
  }
  return out;
}

bool IsWorkingContainerName(std::string_view name) {
  static const std::regex re("(.*-)?working-container(-[0-9]+)?");
  return std::regex_match(name.begin(), name.end(), re);
}

int CleanupKilledBuildContainers(const Context& ctx, const Host& host,
                                 const RuntimeInfo& rt) {
  if (rt.name != "podman" || encoding::TrimSpace(rt.path).empty()) return 0;
  auto dir = MarksDir(host);
  if (!dir) return 0;
  std::vector<Window> windows = EndedWindows(*dir);
  if (windows.empty()) return 0;
  RuntimeOutput o = RunRuntime(
      ctx, rt.path, {"ps", "--all", "--external", "--format", "json"},
      ContainerClientEnv(host), false);
  if (!o.ok) return 0;
  int removed = 0;
  for (const StoredContainer& c : ParseStoredContainers(o.out)) {
    // Only what podman itself does not run: a build's working container.
    if (c.state != "storage" || !IsWorkingContainerName(c.name) ||
        HasBlankOrControl(c.id) || c.id.starts_with("-"))
      continue;
    Window* within = nullptr;
    for (Window& w : windows) {
      if (c.created >= w.from && c.created <= w.to) within = &w;
    }
    if (within == nullptr) continue;
    if (RemoveRuntimeResource(host, rt, {"rm", "--force", "--", c.id})) {
      ++removed;
    } else {
      within->kept = true;
    }
  }
  for (const Window& w : windows) {
    if (!w.kept) (void)platform::Remove(w.mark);
  }
  return removed;
}

}  // namespace vn::checkexec
