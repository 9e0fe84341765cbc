/*
 * Marks podman image builds with small files and uses them later to remove the containers that
 * killed builds left behind. StartBuildMark writes a ".running" file, BuildArgs puts the same id
 * into the build's arguments, and DropBuildMark deletes the file under both its names.
 * CleanupKilledBuildContainers takes the ids from the ".ended" files, looks for them in podman's
 * own build records and removes the containers that match. Failures are not reported as errors: a
 * build without a mark just runs unmarked, and a clean-up that cannot ask podman gives 0 and
 * leaves the ended marks for another run.
 */
#include "cli/internal/checkexec/build_marks.h"

#include <fmt/format.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "cli/internal/checkexec/container_run.h"
#include "cli/internal/checkexec/result.h"
#include "cli/internal/checkexec/shell.h"
#include "core/encoding/ascii.h"
#include "core/strings/strings.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace vn::checkexec {
namespace {

// A running mark whose guard is gone too (killed on its own) says nothing of
// whether its build still runs: it is only dropped, once this old.
constexpr auto kStaleRunningMark = std::chrono::hours(24 * 7);

// Written by BuildArgs and searched for by the clean-up, so both must use the same text. Changing
// it would leave the containers of builds already marked unrecognised.
constexpr std::string_view kSecretPrefix = "vornwell-build-";

// Only works out the path; StartBuildMark creates the folder.
Result<std::string> MarksDir(const Host& host) {
  VN_TRY(root, CacheRoot(host));
  return platform::Join(root, std::string(kBuildMarksFolder));
}

// The value of "key value" lines.
std::string Field(std::string_view text, std::string_view key) {
  for (const auto& line : strings::Split(text, '\n')) {
    std::string_view l = line;
    // The key must be followed by a space, so "id" does not match a line "idx 7". The size test
    // comes first and keeps the index within the line. The first match wins, and a missing key
    // gives the same "" as an empty value.
    if (l.size() > key.size() && l.starts_with(key) && l[key.size()] == ' ')
      return std::string(encoding::TrimSpace(l.substr(key.size() + 1)));
  }
  return "";
}

// An ended build of this machine: its file and its id.
struct Ended {
  std::string file;
  std::string id;
  bool kept = false;  // a removal failed: the file stays for the next run
};

// Gives the ended builds of this machine, and on the way deletes running marks of this machine
// that are older than a week.
std::vector<Ended> EndedBuilds(const std::string& dir) {
  std::vector<Ended> out;
  auto names = platform::ReadDirNames(dir);
  if (!names) return out;
  const int64_t now_ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(
          std::chrono::system_clock::now().time_since_epoch())
          .count();
  for (const std::string& name : *names) {
    const bool ended = name.ends_with(".ended");
    // Files with any other ending are not marks and are left alone.
    if (!ended && !name.ends_with(".running")) continue;
    const std::string path = platform::Join(dir, name);
    auto text = platform::ReadFile(path);
    auto st = platform::Stat(path);
    // A mark can be renamed or removed between the listing and the read. It is skipped now and
    // found under its new name next time.
    if (!text || !st) continue;
    // The storage of another machine's engine is not this one's.
    if (Field(*text, "host") != MachineID()) continue;
    if (!ended) {
      // A younger running mark stays, as its build may still be going. Neither kind is added to
      // the result.
      if (now_ns - st->mtime_ns >
          std::chrono::nanoseconds(kStaleRunningMark).count())
        (void)platform::Remove(path);
      continue;
    }
    const std::string id = Field(*text, "id");
    // The id becomes a search text in the clean-up, so anything but lower-case hex is passed over
    // and its file stays.
    if (id.empty() ||
        id.find_first_not_of("0123456789abcdef") != std::string::npos)
      continue;
    out.push_back({path, id});
  }
  return out;
}

// Where podman keeps the record of a container it does not run:
// "<graph root>/<driver>-containers/<id>/userdata/buildah.json".
struct StoragePlace {
  // StorageOf lets through only an absolute root and a driver name without a slash.
  std::string graph_root, driver;
};

std::optional<StoragePlace> StorageOf(const Context& ctx, const Host& host,
                                      const RuntimeInfo& rt) {
  RuntimeOutput o = RunRuntime(
      ctx, rt.path,
      {"info", "--format", "{{.Store.GraphRoot}}\t{{.Store.GraphDriverName}}"},
      ContainerClientEnv(host), false);
  if (!o.ok) return std::nullopt;
  // The outer trim takes off the final newline. "/var/lib/store\toverlay\n" gives two fields; any
  // other number means the output is not understood.
  auto fields = strings::Split(encoding::TrimSpace(o.out), '\t');
  if (fields.size() != 2) return std::nullopt;
  StoragePlace p{std::string(encoding::TrimSpace(fields[0])),
                 std::string(encoding::TrimSpace(fields[1]))};
  // Both parts are built into a path, so a relative root or a slash in the driver name would lead
  // to some other folder.
  if (!p.graph_root.starts_with("/") || p.driver.empty() ||
      p.driver.find('/') != std::string::npos)
    return std::nullopt;
  return p;
}

}  // namespace

