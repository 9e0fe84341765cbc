// The .gitignore rules of a workspace: whether a scan skips a relative file or
// directory. Files of the base snapshot (and the directories holding them) are
// never skipped as such; everything else follows the .gitignore files of the
// root and of every directory on the way, read on demand and cached. No global
// or per-repository exclude file is read.
#ifndef VN_CLI_INTERNAL_WORKSPACE_IGNORE_H_
#define VN_CLI_INTERNAL_WORKSPACE_IGNORE_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cli/internal/workspace/base_snapshot.h"
#include "cli/internal/workspace/base_snapshot_index.h"
#include "cli/internal/workspace/ignore_names.h"
#include "cli/internal/workspace/metadata.h"
#include "core/glob/glob.h"

namespace vn::workspace {

struct IgnoreRule {
  std::string
      pattern;  // relative to the ignore file's directory, "/"-separated
  bool negate = false;  // "!": a match un-ignores
  bool dir_only = false;
  glob::Pattern glob;
  // A rule "**/<name>" (every rule without a "/" of its own is one) matches
  // an entry by its name alone (see ignore_names.h): by_name, with its name
  // pattern as written, how it is matched, the name or tail it is found by
  // and the pattern of one name it stands for.
  bool by_name = false;
  NameMatch name_match = NameMatch::kGlob;
  std::string name_text, name_key;
  glob::Pattern name_glob;
};

std::vector<IgnoreRule> ParseGitignore(std::string_view content);

class Ignore {
 public:
  // Tracked paths come from the snapshots' relative paths (or, where a file has
  // none, from RelPath of its key under cfg). The snapshots are read when first
  // needed, so they must outlive the matcher.
  Ignore(std::string root, std::vector<BaseFilesRef> snapshots,
         const Config& cfg);

  // Relative paths use "/", no leading "/"; the root is "".
  bool Skip(std::string_view rel, bool is_dir);
  bool IsTrackedDir(std::string_view rel) const;

  // Whether Skip can be true for any entry of the directory dir: false when
  // neither dir nor a directory above it has an ignore rule, so a walk need
  // not ask for each entry. listed_ignore_file, when given, says whether a
  // listing of dir just taken holds a .gitignore; a directory without one is
  // then not probed for it.
  bool MaySkipIn(std::string_view dir,
                 std::optional<bool> listed_ignore_file = std::nullopt);

 private:
  struct DirState;

 public:
  // What the rules say inside one directory, taken once by a walk that lists
  // it (Enter) and then asked for each of its entries (SkipIn) without the
  // matcher's lock, which the walkers would otherwise take for every file.
  class Folder {
   public:
    // Whether any entry of the directory may be skipped (MaySkipIn).
    bool may_skip() const { return may_skip_; }

   private:
    friend class Ignore;
    bool may_skip_ = false;
    std::string dir_;
    // The rules' record of the folder, looked up for its first entry that
    // is not tracked (most folders have none).
    std::shared_ptr<const DirState> state_;
    // Per snapshot, where the lookup of the folder's last entry ended: the
    // entries come in path order. They are of the snapshots hints_of_ names
    // (the base under a patch, or the patched one; see filling_under).
    std::vector<size_t> hints_;
    const void* hints_of_ = nullptr;
    // What the walk that entered the folder names it by (see Unsure).
    const void* tag_ = nullptr;
  };
  // tag, when given, names the folder to Unsure (see filling_under).
  Folder Enter(std::string_view dir,
               std::optional<bool> listed_ignore_file = std::nullopt,
               const void* tag = nullptr);
  // Skip(rel, is_dir) for an entry of the directory folder was entered for,
  // the entries asked for in path order.
  bool SkipIn(Folder& folder, std::string_view rel, bool is_dir);

