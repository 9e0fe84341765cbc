// The ignore rules' lookups of tracked paths: a path the rules ignore is
// still walked when the base snapshot (or the snapshot with a patch over it)
// tracks it.
#include "cli/internal/workspace/ignore.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace vn::workspace {

// A snapshot's file is found by its map key, the account-rooted path, which
// for nearly every file is its relative path with a "/" in front. The few
// whose relative path is another (a stored relative path that differs, a
// "\\" in it, a key that is not clean) are gathered once into tracked_ and
// tracked_dirs_; the rest are looked up in the snapshots themselves, so that
// a large checkout's paths are not copied into sets of their own.
void Ignore::LoadTracked() const {
  std::call_once(tracked_once_, [this] {
    // A snapshot read into the fill holds no file whose relative path is
    // not its key's (the fill is unsettled by one): nothing is gathered, and
    // the lookups wait for the files they need.
    if (filling != nullptr && snapshots_.size() == 1 &&
        filling->WaitPast("") != FillingBaseIndex::Reach::kElsewhere) {
      early_.emplace_back(&filling->index());
      return;
    }
    if (before_tracked) before_tracked();
    std::string d;
    // A snapshot read into an index knows whether it holds any such file;
    // of one that holds none, with a patch over it, only the patch's files
    // are looked at.
    for (const BaseFilesRef& files : snapshots_) {
      files.ForEachNotKnownPlain([&](const BaseFileView& f) {
        const std::string_view key = f.path;
        const std::string_view stored = f.rel_path;
        if (!stored.empty() && key.size() == stored.size() + 1 &&
            key.substr(1) == stored &&
            stored.find('\\') == std::string_view::npos) {
          return;
        }
        std::string rel(stored);
        if (rel.empty()) {
          auto r = RelPath(key, cfg_);
          if (!r) return;
          rel = std::move(*r);
          if (key.size() == rel.size() + 1 && key.substr(1) == rel &&
              rel.find('\\') == std::string::npos) {
            return;
          }
        }
        for (size_t i = rel.rfind('/'); i != std::string::npos && i > 0;
             i = rel.rfind('/', i - 1)) {
          d.assign(rel, 0, i);
          if (d == "." || d == "/") break;
          if (!tracked_dirs_.insert(d).second)
            break;  // its ancestors are in already
        }
        tracked_.insert(std::move(rel));
      });
    }
  });
}

namespace {

// Whether the snapshot's file f has the relative path its key gives: the key
// is "/" + rel, so the file's relative path is rel unless it is one of the
// odd ones (whose own path is in the gathered sets).
bool Plain(const BaseFileView& f, const Config& cfg) {
  const std::string_view key = f.path;
  auto same = [key](std::string_view rel) {
    return key.size() == rel.size() + 1 && key.substr(1) == rel &&
           rel.find('\\') == std::string_view::npos;
  };
  if (!f.rel_path.empty()) return same(f.rel_path);
  auto r = RelPath(key, cfg);
  return r && same(*r);
}

std::string& KeyBuffer() {
  thread_local std::string key;
  return key;
}

// The names directly in the folder whose files' paths start with prefix
// ("/" + the folder + "/"), of an index whose files are all plain: read by
// their paths alone, with no view of each file made and no file's relative
// path weighed. After a subfolder's first file the search goes on past all
// of its files ("/" + 1 is "0"); the names come as TrackedIn's pass over the
// files finds them.
void NamesIn(const BaseSnapshotIndex& index, std::string_view prefix,
             std::vector<std::string_view>* files,
             std::vector<std::string_view>* dirs) {
  std::string skip_to;
  for (size_t i = index.LowerBound(prefix); i < index.size();) {
    const std::string_view path = index.PathAt(i);
    if (!path.starts_with(prefix)) return;
    const std::string_view rest = path.substr(prefix.size());
    const size_t slash = rest.find('/');
    if (slash == std::string_view::npos) {
      if (!rest.empty()) files->emplace_back(rest);
      ++i;
      continue;
    }
    dirs->emplace_back(rest.substr(0, slash));
    skip_to.assign(path.substr(0, prefix.size() + slash));
    skip_to += '0';
    i = index.LowerBoundFrom(skip_to, i + 1);
  }
}

}  // namespace

