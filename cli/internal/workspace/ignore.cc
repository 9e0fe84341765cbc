#include "cli/internal/workspace/ignore.h"

#include <algorithm>
#include <mutex>

#include "platform/fs.h"

namespace vn::workspace {
namespace {

constexpr size_t kMaxLine = 64 * 1024;

std::string ParentDir(std::string_view rel) {
  size_t i = rel.rfind('/');
  return i == std::string_view::npos ? std::string()
                                     : std::string(rel.substr(0, i));
}

bool IsGlobstarText(std::string_view seg) {
  return seg.size() >= 2 && seg.find_first_not_of('*') == std::string::npos;
}

// The pattern with each run of "**" segments made one: "a/**/**/b" matches
// what "a/**/b" does, and a rule of a thousand of them would otherwise be
// stepped through a thousand positions in every folder. A pattern with an
// escape or a class is left as it is, where a "/" may not split segments.
std::string CollapseGlobstars(std::string p) {
  if (p.find_first_of("\\[") != std::string::npos) return p;
  std::string out;
  bool last_globstar = false;
  for (size_t start = 0;;) {
    const size_t slash = p.find('/', start);
    const std::string_view seg = std::string_view(p).substr(
        start, slash == std::string::npos ? std::string::npos : slash - start);
    const bool globstar = IsGlobstarText(seg);
    if (!(globstar && last_globstar)) {
      if (start != 0) out += '/';
      out += seg;
    }
    last_globstar = globstar;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return out;
}

bool PlainASCII(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x80 && c != '*' && c != '?' &&
           c != '[' && c != '\\';
  });
}

// Whether the compiled pattern p is "**/<name>" for one name, and how that
// name is matched (see ignore_names.h). A name given in full, or as "*"
// and a tail, is plain ASCII: a byte compare then says what the pattern's
// compare of characters says.
void ClassifyByName(std::string_view p, IgnoreRule* rule) {
  if (!p.starts_with("**/")) return;
  const std::string_view name = p.substr(3);
  if (name.empty() || name.find('/') != std::string_view::npos ||
      IsGlobstarText(name))
    return;
  auto glob = glob::Pattern::Compile(name);
  if (!glob) return;
  rule->by_name = true;
  rule->name_text.assign(name);
  rule->name_glob = std::move(*glob);
  if (PlainASCII(name)) {
    rule->name_match = NameMatch::kWhole;
    rule->name_key.assign(name);
  } else if (name.size() > 1 && name[0] == '*' && PlainASCII(name.substr(1))) {
    rule->name_match = NameMatch::kTail;
    rule->name_key.assign(name.substr(1));
  }
}

// Where a rule stands in the order rules are weighed in (the last that
// matches decides): the root's first, each folder's after those above it,
// each file's rules in their order.
uint64_t RuleOrder(std::string_view dir, size_t index) {
  const uint64_t level =
      dir.empty() ? 0 : std::count(dir.begin(), dir.end(), '/') + 1;
  return level << 32 | index;
}

}  // namespace

std::vector<IgnoreRule> ParseGitignore(std::string_view content) {
  std::vector<IgnoreRule> rules;
  while (!content.empty()) {
    size_t nl = content.find('\n');
    std::string_view line = content.substr(0, nl);
    // A line that does not fit the reader's buffer with its line end ends the
    // file.
    if (line.size() + 1 > kMaxLine) break;
    content = nl == std::string_view::npos ? std::string_view()
                                           : content.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.ends_with("\\ ")) {
      while (!line.empty() && (line.back() == ' ' || line.back() == '\t'))
        line.remove_suffix(1);
    }
    if (line.empty() || line.front() == '#') continue;
    IgnoreRule rule;
    if (line.front() == '!') {
      rule.negate = true;
      line.remove_prefix(1);
    } else if (line.starts_with("\\#") || line.starts_with("\\!")) {
      line.remove_prefix(1);
    }
    if (!line.empty() && line.back() == '/') {
      rule.dir_only = true;
      while (!line.empty() && line.back() == '/') line.remove_suffix(1);
    }
    if (line.empty()) continue;
    const bool has_slash = line.find('/') != std::string_view::npos;
    std::string p;
    for (char c : line) {
      if (c == '{' || c == '}') p += '\\';
      p += c;
    }
    if (!p.empty() && p.front() == '/') p.erase(0, 1);
    if (!has_slash && !p.starts_with("**/")) p = "**/" + p;
    p = CollapseGlobstars(std::move(p));
    auto compiled = glob::Pattern::Compile(p);
    if (!compiled) continue;
    rule.glob = std::move(*compiled);
    ClassifyByName(p, &rule);
    rule.pattern = std::move(p);
    rules.push_back(std::move(rule));
  }
  return rules;
}

