/*
 * Builds one tree of files on two sides, a slice of the in-process test server and a set of git
 * repositories, and runs commands against both. MakeWorld generates or reads the files, commits
 * them to the server and the seed repository, lands the history, packs origin and only then makes
 * the checkout and the clone, so that both start from the finished history. A step that fails
 * leaves its reason in the world's error and the rest undone, so callers look at error first.
 * TheWorld keeps one world at a time for the whole program. Its folder is deleted in the
 * background through Discard, or by a signal handler that works from fixed buffers.
 */
#include "bench/support/world.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "bench/support/installed.h"

namespace vn::bench {

namespace fs = std::filesystem;

// File 12345 lies in d24 (12345 / 500), s6 (12345 / 50 = 246, its last digit), as
// d24/s6/f12345.txt.
std::string GeneratedPath(int i) {
  return "d" + std::to_string(i / 500) + "/s" + std::to_string(i / 50 % 10) +
         "/f" + std::to_string(i) + ".txt";
}

// The first line makes each content unique; the second is 200 to 1999 times one letter. File 100
// gets 200 + 3700 % 1800 = 300 times 'w'. The same number gives the same bytes in every run.
std::string GeneratedContent(int i) {
  std::string s = "file " + std::to_string(i) + "\n";
  s.append(200 + (i * 37) % 1800, static_cast<char>('a' + i % 26));
  s += "\n";
  return s;
}

std::vector<TreeFile> GeneratedFiles(int n) {
  std::vector<TreeFile> out;
  out.reserve(n);
  for (int i = 0; i < n; ++i) {
    out.push_back({.rel = GeneratedPath(i), .content = GeneratedContent(i)});
  }
  // Path order is not the order of the numbers: d10 sorts before d2.
  std::sort(out.begin(), out.end(),
            [](const TreeFile& a, const TreeFile& b) { return a.rel < b.rel; });
  return out;
}

namespace {

// The regular files and links of the tree at dir.
std::vector<TreeFile> FilesOf(const std::string& tree);

}  // namespace

std::vector<TreeFile> KernelFiles(std::string* error) {
  const std::string tree = KernelTree();
  if (tree.empty()) {
    *error = "no kernel tree (install linux-source-6.1: scripts/setup)";
    return {};
  }
  return FilesOf(tree);
}

namespace {

std::vector<TreeFile> FilesOf(const std::string& tree) {
  std::vector<TreeFile> out;
  // The iterator does not enter links to folders, so such a link is one entry of the tree and a
  // cycle of links cannot trap the walk. Folders that may not be read are passed over.
  for (auto it = fs::recursive_directory_iterator(
           tree, fs::directory_options::skip_permission_denied);
       it != fs::recursive_directory_iterator(); ++it) {
    const fs::directory_entry& e = *it;
    TreeFile f;
    f.rel = e.path().lexically_relative(tree).string();
    // Asked first, because is_regular_file follows a link and would take a link to a file for the
    // file itself.
    if (e.is_symlink()) {
      f.link = true;
      f.content = fs::read_symlink(e.path()).string();
    } else if (e.is_regular_file()) {
      std::ifstream in(e.path(), std::ios::binary);
      f.content.assign(std::istreambuf_iterator<char>(in), {});
      // Modes are reduced to the two git keeps for regular files: an execute bit for anyone gives
      // 0100755, so 0700 becomes 0100755 and 0600 stays 0100644.
      struct stat st {};
      if (::stat(e.path().c_str(), &st) == 0 && (st.st_mode & 0111) != 0)
        f.mode = 0100755;
    } else {
      // Folders have no entry of their own, so an empty one is not part of the tree.
      continue;
    }
    out.push_back(std::move(f));
  }
  std::sort(out.begin(), out.end(),
            [](const TreeFile& a, const TreeFile& b) { return a.rel < b.rel; });
  return out;
}

}  // namespace

// Any name other than kernel and include gets the generated tree, a misspelt one too.
std::vector<TreeFile> WorldFiles(const std::string& world, std::string* error) {
  if (world == "kernel") return KernelFiles(error);
  if (world == "include") {
    std::vector<TreeFile> files = FilesOf("/usr/include");
    if (files.empty()) *error = "no headers under /usr/include";
    return files;
  }
  return GeneratedFiles();
}

const std::vector<std::string>& WorldNames() {
  static const std::vector<std::string> names = {"generated", "kernel"};
  return names;
}

// The name is looked for anywhere in the variable, so "generated,kernel" asks for both, with any
// separator. An empty value counts as not set.
bool WorldWanted(const std::string& world) {
  const char* only = std::getenv("VN_BENCH_WORLDS");
  return only == nullptr || *only == '\0' ||
         std::string(only).find(world) != std::string::npos;
}

// The first call for a program makes its copy; later ones find the path in InstalledCopy's map, so
// commands can ask each time.
std::string VnBinary() {
  const char* v = std::getenv("VN_BENCH_VN");
  return InstalledCopy(v != nullptr && *v != '\0' ? v : VN_BENCH_VN_BINARY);
}

namespace {

// The rm processes Discard started and nobody waited for yet.
std::vector<pid_t> g_discarding;

}  // namespace

// The new name is in the same parent folder, so the rename stays on one file system and takes no
// time however large the tree is. The process id and the counter keep the names of several
// programs and calls apart. Afterwards the old path is free to be made again.
void Discard(const std::string& path) {
  static int n = 0;
  std::error_code ec;
  // symlink_status looks at the path itself, so a link whose target is gone still counts as there.
  if (!fs::exists(fs::symlink_status(path, ec))) return;
  const fs::path away = fs::path(path).parent_path() /
                        (".vn-bench-discarded-" + std::to_string(::getpid()) +
                         "-" + std::to_string(++n));
  fs::rename(path, away, ec);
  // When the rename fails the tree is deleted here, and the caller waits for it.
  if (ec) {
    fs::remove_all(path, ec);
    return;
  }
  // rm outlives this program when nothing waits for it.
  const std::string target = away.string();
  const char* argv[] = {"/bin/rm", "-rf", target.c_str(), nullptr};
  const char* envp[] = {"PATH=/usr/bin:/bin", nullptr};
  // With its own three descriptors on /dev/null, an rm that outlives the benchmark does not hold
  // open a pipe that someone reads the benchmark's output from.
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &fa, nullptr, const_cast<char* const*>(argv),
                  const_cast<char* const*>(envp)) == 0) {
    g_discarding.push_back(pid);
  }
  posix_spawn_file_actions_destroy(&fa);
}