bool Ignore::AnswersStand() const {
  return (early_.empty() || filling->Whole()) &&
         (!guessed_.load(std::memory_order_acquire) || filling_under->Whole());
}

Ignore::Lookup Ignore::LookupFor(const void* tag, std::string_view rel,
                                 bool below) const {
  if (tag != nullptr && filling_under != nullptr &&
      !guesses_over_.load(std::memory_order_acquire) && !TrackedFirst()) {
    // A base whose fill never started (it is read some other way, or not
    // at all) answers nothing: the lookup waits for the snapshot.
    std::call_once(under_once_, [this] {
      if (filling_under->WaitPast("") == FillingBaseIndex::Reach::kIn)
        under_.emplace_back(&filling_under->index());
    });
    if (!under_.empty()) {
      {
        std::lock_guard l(guesses_mu_);
        guesses_.push_back({tag, std::string(rel), below});
      }
      guessed_.store(true, std::memory_order_release);
      return {&under_, filling_under, false};
    }
  }
  LoadTracked();
  return {&Snapshots(), early_.empty() ? nullptr : filling, true};
}

std::vector<const void*> Ignore::Unsure() {
  guesses_over_.store(true, std::memory_order_release);
  if (!guessed_.load(std::memory_order_acquire)) return {};
  // The snapshot stands once the odd paths are gathered from it.
  LoadTracked();
  std::vector<Guess> guesses;
  {
    std::lock_guard l(guesses_mu_);
    guesses.swap(guesses_);
  }
  // A base that did not fill whole may have answered anything: the caller
  // walks again with the snapshot read (AnswersStand).
  if (guesses.empty() || !filling_under->Whole()) return {};
  const std::vector<std::string>* changes =
      tracked_changes ? &tracked_changes() : nullptr;
  std::unordered_set<const void*> seen;
  std::vector<const void*> out;
  std::string key;
  for (const Guess& g : guesses) {
    if (seen.contains(g.tag)) continue;
    bool touched = true;
    if (changes) {
      key.assign(1, '/');
      key += g.rel;
      if (g.below) {
        key += '/';
        auto it = std::lower_bound(changes->begin(), changes->end(), key);
        touched = it != changes->end() && it->starts_with(key);
      } else {
        touched = std::binary_search(changes->begin(), changes->end(), key);
      }
    }
    if (touched) {
      seen.insert(g.tag);
      out.push_back(g.tag);
    }
  }
  return out;
}

bool Ignore::IsTracked(std::string_view rel, Folder* folder) const {
  const Lookup l =
      LookupFor(folder != nullptr ? folder->tag_ : nullptr, rel, false);
  if (l.gathered && !tracked_.empty() && tracked_.contains(std::string(rel)))
    return true;
  std::string& key = KeyBuffer();
  key.assign(1, '/');
  key.append(rel);
  if (l.fill != nullptr &&
      l.fill->WaitPast(key) != FillingBaseIndex::Reach::kIn) {
    return false;
  }
  const std::vector<BaseFilesRef>& snapshots = *l.snaps;
  // A folder's hints are of the snapshots its lookups went to last.
  if (folder != nullptr && folder->hints_of_ != l.snaps) {
    folder->hints_.assign(snapshots.size(), 0);
    folder->hints_of_ = l.snaps;
  }
  for (size_t k = 0; k < snapshots.size(); ++k) {
    const BaseFilesRef& files = snapshots[k];
    auto f = folder != nullptr ? files.FindNear(key, &folder->hints_[k])
                               : files.Find(key);
    if (f && Plain(*f, cfg_)) return true;
  }
  return false;
}

bool Ignore::IsTrackedDir(std::string_view rel) const {
  return IsTrackedDirFor(rel, nullptr);
}

