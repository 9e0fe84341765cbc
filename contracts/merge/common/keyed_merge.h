// The three-way merge of keyed lists behind mergeSystemsDecls and
// mergeKeyedEntries3, for any record type whose traits give its key, its
// normal form and the names it defines.
#ifndef VN_CONTRACTS_MERGE_COMMON_KEYED_MERGE_H_
#define VN_CONTRACTS_MERGE_COMMON_KEYED_MERGE_H_

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace vn::merge::internal {

// Traits: static const std::string& Key(const T&); static const
// std::string& Norm(const T&); static void Symbols(const T&, F callback).
template <class T, class Traits>
std::optional<std::vector<T>> MergeKeyed(
    const std::vector<T>& base, const std::vector<T>& ours,
    const std::vector<T>& theirs,
    const std::function<std::optional<T>(const T&, const T&, const T&)>&
        both_changed) {
  const size_t n = base.size();
  std::unordered_map<std::string, size_t> base_index;
  for (size_t i = 0; i < n; ++i) {
    const std::string& k = Traits::Key(base[i]);
    if (k.empty() || !base_index.emplace(k, i).second) return std::nullopt;
  }
  struct Side {
    std::unordered_map<std::string, const T*> by_key;
    std::vector<std::vector<const T*>> gaps;  // gap g: before base g
  };
  auto place = [&](const std::vector<T>& list, Side& side) {
    side.gaps.assign(n + 1, {});
    long last = -1;
    for (const T& d : list) {
      const std::string& k = Traits::Key(d);
      if (k.empty() || !side.by_key.emplace(k, &d).second) return false;
      auto it = base_index.find(k);
      if (it != base_index.end()) {
        if (static_cast<long>(it->second) < last) return false;
        last = static_cast<long>(it->second);
      } else {
        side.gaps[last + 1].push_back(&d);
      }
    }
    return true;
  };
  Side o;
  Side t;
  if (!place(ours, o) || !place(theirs, t)) return std::nullopt;

  // Both sides adding one key must agree on it.
  std::unordered_map<std::string, const T*> theirs_added;
  for (const auto& gap : t.gaps) {
    for (const T* d : gap) theirs_added.emplace(Traits::Key(*d), d);
  }
  for (const auto& gap : o.gaps) {
    for (const T* d : gap) {
      auto it = theirs_added.find(Traits::Key(*d));
      if (it != theirs_added.end() &&
          Traits::Norm(*it->second) != Traits::Norm(*d)) {
        return std::nullopt;
      }
    }
  }

  std::vector<T> out;
  std::unordered_set<std::string> emitted;
  std::unordered_set<std::string> defined;
  auto emit = [&](const T& r) {
    if (emitted.contains(Traits::Key(r))) return false;
    bool ok = true;
    Traits::Symbols(r, [&](const std::string& s) {
      if (!ok || s.empty()) return;
      if (!defined.insert(s).second) ok = false;
    });
    if (!ok) return false;
    emitted.insert(Traits::Key(r));
    out.push_back(r);
    return true;
  };
  for (size_t g = 0; g <= n; ++g) {
    for (const T* d : t.gaps[g]) {
      if (!emit(*d)) return std::nullopt;
    }
    for (const T* d : o.gaps[g]) {
      if (theirs_added.contains(Traits::Key(*d))) continue;
      if (!emit(*d)) return std::nullopt;
    }
    if (g == n) break;
    const T& b = base[g];
    auto oi = o.by_key.find(Traits::Key(b));
    auto ti = t.by_key.find(Traits::Key(b));
    const T* od = oi == o.by_key.end() ? nullptr : oi->second;
    const T* td = ti == t.by_key.end() ? nullptr : ti->second;
    bool o_changed = od != nullptr && Traits::Norm(*od) != Traits::Norm(b);
    bool t_changed = td != nullptr && Traits::Norm(*td) != Traits::Norm(b);
    if (od == nullptr || td == nullptr) {
      // A deletion wins over an unchanged side, never over a change.
      if ((od == nullptr && t_changed) || (td == nullptr && o_changed)) {
        return std::nullopt;
      }
      continue;
    }
    const T* pick = &b;
    std::optional<T> merged;
    if (o_changed && t_changed) {
      if (Traits::Norm(*od) == Traits::Norm(*td)) {
        pick = od;
      } else {
        if (!both_changed) return std::nullopt;
        merged = both_changed(b, *od, *td);
        if (!merged) return std::nullopt;
        pick = &*merged;
      }
    } else if (o_changed) {
      pick = od;
    } else if (t_changed) {
      pick = td;
    }
    if (!emit(*pick)) return std::nullopt;
  }
  return out;
}

// The lines of a record's text with their leading white space dropped and
// blank lines left out: a declaration moved into a container keeps these.
std::vector<std::string_view> StrippedLines(std::string_view text);
// Whether whole holds part's lines in a row.
bool HoldsLines(const std::vector<std::string_view>& whole,
                const std::vector<std::string_view>& part);

// Whether a base record that neither side keeps under its key turns up in
// a side's other records: its lines (their indentation aside) inside a new
// record or inside a changed one that did not hold them (moved into a
// container), or its body under another first line (renamed). Moved or
// renamed by both sides to one key is the same move; to different keys the
// merge would write it twice, and moved by one side only it would lose the
// other side's deletion.
template <class T, class Traits>
bool MovedApart(const std::vector<T>& base, const std::vector<T>& ours,
                const std::vector<T>& theirs) {
  std::unordered_map<std::string_view, const T*> bi, oi, ti;
  for (const T& d : base) bi.emplace(Traits::Key(d), &d);
  for (const T& d : ours) oi.emplace(Traits::Key(d), &d);
  for (const T& d : theirs) ti.emplace(Traits::Key(d), &d);
  struct Candidate {
    std::string_view key;
    std::vector<std::string_view> lines;
    const std::vector<std::string_view>* before = nullptr;  // base's lines
  };
  std::vector<std::vector<std::string_view>> base_lines(base.size());
  std::unordered_map<const T*, size_t> base_at;
  for (size_t i = 0; i < base.size(); ++i) base_at.emplace(&base[i], i);
  std::vector<Candidate> candidates[2];
  bool any_gone = false;
  for (const T& d : base) {
    if (!oi.contains(Traits::Key(d)) && !ti.contains(Traits::Key(d))) {
      any_gone = true;
    }
  }
  if (!any_gone) return false;
  for (size_t i = 0; i < base.size(); ++i) {
    base_lines[i] = StrippedLines(Traits::Norm(base[i]));
  }
  const std::vector<T>* sides[2] = {&ours, &theirs};
  for (int s = 0; s < 2; ++s) {
    for (const T& d : *sides[s]) {
      auto in_base = bi.find(Traits::Key(d));
      if (in_base != bi.end() &&
          Traits::Norm(*in_base->second) == Traits::Norm(d)) {
        continue;
      }
      Candidate c{Traits::Key(d), StrippedLines(Traits::Norm(d)), nullptr};
      if (in_base != bi.end()) c.before = &base_lines[base_at[in_base->second]];
      candidates[s].push_back(std::move(c));
    }
  }
  for (size_t i = 0; i < base.size(); ++i) {
    const T& d = base[i];
    if (oi.contains(Traits::Key(d)) || ti.contains(Traits::Key(d))) continue;
    const std::vector<std::string_view>& lines = base_lines[i];
    if (lines.empty()) continue;
    std::optional<std::string_view> home;
    bool found[2] = {false, false};
    for (int s = 0; s < 2; ++s) {
      for (const Candidate& c : candidates[s]) {
        bool moved = HoldsLines(c.lines, lines) &&
                     (c.before == nullptr || !HoldsLines(*c.before, lines));
        bool renamed =
            c.before == nullptr && lines.size() >= 2 &&
            c.lines.size() == lines.size() &&
            std::equal(lines.begin() + 1, lines.end(), c.lines.begin() + 1);
        if (!moved && !renamed) continue;
        if (home && *home != c.key) return true;
        home = c.key;
        found[s] = true;
      }
    }
    if (home && !(found[0] && found[1])) return true;
  }
  return false;
}

// Calls visit(i, j, b) for each run of a side's new records [i, j) (keys
// the base does not hold) that a base record j follows, b being that
// record's base version: where a side inserted records before one of the
// base's.
template <class T, class Key, class Visit>
void ForEachInsertionBefore(const std::vector<T>& base,
                            const std::vector<T>& side, const Key& key,
                            const Visit& visit) {
  std::unordered_map<std::string, const T*> in_base;
  for (const T& b : base) in_base.emplace(std::string(key(b)), &b);
  auto base_of = [&](const T& d) -> const T* {
    auto it = in_base.find(std::string(key(d)));
    return it == in_base.end() ? nullptr : it->second;
  };
  for (size_t i = 0; i < side.size();) {
    if (base_of(side[i]) != nullptr) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < side.size() && base_of(side[j]) == nullptr) ++j;
    if (j < side.size()) visit(i, j, *base_of(side[j]));
    i = j + 1;
  }
}