// A wait broken off by a signal is taken up again; any other error counts that process as done.
// The list is then emptied, so no id is waited for twice.
void AwaitDiscards() {
  for (pid_t pid : g_discarding) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  g_discarding.clear();
}

// The server stops before its world's folder goes. root is empty when making the world ended
// before the folder was made, and then there is nothing to remove.
World::~World() {
  if (server) server->Shutdown();
  if (root.empty()) return;
  if (std::getenv("VN_BENCH_KEEP") != nullptr) {
    std::printf("kept %s\n", root.c_str());
    return;
  }
  Discard(root);
}

// Of 1000 regular files, n = 4 and offset 10 give a step of 250 and the files 10, 260, 510 and
// 760. The index wraps at the end of the list; the step is at least 1, so an n above the number of
// files repeats some of them.
std::vector<TreeFile> World::Pick(int n, int offset) const {
  std::vector<TreeFile> out;
  if (regular.empty() || n <= 0) return out;
  const size_t step = std::max<size_t>(1, regular.size() / n);
  for (int k = 0; k < n; ++k) {
    TreeFile f;
    f.rel = regular[(k * step + offset) % regular.size()];
    // Read from the disk on each call, so changes landed before are in the content.
    const std::string p = seed + "/acme/web/" + f.rel;
    std::ifstream in(p, std::ios::binary);
    f.content.assign(std::istreambuf_iterator<char>(in), {});
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0 && (st.st_mode & 0111) != 0)
      f.mode = 0100755;
    out.push_back(std::move(f));
  }
  return out;
}

Child World::Vn(std::vector<std::string> args, const std::string& out,
                const std::string& in) const {
  args.insert(args.begin(), VnBinary());
  return Run(Pin(args), ws, vn_env, out.empty() ? log : out, in);
}