// An id of "ab12" gives "--secret" and "id=vornwell-build-ab12,src=/dev/null". The comma right
// after the id is one of the two endings the clean-up looks for.
std::vector<std::string> BuildMark::BuildArgs() const {
  if (empty()) return {};
  // A secret no step mounts is seen by none and changes no layer.
  return {"--secret",
          "id=" + std::string(kSecretPrefix) + id + ",src=/dev/null"};
}

// Gives an empty mark whenever a step fails, and BuildArgs then adds nothing. The mark has to
// exist before the arguments are made, since they carry its id.
BuildMark StartBuildMark(const Host& host, const RuntimeInfo& rt) {
  if (rt.name != "podman") return {};
  auto dir = MarksDir(host);
  if (!dir || !platform::MkdirAll(*dir, 0700)) return {};
  auto id = RandomSuffix();
  if (!id) return {};
  // The process id and the random suffix keep builds apart, both across processes and within one.
  const std::string base = platform::Join(
      *dir, "p" + std::to_string(platform::Getpid()) + "-" + *id);
  BuildMark m{*id, base + ".running", base + ".ended"};
  const std::string text =
      fmt::format("id {}\nhost {}\nboot {}\n", *id, MachineID(), BootID());
  // Written atomically, so a clean-up running at the same time never reads half a mark. If it
  // fails, the id is not handed out, and no build carries an id without a file.
  if (!platform::WriteFileAtomic(m.running, text, {.mode = 0600})) return {};
  return m;
}

// Tries both names because the file may already have been renamed; the failure for the missing one
// is ignored.
void DropBuildMark(const BuildMark& mark) {
  if (mark.empty()) return;
  (void)platform::Remove(mark.running);
  (void)platform::Remove(mark.ended);
}

std::vector<StoredContainer> ParseStoredContainers(std::string_view json_text) {
  std::vector<StoredContainer> out;
  // With exceptions turned off, bad JSON gives a discarded value, which is not an array, so the
  // result is empty.
  nlohmann::json doc = nlohmann::json::parse(json_text, nullptr, false);
  if (!doc.is_array()) return out;
  for (const auto& c : doc) {
    if (!c.is_object()) continue;
    StoredContainer s;
    if (auto it = c.find("Id"); it != c.end() && it->is_string())
      s.id = it->get<std::string>();
    if (auto it = c.find("State"); it != c.end() && it->is_string())
      s.state = encoding::ToLowerASCII(it->get<std::string>());
    // An entry whose Id is missing or not a string is dropped; one without a State is kept with an
    // empty state.
    if (!s.id.empty()) out.push_back(std::move(s));
  }
  return out;
}

// Looks for ended marks first, so podman is not started at all when there is nothing to clean up.
int CleanupKilledBuildContainers(const Context& ctx, const Host& host,
                                 const RuntimeInfo& rt) {
  if (rt.name != "podman" || encoding::TrimSpace(rt.path).empty()) return 0;
  auto dir = MarksDir(host);
  if (!dir) return 0;
  std::vector<Ended> ended = EndedBuilds(*dir);
  if (ended.empty()) return 0;
  std::optional<StoragePlace> place = StorageOf(ctx, host, rt);
  RuntimeOutput o = RunRuntime(
      ctx, rt.path, {"ps", "--all", "--external", "--format", "json"},
      ContainerClientEnv(host), false);
  // Leaves before any mark is deleted: without the place or the listing, the ids in the marks are
  // still needed to find the containers later.
  if (!place || !o.ok) return 0;
  int removed = 0;
  for (const StoredContainer& c : ParseStoredContainers(o.out)) {
    // Only what podman itself does not run: a build's working container.
    if (c.state != "storage" || c.id.empty() ||
        c.id.find_first_not_of("0123456789abcdef") != std::string::npos)
      continue;
    // The container's id was just checked to be hex, as it becomes part of this path. A container
    // without such a record is not touched.
    auto record = platform::ReadFile(platform::Join(
        place->graph_root,
        place->driver + "-containers/" + c.id + "/userdata/buildah.json"));
    if (!record) continue;
    Ended* of = nullptr;
    for (Ended& e : ended) {
      // The id must be followed by a comma or a quote, so that "ab1" does not match the record of
      // "ab12".
      if (record->find(std::string(kSecretPrefix) + e.id + ",") !=
              std::string::npos ||
          record->find(std::string(kSecretPrefix) + e.id + "\"") !=
              std::string::npos)
        of = &e;
    }
    if (of == nullptr) continue;
    if (RemoveRuntimeResource(host, rt, {"rm", "--force", "--", c.id})) {
      ++removed;
    } else {
      // One failed removal is enough to keep the build's mark, so the next run tries again.
      of->kept = true;
    }
  }
  for (const Ended& e : ended) {
    // Also drops the marks of ended builds for which no container was found, as nothing is left to
    // do for them.
    if (!e.kept) (void)platform::Remove(e.file);
  }
  return removed;
}

}  // namespace vn::checkexec