bool Ignore::IsTrackedDirFor(std::string_view rel, const void* tag) const {
  if (rel.empty()) return false;
  const Lookup l = LookupFor(tag, rel, true);
  if (l.gathered && !tracked_dirs_.empty() &&
      tracked_dirs_.contains(std::string(rel)))
    return true;
  std::string& key = KeyBuffer();
  key.assign(1, '/');
  key.append(rel);
  key += '/';
  if (l.fill != nullptr &&
      l.fill->WaitPast(key) != FillingBaseIndex::Reach::kIn) {
    return false;
  }
  for (const BaseFilesRef& files : *l.snaps) {
    bool found = false;
    files.Below(key).ForEachFrom(key, [&](const BaseFileView& f) {
      if (!f.path.starts_with(key)) return false;
      found = Plain(f, cfg_);
      return !found;
    });
    if (found) return true;
  }
  return false;
}

void Ignore::TrackedIn(std::string_view dir,
                       std::vector<std::string_view>* files,
                       std::vector<std::string_view>* dirs,
                       const void* tag) const {
  const Lookup l = LookupFor(tag, dir, true);
  files->clear();
  dirs->clear();
  std::string prefix;
  prefix.reserve(dir.size() + 2);
  prefix += '/';
  prefix += dir;
  prefix += '/';
  // Nearly every file's relative path is its key without the "/" (it views
  // the key's own bytes): it is plain unless it holds a "\\", which the
  // prefix does not, so only the rest of it is looked at.
  const bool plain_prefix = prefix.find('\\') == std::string::npos;
  if (l.fill != nullptr) {
    // Every file in the folder comes before its path with "0" for the last
    // "/" ("/" + 1).
    prefix.back() = '0';
    const bool in = l.fill->WaitPast(prefix) == FillingBaseIndex::Reach::kIn;
    prefix.back() = '/';
    if (!in) return;
  }
  for (const BaseFilesRef& snapshot : *l.snaps) {
    // A patch that changes nothing in the folder leaves its base's names.
    const BaseFilesRef below = snapshot.Below(prefix);
    // What a fill holds is plain (a file that is not unsettles it).
    if (const BaseSnapshotIndex* index =
            l.fill != nullptr ? &l.fill->index() : below.PlainIndex()) {
      NamesIn(*index, prefix, files, dirs);
      continue;
    }
    below.ForEachSkipping(
        prefix, [&](const BaseFileView& f, std::string* skip_to) {
          if (!f.path.starts_with(prefix)) return false;
          const std::string_view rest = f.path.substr(prefix.size());
          const bool plain = plain_prefix &&
                                     f.rel_path.data() == f.path.data() + 1 &&
                                     f.rel_path.size() + 1 == f.path.size()
                                 ? rest.find('\\') == std::string_view::npos
                                 : Plain(f, cfg_);
          if (!plain) return true;  // its own path is in tracked_
          if (rest.empty()) return true;
          const size_t slash = rest.find('/');
          if (slash == std::string_view::npos) {
            files->emplace_back(rest);
            return true;
          }
          // A file further down: its folder is named once, and the search goes
          // on past the folder's files ("/" + 1 is "0").
          dirs->emplace_back(rest.substr(0, slash));
          skip_to->assign(f.path.substr(0, prefix.size() + slash));
          *skip_to += '0';
          return true;
        });
  }
  // The files whose relative path is not their key's (none are answered
  // from the base under a patch: its fill is unsettled by one).
  const std::string_view in(prefix.data() + 1, prefix.size() - 1);
  if (l.gathered) {
    for (const std::string& rel : tracked_) {
      if (!rel.starts_with(in)) continue;
      const std::string_view rest = std::string_view(rel).substr(in.size());
      const size_t slash = rest.find('/');
      if (slash == std::string_view::npos) {
        files->emplace_back(rest);
      } else {
        dirs->emplace_back(rest.substr(0, slash));
      }
    }
  }
  // The files of one snapshot come in order already; its folders may not
  // ("a-b/" sorts before "a/").
  for (std::vector<std::string_view>* names : {files, dirs}) {
    if (!std::is_sorted(names->begin(), names->end()))
      std::sort(names->begin(), names->end());
    names->erase(std::unique(names->begin(), names->end()), names->end());
  }
}

}  // namespace vn::workspace