Ignore::Ignore(std::string root, std::vector<BaseFilesRef> snapshots,
               const Config& cfg)
    : root_(std::move(root)), snapshots_(std::move(snapshots)), cfg_(cfg) {}

bool Ignore::RulesIgnoreDir(std::string_view dir) {
  return !dir.empty() && StateOf(std::string(dir))->ignored;
}

bool Ignore::MaySkipIn(std::string_view dir,
                       std::optional<bool> listed_ignore_file) {
  std::string d(dir);
  {
    std::shared_lock lock(mu_);
    if (auto it = may_skip_.find(d); it != may_skip_.end()) return it->second;
  }
  if (listed_ignore_file == false && !read) {
    std::unique_lock lock(mu_);
    rules_.try_emplace(d);
  }
  bool may = !RulesFor(d).empty() || (!d.empty() && MaySkipIn(ParentDir(d)));
  std::unique_lock lock(mu_);
  may_skip_[d] = may;
  return may;
}

const std::vector<IgnoreRule>& Ignore::RulesFor(const std::string& dir) {
  {
    std::shared_lock lock(mu_);
    if (auto it = rules_.find(dir); it != rules_.end()) return it->second;
  }
  std::string content;
  if (read) {
    content = read(dir);
  } else {
    auto data = platform::ReadFile(
        platform::Join(platform::Join(root_, dir), ".gitignore"));
    if (data) content = std::move(*data);
  }
  auto parsed = ParseGitignore(content);
  std::unique_lock lock(mu_);
  return rules_.try_emplace(dir, std::move(parsed)).first->second;
}

std::shared_ptr<const NameRuleTable> Ignore::AddOwnRules(
    const std::string& dir, std::vector<LiveRule>* live,
    std::shared_ptr<const NameRuleTable> up) {
  const std::vector<IgnoreRule>& own = RulesFor(dir);
  std::vector<NameRule> by_name;
  for (size_t i = 0; i < own.size(); ++i) {
    const IgnoreRule& r = own[i];
    const uint64_t order = RuleOrder(dir, i);
    if (!r.by_name) {
      live->push_back(
          {&r, std::make_shared<const glob::Pattern::State>(r.glob.Start()),
           order});
      continue;
    }
    by_name.push_back({order, r.negate, r.dir_only, r.name_match, r.name_text,
                       r.name_key, &r.name_glob});
  }
  return NameRuleTable::Over(std::move(up), std::move(by_name));
}

std::shared_ptr<const Ignore::DirState> Ignore::ChildState(
    const DirState& parent, const std::string& dir, std::string_view name) {
  auto out = std::make_shared<DirState>();
  const glob::SplitPath seg(name);
  std::optional<std::pair<uint64_t, bool>> last;  // the deciding rule
  auto live = std::make_shared<std::vector<LiveRule>>();
  live->reserve(parent.live->size());
  bool same = true;  // every state unchanged: the parent's list serves
  for (const LiveRule& l : *parent.live) {
    auto next = l.rule->glob.Step(*l.state, seg, 0);
    if (l.rule->glob.Accepts(next)) last = {l.order, !l.rule->negate};
    if (glob::Pattern::Dead(next)) {
      same = false;
      continue;
    }
    if (next == *l.state) {
      live->push_back(l);
    } else {
      same = false;
      live->push_back(
          {l.rule,
           std::make_shared<const glob::Pattern::State>(std::move(next)),
           l.order});
    }
  }
  if (parent.names != nullptr) {
    if (auto by_name = parent.names->LastMatch(name, seg, true);
        by_name && (!last || by_name->first > last->first)) {
      last = by_name;
    }
  }
  out->ignored = parent.ignored || (last && last->second);
  const size_t carried = live->size();
  out->names = AddOwnRules(dir, live.get(), parent.names);
  if (same && live->size() == carried) {
    out->live = parent.live;
    return out;
  }
  out->live = std::move(live);
  return out;
}