  // Whether the rules ignore the directory dir itself, "" never: in a folder
  // they ignore, every entry that is not tracked is skipped, whatever the
  // rules below it say, so a walk need only look for its tracked entries.
  bool RulesIgnoreDir(std::string_view dir);
  // The tracked entries directly in the directory dir (not ""): the names of
  // its tracked files and of its folders that hold tracked files, each in
  // name order without repeats. The names view the snapshots' paths (or the
  // odd paths gathered from them), which outlive the rules: a walk asks for
  // every folder's names, and copying them would be one string per file.
  // tag, when given, names the folder to Unsure (see filling_under).
  void TrackedIn(std::string_view dir, std::vector<std::string_view>* files,
                 std::vector<std::string_view>* dirs,
                 const void* tag = nullptr) const;

  // When set (before first use), gives the ignore file of a relative directory
  // instead of reading <root>/<dir>/.gitignore.
  std::function<std::string(std::string_view dir)> read;
  // When set (before first use), runs once before the snapshots are first
  // read, for a caller that is still loading them.
  std::function<void()> before_tracked;
  // When set (before first use), tells without waiting whether the
  // snapshots stand, for a caller whose snapshots are still being made
  // while it asks (before_tracked waits for them). Until they stand, the
  // rules are weighed first and the tracked paths looked up only for what
  // they ignore, so that a walk goes on while the snapshots are made and
  // waits only where the answer needs them; after that, a file's lookup in
  // the snapshots comes first, as it is cheaper than the rules.
  std::function<bool()> tracked_standing;
  // When set (before first use), the one snapshot is being read into this
  // index while the rules are asked: each lookup waits only for the files it
  // needs to be in (before_tracked runs only if the snapshot is read some
  // other way).
  const FillingBaseIndex* filling = nullptr;
  // Whether the snapshot is still being read into filling, or the base
  // under it into filling_under while lookups are answered from it (a hint).
  bool Filling() const {
    return (filling != nullptr && filling->Filling()) ||
           (filling_under != nullptr &&
            !guesses_over_.load(std::memory_order_relaxed) &&
            filling_under->Filling());
  }
  // When set (before first use) with tracked_standing: the one snapshot is a
  // patch over a base that is being read into this index while the patch is
  // still being made. Until the snapshot stands, the lookups a walk makes
  // for a folder it names (the tag of Enter and TrackedIn) are answered from
  // the base under the patch as it fills, and each is kept with its tag, so
  // that the walk goes on from its start rather than waiting for the patch;
  // the folders whose answers the patch may change are walked again once it
  // stands (Unsure). A lookup that names no folder waits for the snapshot.
  const FillingBaseIndex* filling_under = nullptr;
  // Set with filling_under: the keys (account-rooted paths) at which the
  // patch may change whether a file is tracked, in order; asked once the
  // snapshot stands (they outlive the rules). Unset, every folder answered
  // from the base is unsure.
  std::function<const std::vector<std::string>&()> tracked_changes;
  // Once the walk that named its folders is done: waits until the snapshot
  // stands and gives the tags of the folders where a lookup was answered
  // from the base under the patch at a path the patch may change (each
  // once); from then on no lookup is answered that way.
  std::vector<const void*> Unsure();
  // Once filling is settled: whether every answer given so far stands. It
  // does not when lookups were answered from the files in filling before
  // it turned out unsettled; the caller then asks again with rules of its
  // own, the snapshot read.
  bool AnswersStand() const;