// The comment lines that open a base declaration's text and that a side's
// reading of it lacks (the side's text is the base's after them), or empty.
std::string_view OpeningCommentsLost(std::string_view base_text,
                                     std::string_view side_text);
// A declaration's text that opens (after its leading white space) with
// doc, without doc and the white space after it, the rest after layout;
// nullopt when it does not open with doc.
std::optional<std::string> WithoutOpening(std::string_view src,
                                          std::string_view doc,
                                          std::string_view layout);

// A side's new declarations inserted between a base declaration and the
// comment lines that open its text took those lines when the side was read;
// they document the base declaration. Gives them back to it, so that
// insertions of both sides at that place write them once, above it: for a
// run of new records followed by a base record whose text in the side is
// the base's less its opening comments, when the run's first record opens
// with them, the base record takes its place again and the first record
// is rewritten without them. key and text give a record's key and text
// (its leading layout included); rewrite(record, text) gives a record a
// new text.
template <class T, class Key, class Text, class Rewrite>
void ReattachOpeningComments(const std::vector<T>& base, std::vector<T>& side,
                             const Key& key, const Text& text,
                             const Rewrite& rewrite) {
  auto layout = [](std::string_view s) {
    return s.substr(0, s.find_first_not_of(" \t\r\n"));
  };
  struct Move {
    size_t inserted, documented;
    const T* base;
    std::string rest;
  };
  std::vector<Move> moves;
  ForEachInsertionBefore(base, side, key, [&](size_t i, size_t j, const T& b) {
    std::string_view doc = OpeningCommentsLost(text(b), text(side[j]));
    if (doc.empty()) return;
    if (auto rest = WithoutOpening(text(side[i]), doc, layout(text(side[j])))) {
      moves.push_back({i, j, &b, std::move(*rest)});
    }
  });
  for (Move& m : moves) {
    rewrite(side[m.inserted], std::move(m.rest));
    side[m.documented] = *m.base;
  }
}

}  // namespace vn::merge::internal

#endif  // VN_CONTRACTS_MERGE_COMMON_KEYED_MERGE_H_
