// The corpus's merges of the triples it made: each merged by its kind (its
// merger and validator, as the dispatch takes them) and answered by the
// dispatch, judged by the text rules and then by the oracle in one run,
// tallied by scenario, compared with git merge-file's answer when asked, and
// the wrong ones listed and written out for a look.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/internal/cmd/workspace/sync.h"
#include "contracts/merge/common/text_form.h"
#include "testing/mergecorpus/corpus.h"
#include "testing/mergecorpus/oracle.h"
#include "testing/mergecorpus/whole_file.h"
#include "testing/testutil/git_merge.h"

namespace vn::mergecorpus {
namespace {

namespace fs = std::filesystem;

const char* Name(Outcome o) {
  switch (o) {
    case Outcome::kMissing:
      return "a side's added text is missing";
    case Outcome::kDuplicated:
      return "a base line is duplicated";
    case Outcome::kInvalid:
      return "the oracle rejects the result";
    case Outcome::kNotConserved:
      return "the result breaks the conservation rule";
    case Outcome::kNotRefused:
      return "clean where only a refusal is right";
    case Outcome::kMoved:
      return "a side's addition stands away from where that side put it";
    case Outcome::kRewritten:
      return "a side that is the merge already is rewritten";
    case Outcome::kUndone:
      return "a side's layout or text form is undone";
    default:
      return "";
  }
}

// A text without its byte-order mark and carriage returns, and further
// without blank lines, or without any blank at all, or as its sorted lines:
// the forms in which a clean answer is compared with git's to say why it
// differs.
std::string Folded(std::string_view s, int level) {
  if (s.starts_with("\xEF\xBB\xBF")) s.remove_prefix(3);
  std::vector<std::string> lines;
  std::string cur;
  for (char c : s) {
    if (c == '\r') continue;
    if (level >= 2 && (c == ' ' || c == '\t')) continue;
    cur += c;
    if (c == '\n') {
      lines.push_back(std::move(cur));
      cur.clear();
    }
  }
  if (!cur.empty()) lines.push_back(std::move(cur));
  if (level >= 1) {
    std::erase_if(lines, [](const std::string& l) {
      return l.find_first_not_of(" \t\n") == std::string::npos;
    });
  }
  if (level >= 3) std::sort(lines.begin(), lines.end());
  std::string out;
  for (const std::string& l : lines) out += l;
  return out;
}

// Why a clean answer differs from git merge-file's answer, or "" when it
// does not.
std::string UnlikeGit(std::string_view merged, const testutil::GitMerge& git) {
  if (!git.clean) return "git conflicts";
  if (merged == git.text) return "";
  static const char* const kWhy[] = {"line ends", "blank lines", "layout",
                                     "order"};
  for (int level = 0; level < 4; ++level) {
    if (Folded(merged, level) == Folded(git.text, level)) return kWhy[level];
  }
  return "content";
}

// The four texts of a wrong merge, and why it is wrong, under dir.
void KeepFour(const std::string& dir, const Triple& t,
              const std::optional<std::string>& merged,
              const std::string& why) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  std::string name = fs::path(t.path).filename().string();
  WriteWhole(dir + "/base." + name, t.base);
  WriteWhole(dir + "/ours." + name, t.ours.text);
  WriteWhole(dir + "/theirs." + name, t.theirs.text);
  WriteWhole(dir + "/merged." + name, merged ? *merged : "");
  WriteWhole(dir + "/why.txt", why + "\n");
}

}  // namespace