 private:
  // A lookup answered from the base under the patch: the relative path,
  // whether it was of what lies below it, and the folder it was made for.
  struct Guess {
    const void* tag;
    std::string rel;
    bool below;
  };
  // Where a lookup goes: the snapshots it reads, the fill it waits for (or
  // none), and whether the odd paths gathered by LoadTracked count.
  struct Lookup {
    const std::vector<BaseFilesRef>* snaps;
    const FillingBaseIndex* fill;
    bool gathered;
  };
  // The lookup of rel (below: of what lies below the folder rel) for the
  // folder tag: from the base under the patch, kept, while the snapshot is
  // still being made; else from the snapshots, once they are read.
  Lookup LookupFor(const void* tag, std::string_view rel, bool below) const;
  bool SkipFor(std::string_view rel, bool is_dir, const void* tag);
  bool IsTrackedDirFor(std::string_view rel, const void* tag) const;
  // One rule that may still match below a directory, with what its pattern
  // has read of the path from the rule's own directory down to there.
  struct LiveRule {
    const IgnoreRule* rule;
    std::shared_ptr<const glob::Pattern::State> state;
    uint64_t order;  // see RuleOrder
  };
  // The rules of the folder dir's own ignore file, split into the live
  // rules appended to live and a name table over up (up itself when the
  // file has no rule that matches by name).
  std::shared_ptr<const NameRuleTable> AddOwnRules(
      const std::string& dir, std::vector<LiveRule>* live,
      std::shared_ptr<const NameRuleTable> up);
  // What the rules say on the way down to a directory: whether it (or one
  // above it) is ignored, and the rules that may match an entry of it, in
  // the order they are weighed (the root's first, each file's in its order).
  // Each directory is weighed once, from its parent's record, so a scan reads
  // each path segment once per rule however deep the tree.
  struct DirState {
    bool ignored = false;
    std::shared_ptr<const std::vector<LiveRule>> live;
    // The rules in reach that match by name; null: none.
    std::shared_ptr<const NameRuleTable> names;
  };

  const std::vector<IgnoreRule>& RulesFor(const std::string& dir);
  std::shared_ptr<const DirState> StateOf(const std::string& dir);
  std::shared_ptr<const DirState> ChildState(const DirState& parent,
                                             const std::string& dir,
                                             std::string_view name);
  // Fills tracked_ and tracked_dirs_ with the files whose relative path is
  // not their key without its leading "/", on first use: a walk through a
  // tree without ignore rules never needs them.
  void LoadTracked() const;
  // Whether the tracked paths are asked before the rules (see
  // tracked_standing).
  bool TrackedFirst() const;
  // Whether the rules in reach of a file's folder (up) ignore the file name.
  static bool RulesIgnoreFile(const DirState& up, std::string_view name);
  // With a folder, the lookups start where its last one ended.
  bool IsTracked(std::string_view rel, Folder* folder = nullptr) const;
  // The snapshots the lookups go to: the fill's index once the lookups
  // wait for it, else the caller's.
  const std::vector<BaseFilesRef>& Snapshots() const {
    return early_.empty() ? snapshots_ : early_;
  }

  std::string root_;
  std::shared_mutex mu_;
  std::unordered_map<std::string, std::vector<IgnoreRule>> rules_;
  std::unordered_map<std::string, std::shared_ptr<const DirState>> states_;
  std::unordered_map<std::string, bool> may_skip_;

  // The caller's snapshots, read by LoadTracked.
  std::vector<BaseFilesRef> snapshots_;
  Config cfg_;
  mutable std::once_flag tracked_once_;
  // Set once tracked_standing said so: it stays so.
  mutable std::atomic<bool> tracked_stood_{false};
  mutable std::unordered_set<std::string> tracked_;
  mutable std::unordered_set<std::string> tracked_dirs_;
  // The fill's index, when the lookups wait for it (set by LoadTracked).
  mutable std::vector<BaseFilesRef> early_;

  // The base under the patch (filling_under's index), once its fill was
  // seen to start; empty when it is read some other way.
  mutable std::once_flag under_once_;
  mutable std::vector<BaseFilesRef> under_;
  // Set by Unsure: no lookup is answered from the base under the patch.
  mutable std::atomic<bool> guesses_over_{false};
  mutable std::atomic<bool> guessed_{false};
  mutable std::mutex guesses_mu_;
  mutable std::vector<Guess> guesses_;
};

// An absent matcher skips nothing.
inline bool Skip(Ignore* ig, std::string_view rel, bool is_dir) {
  return ig != nullptr && ig->Skip(rel, is_dir);
}
inline bool IsTrackedDir(const Ignore* ig, std::string_view rel) {
  return ig != nullptr && ig->IsTrackedDir(rel);
}

}  // namespace vn::workspace

#endif  // VN_CLI_INTERNAL_WORKSPACE_IGNORE_H_
