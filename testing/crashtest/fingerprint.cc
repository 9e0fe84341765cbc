/*
 * Reduces what one run left, in the checkout and on the server, to plain strings and maps, so that
 * two runs can be compared field by field. The files are hashed first, then the status command
 * runs, then the server's changesets are read; that last step builds the tables that turn the ids
 * in the workspace's state file into titles and patchset numbers. Two comparisons read the result:
 * a strict one, and one that first levels out what the user's own edits may change and then hands
 * its adjusted copies to the strict one.
 */
#include "testing/crashtest/fingerprint.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "core/objectid/objectid.h"
#include "testing/e2e/harness.h"

namespace vn::crashtest {

namespace fs = std::filesystem;
using e2e::RunResult;
using nlohmann::json;

namespace {

// Walks the whole JSON value, so a path counts wherever it stands in the report. The set drops
// repeats and fixes the order, which keeps the report's layout out of the comparison.
void CollectPaths(const json& j, std::set<std::string>* out) {
  if (j.is_string()) {
    const std::string s = j.get<std::string>();
    if (s.starts_with(kRoot)) out->insert(s);
  } else if (j.is_array() || j.is_object()) {
    for (const auto& v : j) CollectPaths(v, out);
  }
}

}  // namespace

// A checkout that does not exist is a success with no files. Directories get no entry, so an empty
// one makes no difference between runs.
Status TakeFiles(const World& w, Fingerprint* f) {
  const fs::path ws = w.Ws();
  std::error_code ec;
  if (!fs::exists(ws)) return Ok();
  for (auto it = fs::recursive_directory_iterator(ws, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) return Fail("walk " + ws.string() + ": " + ec.message());
    const std::string rel = fs::relative(it->path(), ws).generic_string();
    // Only the folder at the top of the checkout is left out, with all below it; its state is
    // compared through the workspace field instead.
    if (rel == ".vn") {
      it.disable_recursion_pending();
      continue;
    }
    // Kept out of the files map, so such a file is reported once, as a leftover, and not also as
    // an extra file.
    if (it->path().filename().string().starts_with(".vn-write-")) {
      f->leftovers.push_back(rel);
      continue;
    }
    // Must come before the regular file test, which follows a link and would record the target's
    // content instead of where the link points.
    if (it->is_symlink()) {
      f->files[rel] = "link:" + fs::read_symlink(it->path()).string();
    } else if (it->is_regular_file()) {
      f->files[rel] = objectid::RawContentHash(w.box().ReadFile(it->path()));
    }
  }
  return Ok();
}

Result<Fingerprint> Take(const World& w) {
  Fingerprint f;
  const fs::path ws = w.Ws();
  VN_CHECK_OK(TakeFiles(w, &f));
  // A command that works without a workspace (the MCP create) leaves none;
  // the status of a folder that is not there names the run's own temporary
  // path.
  if (!fs::exists(ws)) {
    f.status = "no workspace";
  } else {
    RunResult st = w.box().Vn({"status", "--json"}, {.cwd = "ws"});
    std::set<std::string> paths;
    // Both codes count as a report that was made. With any other code the paths stay empty and the
    // start of the error text goes into the status.
    if (st.exit_code == 0 || st.exit_code == 1) {
      json j = json::parse(st.out, nullptr, false);
      if (!j.is_discarded()) CollectPaths(j, &paths);
    }
    f.status = fmt::format("exit {}: {}", st.exit_code, fmt::join(paths, " "));
    if (st.exit_code != 0 && st.exit_code != 1) {
      f.status += " " + st.err.substr(0, 300);
    }
  }

  VN_TRY(list, w.server().Control("changesets"));
  std::map<std::string, std::string> title_of, number_of;
  for (const auto& cs : list.value("changesets", json::array())) {
    const std::string id = cs.value("id", "");
    title_of[id] = cs.value("title", "");
    std::string current;
    std::vector<std::string> edits;
    std::set<std::string> paths;
    for (const auto& ps : cs.value("patchsets", json::array())) {
      // Filled for every patchset, before the older ones are skipped, since the workspace may
      // stand on one that is not current. Patchset 2 of a changeset titled "Fix" becomes "Fix#2".
      number_of[ps.value("id", "")] = fmt::format(
          "{}#{}", cs.value("title", ""), ps.value("number", json(0)).dump());
      if (ps.value("id", "") != cs.value("current_patchset_id", "")) continue;
      for (const auto& e : ps.value("file_edits", json::array())) {
        edits.push_back(e.value("op", "") + " " + e.value("path", "") + " " +
                        e.value("content_hash", ""));
        // The first character is cut off so that the path has the form of the keys in the files
        // map.
        paths.insert(e.value("path", "").substr(1));
        const std::string rel = e.value("path", "").substr(1);
        if (e.value("op", "") == "delete") {
          f.carried.insert("delete " + rel);
        } else {
          f.carried.insert("upsert " + rel + " " + e.value("content_hash", ""));
          if ((e.value("mode", 0u) & 0111u) != 0)
            f.carried.insert("executable " + rel);
        }
      }
    }
    std::sort(edits.begin(), edits.end());
    f.edited_by.emplace_back(cs.value("title", ""), std::move(paths));
    f.changesets.push_back(fmt::format(
        "{} ({} patchsets): {}", cs.value("title", ""),
        cs.value("patchsets", json::array()).size(), fmt::join(edits, ", ")));
  }
  std::sort(f.changesets.begin(), f.changesets.end());
  if (fs::exists(ws / ".vn/state.json")) {
    json state =
        json::parse(w.box().ReadFile(ws / ".vn/state.json"), nullptr, false);
    if (state.is_discarded()) {
      f.workspace = "state.json does not decode";
    } else {
      const std::string cs = state.value("current_changeset_id", "");
      const std::string ps = state.value("current_patchset_id", "");
      // Needs the tables filled above. An id the server did not list is shown as it is, and so
      // differs from any title.
      f.workspace_changeset = title_of.contains(cs) ? title_of[cs] : cs;
      f.workspace = fmt::format("on {} at {}", f.workspace_changeset,
                                number_of.contains(ps) ? number_of[ps] : ps);
    }
  } else {
    f.workspace = "no state.json";
  }
  return f;
}

std::string Differences(const Fingerprint& want, const Fingerprint& got) {
  std::vector<std::string> out;
  for (const auto& [rel, h] : want.files) {
    auto it = got.files.find(rel);
    if (it == got.files.end()) {
      out.push_back("missing " + rel);
    } else if (it->second != h) {
      out.push_back("other content in " + rel);
    }
  }
  // The first loop took the files both sides have, so only names unknown to the reference remain.
  for (const auto& [rel, h] : got.files) {
    if (!want.files.contains(rel)) out.push_back("extra file " + rel);
  }
  for (const auto& rel : got.leftovers) out.push_back("leftover " + rel);
  if (want.status != got.status) {
    out.push_back("status: want \"" + want.status + "\", got \"" + got.status +
                  "\"");
  }
  if (want.workspace != got.workspace) {
    out.push_back("workspace: want " + want.workspace + ", got " +
                  got.workspace);
  }
  if (want.changesets != got.changesets) {
    out.push_back(fmt::format("changesets: want [{}], got [{}]",
                              fmt::join(want.changesets, "; "),
                              fmt::join(got.changesets, "; ")));
  }
  if (out.empty()) return "";
  const size_t n = out.size();
  // The order of the checks decides what survives the cut, files first. Nine differences give six
  // and "; and 3 more".
  if (n > 6) out.resize(6);
  std::string text = fmt::format("{}", fmt::join(out, "; "));
  if (n > 6) text += fmt::format("; and {} more", n - 6);
  return text;
}

std::string DifferencesBeside(const Fingerprint& want, const Fingerprint& got,
                              const EditTargets& t) {
  Fingerprint w = want, g = got;
  std::erase_if(w.files, [&](const auto& kv) { return t.Has(kv.first); });
  std::erase_if(g.files, [&](const auto& kv) { return t.Has(kv.first); });
  // Levels the status, since it lists paths the user's edits may change, and below reduces the
  // workspace to its changeset's title, since a rerun may add a patchset.
  g.status = w.status;
  w.workspace = w.workspace_changeset;
  g.workspace = g.workspace_changeset;
  auto titles = [](const Fingerprint& f) {
    std::multiset<std::string> out;
    for (const auto& [title, paths] : f.edited_by) out.insert(title);
    return out;
  };
  const std::multiset<std::string> wanted = titles(want);
  std::multiset<std::string> seen = titles(got);
  // A changeset beyond the reference's of that title that edits the user's
  // files alone is the rerun's own.
  for (const auto& [title, paths] : got.edited_by) {
    // With one "Fix" wanted and two found, a "Fix" that edits only the user's files is forgiven
    // and one remains. A changeset with no paths is not, though all_of would accept it. Erasing
    // through find removes a single copy, not every one of that title.
    if (seen.count(title) <= wanted.count(title) || paths.empty()) continue;
    if (std::all_of(paths.begin(), paths.end(),
                    [&](const std::string& p) { return t.Has(p); }))
      seen.erase(seen.find(title));
  }
  w.changesets.assign(wanted.begin(), wanted.end());
  g.changesets.assign(seen.begin(), seen.end());
  return Differences(w, g);
}

}  // namespace vn::crashtest