std::shared_ptr<const Ignore::DirState> Ignore::StateOf(
    const std::string& dir) {
  {
    std::shared_lock lock(mu_);
    if (auto it = states_.find(dir); it != states_.end()) return it->second;
  }
  // The nearest directory above with a record, then each one below it in
  // turn, without recursion: a path may be thousands of folders deep.
  std::vector<std::string> below;
  std::shared_ptr<const DirState> state;
  for (std::string d = dir;;) {
    if (d.empty()) {
      auto root = std::make_shared<DirState>();
      auto live = std::make_shared<std::vector<LiveRule>>();
      root->names = AddOwnRules(d, live.get(), nullptr);
      root->live = std::move(live);
      std::unique_lock lock(mu_);
      state = states_.try_emplace(d, std::move(root)).first->second;
      break;
    }
    below.push_back(d);
    d = ParentDir(d);
    std::shared_lock lock(mu_);
    if (auto it = states_.find(d); it != states_.end()) {
      state = it->second;
      break;
    }
  }
  for (size_t i = below.size(); i-- > 0;) {
    const std::string& d = below[i];
    const size_t cut = d.rfind('/');
    const std::string_view name = cut == std::string::npos
                                      ? std::string_view(d)
                                      : std::string_view(d).substr(cut + 1);
    auto child = ChildState(*state, d, name);
    std::unique_lock lock(mu_);
    state = states_.try_emplace(d, std::move(child)).first->second;
  }
  return state;
}

bool Ignore::RulesIgnoreFile(const DirState& up, std::string_view name) {
  if (up.ignored) return true;
  if (up.live->empty() && up.names == nullptr) return false;
  const glob::SplitPath seg(name);
  std::optional<std::pair<uint64_t, bool>> last;
  for (const LiveRule& l : *up.live) {
    if (l.rule->dir_only) continue;
    if (l.rule->glob.AcceptsAfter(*l.state, seg, 0))
      last = {l.order, !l.rule->negate};
  }
  if (up.names != nullptr) {
    if (auto by_name = up.names->LastMatch(name, seg, false);
        by_name && (!last || by_name->first > last->first)) {
      last = by_name;
    }
  }
  return last && last->second;
}

bool Ignore::TrackedFirst() const {
  if (!tracked_standing || tracked_stood_.load(std::memory_order_acquire))
    return true;
  if (!tracked_standing()) return false;
  tracked_stood_.store(true, std::memory_order_release);
  return true;
}

bool Ignore::Skip(std::string_view rel, bool is_dir) {
  return SkipFor(rel, is_dir, nullptr);
}

bool Ignore::SkipFor(std::string_view rel, bool is_dir, const void* tag) {
  // A folder is looked up first: weighing it reads its own ignore file,
  // which the walk's listing of it may show it has not (while the snapshots
  // are still being made, its rules come first). For a file the rules are
  // weighed first and the tracked paths looked up only when they ignore it:
  // most of a checkout's files are tracked and not ignored, and the rules'
  // verdict comes from its folder's cached record.
  std::string r(rel);
  if (is_dir) {
    if (!TrackedFirst()) {
      return !r.empty() && StateOf(r)->ignored && !IsTrackedDirFor(r, tag);
    }
    if (IsTrackedDirFor(r, tag)) return false;
    return !r.empty() && StateOf(r)->ignored;
  }
  const std::string parent = ParentDir(r);
  const auto up = StateOf(parent);
  return RulesIgnoreFile(
             *up, parent.empty() ? rel : rel.substr(parent.size() + 1)) &&
         !IsTracked(r);
}

Ignore::Folder Ignore::Enter(std::string_view dir,
                             std::optional<bool> listed_ignore_file,
                             const void* tag) {
  Folder f;
  f.may_skip_ = MaySkipIn(dir, listed_ignore_file);
  if (f.may_skip_) {
    f.dir_.assign(dir);
    f.tag_ = tag;
  }
  return f;
}

bool Ignore::SkipIn(Folder& folder, std::string_view rel, bool is_dir) {
  if (!folder.may_skip_) return false;
  if (is_dir) return SkipFor(rel, true, folder.tag_);
  const std::string_view name =
      folder.dir_.empty() ? rel : rel.substr(folder.dir_.size() + 1);
  // While the snapshots are being made, the rules come first: only a file
  // they ignore waits for the snapshots to tell whether it is tracked.
  if (!TrackedFirst()) {
    if (folder.state_ == nullptr) folder.state_ = StateOf(folder.dir_);
    return RulesIgnoreFile(*folder.state_, name) && !IsTracked(rel, &folder);
  }
  // Nearly every file a walk meets is tracked, and a tracked file is never
  // skipped: its lookup in the base, started where the folder's last one
  // ended, is cheaper than weighing every rule in reach against its name,
  // and a folder of tracked files needs no record of the rules at all.
  if (IsTracked(rel, &folder)) return false;
  if (folder.state_ == nullptr) folder.state_ = StateOf(folder.dir_);
  return RulesIgnoreFile(*folder.state_, name);
}

}  // namespace vn::workspace