Child World::Git(const std::string& dir, std::vector<std::string> args) const {
  args.insert(args.begin(), "git");
  return Run(Pin(args), dir, git_env, log);
}

bool World::Sh(const std::string& dir, const std::string& script) const {
  return vn::bench::Sh(script, dir, git_env, log);
}

namespace {

// A single quote cannot stand inside single quotes in sh, so it closes them, adds an escaped quote
// and opens them again: it's becomes 'it'\''s'.
std::string Quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace

// The server takes its commits first, then one script makes the same ones in git; position k in
// both lists is the same commit. After a false answer the two sides may hold different histories,
// and MakeWorld gives the world up.
bool World::Land(const std::vector<Commit>& commits) {
  if (commits.empty()) return true;
  // The server: one commit each.
  std::vector<std::string> ids;
  for (const Commit& c : commits) {
    std::vector<fakeserver::FileChange> changes;
    changes.reserve(c.changes.size());
    for (const Change& f : c.changes) {
      changes.push_back(
          {.path = "/acme/web/" + f.rel, .content = f.content, .mode = f.mode});
    }
    auto id = server->Commit(changes, c.message);
    if (!id) {
      std::ofstream(log, std::ios::app)
          << "commit on the server failed: " << id.error().Text() << "\n";
      return false;
    }
    ids.push_back(std::move(*id));
  }
  // git: the contents staged beside the seed, one script copying them in and
  // committing each commit, one push at the end.
  const std::string stage = root + "/land";
  std::error_code ec;
  fs::remove_all(stage, ec);
  fs::create_directories(stage);
  std::ofstream script(stage + "/land.sh");
  script << "set -e\n";
  for (size_t k = 0; k < commits.size(); ++k) {
    // The paths go to git add through a file, because a commit of many files would not fit on a
    // command line.
    const std::string list = stage + "/" + std::to_string(k) + ".paths";
    std::ofstream paths(list);
    for (size_t j = 0; j < commits[k].changes.size(); ++j) {
      const Change& f = commits[k].changes[j];
      const std::string staged =
          stage + "/" + std::to_string(k) + "-" + std::to_string(j);
      // The temporary stream closes at the end of the statement, so the content is on file before
      // the script copies it.
      std::ofstream(staged, std::ios::binary) << f.content;
      const std::string dest = "acme/web/" + f.rel;
      // cp makes no folders, so a changed path must lie in a folder the seed tree already has.
      script << "cp " << Quoted(staged) << " " << Quoted(dest) << "\n";
      if (f.mode == 0100755) script << "chmod 755 " << Quoted(dest) << "\n";
      paths << dest << "\n";
    }
    script << "git add -f --pathspec-from-file=" << Quoted(list) << "\n"
           << "git commit -q -m " << Quoted(commits[k].message) << "\n"
           << "git rev-parse HEAD >>" << Quoted(stage + "/ids") << "\n";
  }
  script << "git push -q origin main\n";
  // Closed by hand because the object lives on to the end of the function, while sh reads the
  // script on the next line.
  script.close();
  bool ok = Sh(seed, "sh " + Quoted(stage + "/land.sh"));
  std::ifstream shas(stage + "/ids");
  // The script wrote one id a line, in commit order. When one is missing the answer is false, yet
  // each server id still gets its entry in landed, with an empty git id.
  for (std::string& id : ids) {
    std::string sha;
    ok = ok && static_cast<bool>(shas >> sha);
    landed.push_back({std::move(id), std::move(sha)});
  }
  fs::remove_all(stage, ec);
  return ok;
}

bool World::LandChanged(const std::vector<TreeFile>& files, int round) {
  Commit c{"change " + std::to_string(round), {}};
  c.changes.reserve(files.size());
  for (const TreeFile& f : files) {
    c.changes.push_back({f.rel, Changed(f, round), f.mode});
  }
  return Land({c});
}

// The line is added to the content passed in, not to the file on disk, so rounds made from the
// same TreeFile do not pile up: "x" gives "x\nround 3\n" in round 3.
std::string Changed(const TreeFile& f, int round) {
  return f.content + "\nround " + std::to_string(round) + "\n";
}

std::string CreatedID(const std::string& out) {
  std::ifstream in(out);
  std::stringstream s;
  s << in.rdbuf();
  const std::string text = s.str();
  const size_t at = text.find('{');
  // Output before the first brace is skipped. A missing file, text without a brace, text that does
  // not parse and a record without the field all give "": the parser is told not to throw and then
  // returns a value that is no object.
  if (at == std::string::npos) return "";
  auto j = nlohmann::json::parse(text.substr(at), nullptr, false);
  return j.is_object() ? j.value("changeset_id", "") : "";
}

// With the default round of 100 the contents are those of rounds 101 and 102. A second pair in the
// same world needs other branch names, because git switch -c refuses a branch that exists.
bool World::MakeSwitchPair(const std::vector<TreeFile>& files,
                           std::string* first, std::string* second,
                           const SwitchPairNames& names) {
  const std::string out = root + "/create.json";
  for (int round = 1; round <= 2; ++round) {
    for (const TreeFile& f : files) {
      std::ofstream(Checkout() + "/" + f.rel,
                    std::ios::binary | std::ios::trunc)
          << Changed(f, names.round + round);
      std::ofstream(GitTree() + "/" + f.rel, std::ios::binary | std::ios::trunc)
          << Changed(f, names.round + round);
    }
    std::error_code ec;
    // CreatedID reads from the first brace on, so the record of the round before must be gone.
    fs::remove(out, ec);
    if (Vn({"create", "-m", "round " + std::to_string(names.round + round),
            "--json"},
           out)
            .seconds < 0) {
      return false;
    }
    (round == 1 ? *first : *second) = CreatedID(out);
    const std::string& branch = round == 1 ? names.first : names.second;
    if (!Sh(GitTree(),
            "git switch -q -c " + branch + " && git commit -qam " + branch)) {
      return false;
    }
  }
  // Both sides stand on the second state here, so a switch to the first and back runs each
  // direction once.
  for (const std::string* id : {first, second}) Vn({"switch", *id});
  for (const std::string* b : {&names.first, &names.second})
    Git(clone, {"switch", "-q", *b});
  return !first->empty() && !second->empty();
}

namespace {

// The folder of the world being made or used, for the handler of the signals
// that end a run early (Ctrl-C, a time-out's SIGTERM): a kernel world is some
// gigabytes of a shared disk. The installed copies of the programs go with
// it. Only async-signal-safe calls in the handler.
char g_doomed[4096];

// The child does the deleting and the parent does not wait for it. The parent then restores the
// default action and raises the signal again, so the program dies of that signal and whoever
// started it sees why.
void DropOnSignal(int sig) {
  if (g_doomed[0] != '\0') {
    // Without installed copies the fourth entry is null and ends the list there.
    char* const argv[] = {
        const_cast<char*>("/bin/rm"), const_cast<char*>("-rf"), g_doomed,
        g_installed_dir[0] != '\0' ? g_installed_dir : nullptr, nullptr};
    char* const envp[] = {nullptr};
    if (::fork() == 0) {
      ::setsid();  // out of the terminal's group, which the signal ends
      ::execve(argv[0], argv, envp);
      ::_exit(127);
    }
  }
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// The handlers are set once, with the first world; later worlds only replace the path in the
// buffer.
void RemoveOnSignal(const std::string& root) {
  static const bool installed = [] {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::signal(sig, DropOnSignal);
    return true;
  }();
  (void)installed;
  // A path that does not fit is left out whole: cut short, it could name another folder for rm
  // -rf.
  if (root.size() >= sizeof g_doomed) return;
  std::copy(root.begin(), root.end(), g_doomed);
  g_doomed[root.size()] = '\0';
}

}  // namespace

std::unique_ptr<World> MakeWorld(const std::string& bench,
                                 const std::string& name,
                                 const WorldOptions& options) {
  auto w = std::make_unique<World>();
  w->name = name;
  std::vector<TreeFile> files = WorldFiles(name, &w->error);
  if (!w->error.empty()) return w;
  w->files = files.size();
  std::string t = (fs::temp_directory_path() /
                   ("vn-bench-" + bench + "-" + name + "-XXXXXX"))
                      .string();
  if (::mkdtemp(t.data()) == nullptr) {
    w->error = "cannot make a folder in " + fs::temp_directory_path().string();
    return w;
  }
  // From here on the destructor removes the folder, whichever later step fails.
  w->root = t;
  // The handler would delete the folder that VN_BENCH_KEEP asks to keep.
  if (std::getenv("VN_BENCH_KEEP") == nullptr) RemoveOnSignal(w->root);
  w->home = w->root + "/home";
  w->ws = w->root + "/ws";
  w->seed = w->root + "/seed";
  w->origin = w->root + "/origin.git";
  w->clone = w->root + "/clone";
  w->log = w->root + "/log.txt";
  fs::create_directories(w->home + "/.vornwell");
  fs::create_directories(w->ws);
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  // The home below the root keeps both programs away from the user's own settings. Git gets its
  // author and committer here, since that home names none.
  w->vn_env = {"HOME=" + w->home, "PATH=" + path, "VN_DISABLE_SELF_UPDATE=1",
               "VN_NO_UPDATE_CHECK=1", "VN_CLIENT_CACHE_DIR=" + w->CacheDir()};
  w->git_env = {"HOME=" + w->home,      "PATH=" + path,
                "GIT_AUTHOR_NAME=b",    "GIT_AUTHOR_EMAIL=b@example.com",
                "GIT_COMMITTER_NAME=b", "GIT_COMMITTER_EMAIL=b@example.com"};
  // Done before the contents are moved out below, while an empty file can still be told from a
  // full one.
  for (const TreeFile& f : files) {
    if (!f.link && !f.content.empty()) w->regular.push_back(f.rel);
  }

  // The server's threads are made at its start and by each other later, so
  // pinning this thread for the start pins all of them.
  cpu_set_t mine;
  const std::string server_cores = ServerCores(Cores());
  // The old mask is read before it is changed, and pinned is true only when there are spare cores
  // and both calls worked.
  const bool pinned = !server_cores.empty() &&
                      sched_getaffinity(0, sizeof mine, &mine) == 0 &&
                      PinToCores(server_cores);
  auto s = fakeserver::FakeServer::Start();
  // Restored before the result is looked at, so a failed start does not leave this thread on the
  // server's cores.
  if (pinned) sched_setaffinity(0, sizeof mine, &mine);
  if (!s) {
    w->error = s.error().Text();
    return w;
  }
  w->server = std::move(*s);
  // The JSON library takes a list of name and value pairs for an object, so the depth of the
  // braces decides what is an array. The user's token has to be the one written into config.json
  // below, which is what vn signs in with.
  nlohmann::json seed = {
      {"users", {{{"username", "alice"}, {"token", "vnsess_alice"}}}},
      {"organizations",
       {{{"slug", "acme"}, {"members", {{"alice", "owner"}}}}}},
      {"slices",
       {{{"account", "acme"},
         {"name", "web"},
         {"included_paths", {"/acme/web"}}}}}};
  if (auto st = w->server->Seed(seed); !st) {
    w->error = st.error().Text();
    return w;
  }
  // The git side's tree at the same place below its root as the slice's.
  std::fprintf(stderr, "%s world of %s: writing %zu files into %s\n",
               name.c_str(), bench.c_str(), files.size(), w->root.c_str());
  std::vector<fakeserver::FileChange> changes;
  changes.reserve(files.size());
  for (TreeFile& f : files) {
    const fs::path p = fs::path(w->seed) / "acme/web" / f.rel;
    fs::create_directories(p.parent_path());
    fakeserver::FileChange c{.path = "/acme/web/" + f.rel};
    // A link needs no existing target, so the order of the files does not matter.
    if (f.link) {
      fs::create_symlink(f.content, p);
      c.op = fakeserver::FileChange::Op::kSymlink;
    } else {
      std::ofstream(p, std::ios::binary) << f.content;
      if (f.mode == 0100755) fs::permissions(p, fs::perms(0755));
      c.mode = f.mode;
    }
    // Moved only after the disk has its copy, so the tree's contents are held in memory once.
    c.content = std::move(f.content);
    changes.push_back(std::move(c));
  }
  // clear keeps the capacity; shrink_to_fit asks for the memory back. The count was saved in
  // w->files before.
  files.clear();
  files.shrink_to_fit();
  if (auto id = w->server->Commit(changes, "base"); !id) {
    w->error = id.error().Text();
    return w;
  }
  changes.clear();
  changes.shrink_to_fit();
  // No background gc or maintenance: a detached repack started by one of
  // git's commands would run beside the timed runs of both sides.
  std::ofstream(w->home + "/.gitconfig")
      << "[gc]\n\tauto = 0\n[maintenance]\n\tauto = false\n";
  std::ofstream(w->home + "/.vornwell/config.json")
      << nlohmann::json(
             {{"server_addr", w->server->address()}, {"token", "vnsess_alice"}})
             .dump();
  // -f: the tree's own ignore files must not leave out files it tracks.
  if (!w->Sh(w->seed,
             "git init -q -b main . && git add -A -f && git commit -qm base && "
             "git clone -q --bare . ../origin.git && "
             "git remote add origin ../origin.git")) {
    w->error = "git setup failed; see " + w->log;
    return w;
  }
  // The seed tree is on disk and regular is filled by now, so the history function can call Pick.
  if (options.history && !w->Land(options.history(*w))) {
    w->error = "landing the history failed; see " + w->log;
    return w;
  }
  // The objects the local clone and the pushes left loose, packed.
  if (!w->Sh(w->origin, "git gc -q")) {
    w->error = "packing origin failed; see " + w->log;
    return w;
  }
  // Only the work tree goes, and only after the history, which Land copies into it; the
  // repository's own folder stays.
  if (!options.seed_tree) Discard(w->seed + "/acme");
  if (options.init) {
    SettleAfterSetup();
    w->init = w->Vn({"init", "acme/web", "--quiet"});
    if (w->init.seconds < 0) {
      w->error = "vn init failed; see " + w->log;
      return w;
    }
  }
  if (options.clone) {
    SettleAfterSetup();
    // A plain clone of a local path links or copies the object files; --no-local sends them
    // through git's transport, as a clone from another machine does.
    w->cloned =
        w->Git(w->root, {"clone", "-q", "--no-local", "origin.git", "clone"});
    if (w->cloned.seconds < 0) {
      w->error = "git clone failed; see " + w->log;
      return w;
    }
  }
  // Warm both sides: the stat cache of the checkout and git's index.
  if (options.init) w->Vn({"status", "--quiet"});
  if (options.clone) w->Git(w->clone, {"status", "--porcelain"});
  SettleAfterSetup();
  return w;
}

namespace {

std::unique_ptr<World> g_world;

}  // namespace

// options and setup count only when the world is made; a later call with the same name gets the
// world as it stands, with the changes of earlier benchmarks and any error. The reference holds
// until a call with another name or DropWorld.
World& TheWorld(const std::string& bench, const std::string& name,
                const WorldOptions& options,
                const std::function<bool(World&)>& setup) {
  if (g_world && g_world->name != name) g_world.reset();
  if (!g_world) {
    g_world = MakeWorld(bench, name, options);
    if (g_world->error.empty() && setup && !setup(*g_world)) {
      g_world->error = "setting up the world failed; see " + g_world->log;
    }
  }
  return *g_world;
}

void DropWorld() { g_world.reset(); }

// Both times of file k become 1700000000 + round * 10 seconds and k nanoseconds: file 5 in round 2
// gets 1700000020 s and 5 ns. Each round needs a number of its own, as a repeated one sets the
// same times again. A link is touched itself, not its target, and the first failure ends the loop
// with the later files untouched.
bool Touch(const std::string& tree, const std::vector<TreeFile>& files,
           int round) {
  for (size_t k = 0; k < files.size(); ++k) {
    const std::string p = tree + "/" + files[k].rel;
    struct timespec ts[2] = {{1700000000 + round * 10, static_cast<long>(k)},
                             {1700000000 + round * 10, static_cast<long>(k)}};
    if (::utimensat(AT_FDCWD, p.c_str(), ts, AT_SYMLINK_NOFOLLOW) != 0)
      return false;
  }
  return true;
}

}  // namespace vn::bench
