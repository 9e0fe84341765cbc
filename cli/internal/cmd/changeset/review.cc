// The new-folder review: added files grouped under the shallowest folder they
// create, listed when there are many or when they repeat the slice's own
// path, with a y/N question before large or repeated additions.
#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>

#include "cli/clibase/error.h"
#include "cli/clibase/text.h"
#include "cli/internal/cmd/changeset/changeset.h"
#include "core/encoding/ascii.h"
#include "core/encoding/utf8.h"

namespace vn::cmd::changeset {

namespace {

constexpr int kReviewOpen = 20;
constexpr int kListFolder = 20;
constexpr int kAskFolder = 100;

// The folder of a path: the text before its last "/", unless that "/" is
// the first character.
std::string_view ParentFolder(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || slash == 0) return {};
  return path.substr(0, slash);
}

bool IsAdded(const v1::FileEdit& e, const FileExists& exists) {
  return e.op() == "upsert" && !(exists && exists(e.path()));
}

}  // namespace

void ReviewOptions::AddFlags(command::Command& cmd) {
  cmd.Flags().Bool(&Yes, "yes", false,
                   "create the changeset without asking about large or "
                   "repeated path additions");
}

bool RepeatsSlicePath(std::string_view path,
                      const std::vector<std::string>& slice_paths) {
  for (std::string_view sp : slice_paths) {
    if (sp.ends_with('/')) sp.remove_suffix(1);
    if (sp.empty()) continue;
    std::string twice = std::string(sp) + std::string(sp) + "/";
    if (path.starts_with(twice)) return true;
  }
  return false;
}

bool HasReviewableAdditions(const std::vector<v1::FileEdit>& edits,
                            const FileExists& exists,
                            const std::vector<std::string>& slice_paths) {
  int count = 0;
  for (const v1::FileEdit& e : edits) {
    if (!IsAdded(e, exists)) continue;
    if (RepeatsSlicePath(e.path(), slice_paths)) return true;
    if (++count >= kReviewOpen) return true;
  }
  return false;
}

std::string ShallowestNewDir(std::string_view path,
                             const std::set<std::string>& existing) {
  std::string found;
  for (std::string_view d = ParentFolder(path); !d.empty();
       d = ParentFolder(d)) {
    if (existing.contains(std::string(d))) break;
    found = std::string(d);
  }
  return found;
}

std::vector<NewDirAddition> NewDirAdditionsFromDirs(
    const std::vector<std::string>& added, const std::set<std::string>& dirs,
    const std::vector<std::string>& slice_paths) {
  std::map<std::string, NewDirAddition> by_dir;
  for (const std::string& p : added) {
    std::string d = ShallowestNewDir(p, dirs);
    if (d.empty()) continue;
    NewDirAddition& a = by_dir[d];
    a.Path = d;
    a.Files++;
    if (RepeatsSlicePath(p, slice_paths)) a.RepeatsSlice = true;
  }
  std::vector<NewDirAddition> out;
  for (auto& [k, v] : by_dir) out.push_back(std::move(v));
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    if (a.Files != b.Files) return a.Files > b.Files;
    return a.Path < b.Path;
  });
  return out;
}

std::vector<NewDirAddition> NewDirAdditions(
    const std::vector<v1::FileEdit>& edits, const workspace::BaseFilesRef& base,
    const std::vector<std::string>& slice_paths) {
  if (base.null() || base.size() == 0) return {};
  std::vector<std::string> added;
  for (const v1::FileEdit& e : edits) {
    if (e.op() == "upsert" && !base.Find(e.path())) added.push_back(e.path());
  }
  if (added.empty()) return {};
  std::set<std::string> candidates;
  for (const std::string& p : added) {
    for (std::string_view d = ParentFolder(p); !d.empty();
         d = ParentFolder(d)) {
      if (!candidates.insert(std::string(d)).second) break;
    }
  }
  // A folder exists in base when a file lies below it: the first file from
  // its path with a slash tells.
  std::set<std::string> existing;
  for (const std::string& d : candidates) {
    const std::string below = d + "/";
    base.ForEachFrom(below, [&](const workspace::BaseFileView& v) {
      if (v.path.starts_with(below)) existing.insert(d);
      return false;
    });
  }
  return NewDirAdditionsFromDirs(added, existing, slice_paths);
}

Status AskToAddFiles(clibase::App& app) {
  app.Stderr() << "Add these files? [y/N] " << std::flush;
  std::string line;
  std::istream& in = app.Stdin();
  std::getline(in, line);
  if (in.bad()) return Fail("read answer: standard input failed");
  std::string a = encoding::ToLowerASCII(encoding::TrimSpace(line));
  if (a == "y" || a == "yes") return Ok();
  return Fail(clibase::UserError(
      "cancelled", "no changeset was created",
      "Remove the files you did not mean to add, or run again with --yes."));
}

Status ReviewAdditions(clibase::App& app,
                       const std::vector<NewDirAddition>& additions, bool yes,
                       const clibase::Options& opts) {
  bool listed_any = false, decide = false, repeats = false;
  for (const NewDirAddition& a : additions) {
    if (a.Files < kListFolder && !a.RepeatsSlice) continue;
    if (!opts.quiet) {
      if (!listed_any) app.Stderr() << "new directories with added files:\n";
      app.Stderr() << fmt::format(
          "  {}: {} file(s) added{}\n", a.Path, a.Files,
          a.RepeatsSlice ? " (repeats the slice path)" : "");
    }
    listed_any = true;
    if (a.Files >= kAskFolder || a.RepeatsSlice) decide = true;
    if (a.RepeatsSlice) repeats = true;
  }
  if (!decide || yes) return Ok();
  bool can_ask = !opts.quiet && !opts.non_interactive &&
                 app.Getenv("TERM") != "dumb" &&
                 clibase::IsTerminal(app.Stdin());
  if (can_ask) return AskToAddFiles(app);
  if (repeats) {
    return Fail(clibase::UserError(
        "repeated_slice_path",
        "files would be added under the slice's own path a second time, which "
        "splits the slice in two",
        "Look for a copied or nested workspace directory and remove it. To add "
        "these paths anyway, run again with --yes."));
  }
  return Ok();
}

Status ReviewEdits(clibase::App& app, const std::vector<v1::FileEdit>& edits,
                   const workspace::BaseFilesRef& base,
                   const workspace::Config& ws, const clibase::Options& opts,
                   bool yes) {
  if (base.null() || base.size() == 0) return Ok();
  FileExists exists = [&base](std::string_view p) {
    return base.Find(p).has_value();
  };
  if (!HasReviewableAdditions(edits, exists, ws.included_paths)) return Ok();
  return ReviewAdditions(app, NewDirAdditions(edits, base, ws.included_paths),
                         yes, opts);
}

}  // namespace vn::cmd::changeset
