// The user beside a command under test: the edits made after a cut and
// before the rerun, the save made while the command stands stopped, and the
// checks that each is kept.
#include <fmt/format.h>

#include <filesystem>
#include <set>

#include "core/objectid/objectid.h"
#include "testing/crashtest/world.h"

namespace vn::crashtest {

namespace fs = std::filesystem;

namespace {

constexpr const char* kEdited = "edited after the cut\n";
constexpr const char* kAdded = "added after the cut\n";
constexpr const char* kSaved = "saved while the command wrote\n";

bool Holds(const World& w, const std::string& rel, std::string_view line) {
  const fs::path p = w.Ws() / rel;
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(p, ec))) return false;
  return w.box().ReadFile(p).find(line) != std::string::npos;
}

// Whether a backup of the sync backup folder holds rel with the line.
bool BackedUp(const World& w, const std::string& rel, std::string_view line) {
  const fs::path dir = w.Ws() / ".vn/sync-backup";
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const fs::path copy = e.path() / rel;
    if (fs::is_regular_file(copy, ec) &&
        w.box().ReadFile(copy).find(line) != std::string::npos)
      return true;
  }
  return false;
}

// Whether any file of the workspace's folder outside the checkout's paths
// holds the line.
bool CopiedAside(const World& w, std::string_view line) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(w.Ws(), ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) return false;
    const std::string rel = fs::relative(it->path(), w.Ws()).generic_string();
    if (rel.starts_with("acme/web/") || !it->is_regular_file(ec)) continue;
    if (w.box().ReadFile(it->path()).find(line) != std::string::npos)
      return true;
  }
  return false;
}

}  // namespace

bool EditTargets::Has(const std::string& rel) const {
  return rel == modify || rel == remove || rel == mode || rel == add;
}

EditTargets PickTargets(const std::map<std::string, std::string>& before,
                        const std::map<std::string, std::string>& after) {
  // The files the command changes first, then any it leaves alone: a
  // command that only reads the checkout (create, modify) is cut beside
  // the user all the same.
  std::vector<std::string> changed, kept;
  for (const auto& [rel, hash] : after) {
    if (!rel.starts_with("acme/web/") || hash.starts_with("link:")) continue;
    auto it = before.find(rel);
    if (it == before.end()) continue;
    (it->second != hash ? changed : kept).push_back(rel);
  }
  std::vector<std::string> picks = changed;
  // Spread over the tree, so that they fall apart from the changed ones.
  for (size_t i = 0; i < kept.size() && picks.size() < changed.size() + 3;
       i += std::max<size_t>(1, kept.size() / 3)) {
    picks.push_back(kept[i]);
  }
  EditTargets t;
  if (picks.size() < 3) return t;
  t.modify = picks[0];
  t.remove = picks[1];
  t.mode = picks[2];
  for (const auto& [rel, hash] : after) {
    if (rel.starts_with("acme/web/") && !before.contains(rel) &&
        !hash.starts_with("link:")) {
      t.add = rel;
      break;
    }
  }
  if (t.add.empty()) t.add = "acme/web/after-the-cut/new.txt";
  return t;
}

MadeEdits EditAfterCut(const World& w, const EditTargets& t) {
  MadeEdits made;
  std::error_code ec;
  const fs::path modify = w.Ws() / t.modify;
  const std::string old =
      fs::is_regular_file(modify, ec) ? w.box().ReadFile(modify) : "";
  w.box().WriteFile(modify, old + kEdited);
  made.modify_hash = objectid::RawContentHash(old + kEdited);
  w.box().WriteFile(w.Ws() / t.add, kAdded);
  made.add_hash = objectid::RawContentHash(kAdded);
  fs::remove(w.Ws() / t.remove, ec);
  if (!fs::is_regular_file(w.Ws() / t.mode, ec))
    w.box().WriteFile(w.Ws() / t.mode, kEdited);
  fs::permissions(w.Ws() / t.mode, fs::perms::owner_exec, fs::perm_options::add,
                  ec);
  return made;
}

std::string LostEdits(const World& w, const EditTargets& t,
                      const MadeEdits& made,
                      const std::set<std::string>& carried, bool writes_over,
                      std::string_view said) {
  auto has = [&](const std::string& edit) { return carried.contains(edit); };
  auto copied = [&](const std::string& rel, std::string_view line) {
    return writes_over && BackedUp(w, rel, line) &&
           said.find(rel) != std::string_view::npos;
  };
  std::vector<std::string> lost;
  if (!Holds(w, t.modify, kEdited) &&
      !has("upsert " + t.modify + " " + made.modify_hash) &&
      !copied(t.modify, kEdited))
    lost.push_back("the edit of " + t.modify);
  if (!Holds(w, t.add, kAdded) &&
      !has("upsert " + t.add + " " + made.add_hash) && !copied(t.add, kAdded))
    lost.push_back("the file added at " + t.add);
  // A removal stays, or the path is a conflict whose file holds the other
  // side.
  std::error_code ec;
  if (!writes_over && fs::exists(fs::symlink_status(w.Ws() / t.remove, ec)) &&
      !Holds(w, t.remove, "<<<<<<< ") && !has("delete " + t.remove)) {
    lost.push_back("the removal of " + t.remove);
  }
  const auto perms = fs::status(w.Ws() / t.mode, ec).permissions();
  if (!writes_over &&
      (ec || (perms & fs::perms::owner_exec) == fs::perms::none) &&
      !has("executable " + t.mode))
    lost.push_back("the mode of " + t.mode);
  if (lost.empty()) return "";
  return fmt::format("lost {}", fmt::join(lost, ", "));
}

void SaveWhileHeld(const World& w, const EditTargets& t) {
  std::error_code ec;
  const fs::path p = w.Ws() / t.modify;
  const std::string old = fs::is_regular_file(p, ec) ? w.box().ReadFile(p) : "";
  w.box().WriteFile(p, old + kSaved);
}

std::string LostSave(const World& w, const EditTargets& t,
                     std::string_view said) {
  // A save in a conflict's file is kept only where the command says so: an
  // unreported conflict leaves markers the user never hears of.
  if (Holds(w, t.modify, kSaved)) {
    if (!Holds(w, t.modify, "<<<<<<< ") ||
        said.find(t.modify) != std::string_view::npos)
      return "";
    return "the save of " + t.modify + " stands in an unreported conflict";
  }
  // Left out of the file, the save is in the backup and the path named;
  // init, which has no backup yet, keeps it in a copy beside the checkout.
  if ((BackedUp(w, t.modify, kSaved) || CopiedAside(w, kSaved)) &&
      said.find(t.modify) != std::string_view::npos)
    return "";
  return "lost the save of " + t.modify;
}

}  // namespace vn::crashtest