Report JudgeTriples(const Profile& p, const Options& o,
                    const std::vector<Triple>& triples, const Counts& made) {
  Report rep;
  rep.language = std::string(p.name);
  rep.total = made;

  // Per triple, the kind's own answer (its merger and validator, as the
  // dispatch takes them) and the dispatch's: the kind's answer in the text
  // form the sides settle on, held to the conservation and placement rules.
  std::vector<std::optional<std::string>> merged;
  std::vector<Outcome> outcome;
  std::vector<std::string> why(triples.size());
  std::vector<double> merge_ns(triples.size(), 0), rule_ns(triples.size(), 0);
  using Clock = std::chrono::steady_clock;
  auto since = [](Clock::time_point start) {
    return std::chrono::duration<double, std::nano>(Clock::now() - start)
        .count();
  };
  // The dispatch's answer (nullopt: it refuses) and its judgement. A side
  // that is the merge already is that answer as it stands (the sides passed
  // the oracle when the triple was made), once it keeps the rules and passes
  // the kind's validation.
  std::vector<std::optional<std::string>> answer(triples.size());
  std::vector<Outcome> answer_outcome(triples.size(), Outcome::kRefused);
  std::vector<std::string> answer_why(triples.size());
  std::vector<bool> answer_needs_oracle(triples.size(), false);
  std::vector<bool> answer_is_kinds(triples.size(), false);
  for (size_t i = 0; i < triples.size(); ++i) {
    const Triple& t = triples[i];
    const std::optional<std::string_view> side =
        merge::SideThatIsTheMerge(t.base, t.ours.text, t.theirs.text);
    if (side &&
        merge::ValidateMerged(t.path, t.base, t.ours.text, t.theirs.text, *side)
            .ok &&
        merge::ValidateRules(t.path, t.base, t.ours.text, t.theirs.text, *side)
            .ok) {
      answer[i] = std::string(*side);
      answer_outcome[i] = JudgeText(t, answer[i], &answer_why[i]);
    }
    const Clock::time_point merge_start = Clock::now();
    std::optional<std::string> m =
        merge::tryAutoMergeRaw(t.path, t.base, t.ours.text, t.theirs.text);
    const bool all_empty =
        t.base.empty() && t.ours.text.empty() && t.theirs.text.empty();
    if (m &&
        ((m->empty() && !all_empty) ||
         !merge::ValidateMerged(t.path, t.base, t.ours.text, t.theirs.text, *m)
              .ok)) {
      m.reset();
    }
    merge_ns[i] = since(merge_start);
    Outcome out = JudgeText(t, m, &why[i]);
    std::optional<std::string> formed;
    merge::Verdict conserved = merge::Verdict::Valid();
    if (m) {
      const Clock::time_point rule_start = Clock::now();
      formed = merge::KeepTextForm(t.base, t.ours.text, t.theirs.text, *m);
      if (!formed) {
        conserved = merge::Verdict::Invalid("no text form to keep");
      } else if (*formed != *m) {
        conserved = merge::ValidateMerged(t.path, t.base, t.ours.text,
                                          t.theirs.text, *formed);
      }
      if (formed && conserved.ok) {
        conserved = merge::ValidateRules(t.path, t.base, t.ours.text,
                                         t.theirs.text, *formed);
      }
      rule_ns[i] = since(rule_start);
    }
    if (out == Outcome::kCleanValid && !conserved.ok) {
      out = Outcome::kNotConserved;
      why[i] = conserved.reason;
    }
    if (!side && m && conserved.ok) {
      if (*formed == *m) {
        answer_is_kinds[i] = true;  // judged with the kind's answer
        answer_why[i] = why[i];
      } else {
        answer_outcome[i] = JudgeText(t, formed, &answer_why[i]);
        answer_needs_oracle[i] = answer_outcome[i] == Outcome::kCleanValid;
      }
      answer[i] = std::move(formed);
    }
    merged.push_back(std::move(m));
    outcome.push_back(out);
  }
  // The sync's line merge, and the kind's validation of its clean answer, as
  // the sync runs them before any structural merge.
  std::vector<std::optional<std::string>> line(triples.size());
  std::vector<Outcome> line_outcome(triples.size(), Outcome::kRefused);
  std::vector<std::string> line_why(triples.size());
  testutil::TempDir line_git_dir;
  for (size_t i = 0; i < triples.size(); ++i) {
    const Triple& t = triples[i];
    cmd::workspacecmd::TextMerge l =
        cmd::workspacecmd::MergeSyncText(t.base, t.ours.text, t.theirs.text);
    if (!l.clean || !merge::ValidateMerged(t.path, t.base, t.ours.text,
                                           t.theirs.text, l.merged)
                         .ok) {
      continue;
    }
    line[i] = std::move(l.merged);
    Triple as_lines = t;
    if (t.lines_only) {
      const std::optional<testutil::GitMerge> git = testutil::GitMergeFile(
          line_git_dir.path(), t.base, t.ours.text, t.theirs.text);
      // Where git's diff, too, sees the two edits apart (repeated lines
      // aligned away from each other), git's answer is right.
      as_lines.refuse_only = !git || !git->clean || git->text != *line[i];
    }
    line_outcome[i] = JudgeText(as_lines, line[i], &line_why[i]);
  }
  // The oracle reads every result that passed the other checks, in one run.
  std::vector<Item> clean;
  // The triple, and whose text: the kind's, the dispatch's answer, the line
  // merge's.
  std::vector<std::pair<size_t, Outcome*>> index;
  for (size_t i = 0; i < triples.size(); ++i) {
    if (outcome[i] == Outcome::kCleanValid) {
      clean.push_back({triples[i].path, *merged[i]});
      index.emplace_back(i, &outcome[i]);
    }
    if (answer_needs_oracle[i]) {
      clean.push_back({triples[i].path, *answer[i]});
      index.emplace_back(i, &answer_outcome[i]);
    }
    if (line_outcome[i] == Outcome::kCleanValid) {
      clean.push_back({triples[i].path, *line[i]});
      index.emplace_back(i, &line_outcome[i]);
    }
  }
  const Oracle oracle = o.use_oracle ? p.oracle() : Oracle{};
  std::vector<bool> ok = Judge(oracle, clean, &rep.error);
  if (!rep.error.empty()) return rep;
  for (size_t k = 0; k < index.size(); ++k) {
    if (!ok[k]) *index[k].second = Outcome::kInvalid;
  }
  for (size_t i = 0; i < triples.size(); ++i) {
    if (answer_is_kinds[i]) answer_outcome[i] = outcome[i];
  }

  std::optional<testutil::TempDir> git_dir;
  if (o.compare_with_git) git_dir.emplace();
  size_t unlike_kept = 0;
  for (size_t i = 0; i < triples.size(); ++i) {
    const Triple& t = triples[i];
    const Outcome after = answer[i] ? answer_outcome[i] : Outcome::kRefused;
    auto wrong = [](Outcome x) {
      return x != Outcome::kCleanValid && x != Outcome::kRefused;
    };
    Counts& s = rep.by_scenario[t.scenario];
    for (Counts* c : {&rep.total, &s}) {
      ++c->triples;
      c->line.Add(line_outcome[i]);
      if (t.lines_only && !t.refuse_only) continue;
      c->merge_ns += merge_ns[i];
      c->rule_ns += rule_ns[i];
      c->before.Add(outcome[i]);
      c->after.Add(after);
    }
    if (wrong(line_outcome[i])) {
      std::string l = t.path + " [" + t.scenario +
                      "]: the line merge: " + Name(line_outcome[i]);
      if (!line_why[i].empty()) l += " (" + line_why[i] + ")";
      rep.wrong.push_back(l);
      if (!o.keep_dir.empty()) {
        KeepFour(o.keep_dir + "/" + rep.language + "-line-" +
                     std::to_string(rep.wrong.size()),
                 t, line[i], l);
      }
    }
    if (t.lines_only && !t.refuse_only) continue;
    if (answer[i] && git_dir) {
      if (auto git = testutil::GitMergeFile(git_dir->path(), t.base,
                                            t.ours.text, t.theirs.text)) {
        std::string unlike = UnlikeGit(*answer[i], *git);
        if (!unlike.empty()) {
          ++rep.total.unlike_git[unlike];
          ++s.unlike_git[unlike];
          if (!o.keep_unlike_dir.empty() && git->clean) {
            const std::string dir = o.keep_unlike_dir + "/" + rep.language +
                                    "-unlike-" + std::to_string(++unlike_kept);
            KeepFour(dir, t, answer[i],
                     t.path + " [" + t.scenario + "]: " + unlike);
            WriteWhole(dir + "/git." + fs::path(t.path).filename().string(),
                       git->text);
          }
        }
      }
    }
    if (!wrong(outcome[i]) && !wrong(after)) continue;
    const bool answered_wrong = wrong(after);
    std::string line = t.path + " [" + t.scenario +
                       "]: " + Name(answered_wrong ? after : outcome[i]);
    const std::string& reason = answered_wrong ? answer_why[i] : why[i];
    if (!reason.empty()) line += " (" + reason + ")";
    // A wrong merge of the kind that the dispatch does not answer is written
    // too, as "caught", for the kind's own mend.
    std::vector<std::string>& list = answered_wrong ? rep.wrong : rep.caught;
    list.push_back(line);
    if (!o.keep_dir.empty()) {
      KeepFour(o.keep_dir + "/" + rep.language +
                   (answered_wrong ? "-" : "-caught-") +
                   std::to_string(list.size()),
               t, answered_wrong ? answer[i] : merged[i], line);
    }
  }
  return rep;
}

}  // namespace vn::mergecorpus
