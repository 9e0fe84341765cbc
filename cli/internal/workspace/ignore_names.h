// The ignore rules that match an entry by its name alone, wherever it stands
// below the rule's folder: "**/<name>", which every rule without a "/" of
// its own is, and which most rules are. Such a rule reads no folder on the
// way down, so the folders below share one table of them instead of
// weighing each rule in each folder: a name given in full is found by name,
// one of a star and a tail ("*.o") by the tails of the entry's name, and
// only the others are matched one by one. A tree thousands of folders deep
// under thousands of such rules then costs a few lookups an entry.
#ifndef VN_CLI_INTERNAL_WORKSPACE_IGNORE_NAMES_H_
#define VN_CLI_INTERNAL_WORKSPACE_IGNORE_NAMES_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/glob/glob.h"

namespace vn::workspace {

// How a rule's name pattern is matched.
enum class NameMatch {
  kWhole,  // the name given in full (plain ASCII)
  kTail,   // "*" and a tail given in full: every name that ends with it
  kGlob,   // any other pattern of one name
};

// One rule of the table. The views and the pattern belong to the rule,
// which outlives the table.
struct NameRule {
  uint64_t order = 0;  // where the rule is weighed; the last match decides
  bool negate = false;
  bool dir_only = false;
  NameMatch match = NameMatch::kGlob;
  std::string_view text;                // the name pattern as written
  std::string_view key;                 // kWhole: the name; kTail: the tail
  const glob::Pattern* glob = nullptr;  // kGlob
};

class NameRuleTable {
 public:
  // The table of the rules of one ignore file (in order, each weighed after
  // every rule of up) over the table of the folders above, up (null: none).
  static std::shared_ptr<const NameRuleTable> Over(
      std::shared_ptr<const NameRuleTable> up, std::vector<NameRule> own);

  // The last rule in reach that matches the entry name, whose segment seg
  // is (a folder's when is_dir, which a rule for folders only matches too):
  // its order and whether it ignores; none when none matches.
  std::optional<std::pair<uint64_t, bool>> LastMatch(std::string_view name,
                                                     const glob::SplitPath& seg,
                                                     bool is_dir) const;

 private:
  // The last rule of a name or tail, and the last that is not for folders
  // only: of every rule of that key, only these can decide.
  struct Slot {
    std::optional<NameRule> any, files;
    void Add(const NameRule& r);
  };
  void Add(const NameRule& r);
  std::optional<std::pair<uint64_t, bool>> OwnMatch(std::string_view name,
                                                    const glob::SplitPath& seg,
                                                    bool is_dir) const;

  std::unordered_map<std::string_view, Slot> whole_;
  std::unordered_map<std::string_view, Slot> tails_;
  std::vector<size_t> tail_sizes_;  // the sizes of the tails, each once
  std::vector<NameRule> globs_;     // in order, no two of one pattern
  // The tables above, each of rules weighed before all of this one's, and
  // how many keys and patterns this one holds (see Over).
  std::shared_ptr<const NameRuleTable> up_;
  size_t size_ = 0;
};

}  // namespace vn::workspace

#endif  // VN_CLI_INTERNAL_WORKSPACE_IGNORE_NAMES_H_
