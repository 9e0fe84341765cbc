#include "testing/mergecorpus/corpus.h"

#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <unordered_map>

#include "contracts/merge/common/text_form.h"
#include "core/base/context.h"
#include "platform/process.h"
#include "testing/mergecorpus/shared_edits.h"
#include "testing/testutil/git_merge.h"

namespace vn::mergecorpus {
namespace {

namespace fs = std::filesystem;

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteWhole(const std::string& path, std::string_view data) {
  std::ofstream out(path, std::ios::binary);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// The seed of a file's edits: the run's seed and the file's name, taken
// from the project's root for the fixtures and the project's own files, so
// that a checkout anywhere makes the same edits (a name with the checkout's
// folder in it gave every clone edits of its own).
uint64_t FileSeed(uint64_t seed, std::string_view path) {
  static const std::string root =
      fs::path(VN_MERGECORPUS_FIXTURES "/../../..").lexically_normal().string();
  std::string name = fs::path(path).lexically_normal().string();
  if (name.starts_with(root)) name.erase(0, root.size());
  return seed ^ std::hash<std::string>()(name);
}

// A folder of its own for the files the oracle reads, removed at the end.
class Scratch {
 public:
  Scratch() {
    std::string tmpl =
        (fs::temp_directory_path() / "vn-corpus-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) != nullptr) dir_ = tmpl;
  }
  ~Scratch() {
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  bool ok() const { return !dir_.empty(); }
  // A file named after the original (its extension kept), holding text.
  std::string Put(std::string_view original, std::string_view text) {
    std::string path = dir_ + "/" + std::to_string(++n_) + "_" +
                       fs::path(std::string(original)).filename().string();
    WriteWhole(path, text);
    return path;
  }

 private:
  std::string dir_;
  int n_ = 0;
};

// The oracle's answer for each text: true when accepted. Fails (error set)
// when the oracle cannot be run or answers out of step.
struct Item {
  std::string_view name;  // the real file's path, for its file name
  std::string_view text;
};

std::vector<bool> Judge(const Oracle& oracle, const std::vector<Item>& texts,
                        std::string* error) {
  std::vector<bool> out(texts.size(), true);
  if (oracle.argv.empty() || texts.empty()) return out;
  Scratch scratch;
  if (!scratch.ok()) {
    *error = "cannot make a temporary folder";
    return out;
  }
  std::string list;
  for (const Item& t : texts) list += scratch.Put(t.name, t.text) + "\n";
  platform::Command cmd;
  cmd.argv = oracle.argv;
  cmd.stdin_data = list;
  cmd.stderr_mode = platform::Stdio::kNull;
  auto r = platform::RunCommand(Context::Background(), cmd);
  if (!r) {
    *error = "the oracle cannot be run (install " + oracle.needs +
             "): " + r.error().Text();
    return out;
  }
  std::istringstream lines(r->stdout_data);
  std::string line;
  for (size_t i = 0; i < texts.size(); ++i) {
    if (!std::getline(lines, line)) {
      *error = "the oracle answered " + std::to_string(i) + " of " +
               std::to_string(texts.size()) + " files (needs " + oracle.needs +
               ")";
      return out;
    }
    out[i] = line == "ok";
  }
  return out;
}

// The Python program that runs check(path) for each path read from standard
// input.
std::string PythonDriver(std::string_view body) {
  std::string program(body);
  program +=
      "\nimport sys\n"
      "for _line in sys.stdin:\n"
      "    _p = _line.rstrip('\\n')\n"
      "    try:\n"
      "        check(_p)\n"
      "        print('ok', flush=True)\n"
      "    except BaseException as _e:\n"
      "        print('bad', str(_e).replace('\\n', ' ')[:200], flush=True)\n";
  return program;
}

std::string PythonBinary() {
  // Debian's interpreter, with the parsers scripts/setup installs for it.
  return fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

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

void Tally::Add(Outcome o) {
  switch (o) {
    case Outcome::kCleanValid:
      ++clean_valid;
      break;
    case Outcome::kRefused:
      ++refused;
      break;
    case Outcome::kMissing:
      ++missing;
      break;
    case Outcome::kDuplicated:
      ++duplicated;
      break;
    case Outcome::kInvalid:
      ++invalid;
      break;
    case Outcome::kNotConserved:
      ++not_conserved;
      break;
    case Outcome::kNotRefused:
      ++not_refused;
      break;
    case Outcome::kMoved:
      ++moved;
      break;
    case Outcome::kRewritten:
      ++rewritten;
      break;
    case Outcome::kUndone:
      ++undone;
      break;
  }
}

Tally& Tally::operator+=(const Tally& o) {
  clean_valid += o.clean_valid;
  refused += o.refused;
  missing += o.missing;
  duplicated += o.duplicated;
  invalid += o.invalid;
  not_conserved += o.not_conserved;
  not_refused += o.not_refused;
  moved += o.moved;
  rewritten += o.rewritten;
  undone += o.undone;
  return *this;
}

Counts& Counts::operator+=(const Counts& o) {
  files += o.files;
  triples += o.triples;
  skipped += o.skipped;
  before += o.before;
  after += o.after;
  for (const auto& [why, n] : o.unlike_git) unlike_git[why] += n;
  merge_ns += o.merge_ns;
  rule_ns += o.rule_ns;
  return *this;
}

size_t Rng::Below(size_t n) {
  if (n == 0) return 0;
  return std::uniform_int_distribution<size_t>(0, n - 1)(gen_);
}

std::pair<size_t, size_t> Rng::TwoBelow(size_t n, bool ordered) {
  size_t a = Below(n);
  size_t b = Below(n - 1);
  if (b >= a) ++b;
  if (ordered && b < a) std::swap(a, b);
  return {a, b};
}

Oracle PythonOracle(std::string_view body, std::string_view needs) {
  return {{PythonBinary(), "-c", PythonDriver(body)}, std::string(needs)};
}

Oracle PerFileOracle(std::vector<std::string> argv, std::string_view needs) {
  std::string list = "[";
  for (const std::string& a : argv) {
    list += "'";
    for (char c : a) {
      if (c == '\\' || c == '\'') list += '\\';
      list += c;
    }
    list += "',";
  }
  list += "]";
  std::string body =
      "import subprocess\n"
      "def check(path):\n"
      "    r = subprocess.run(" +
      list +
      " + [path], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)\n"
      "    if r.returncode != 0:\n"
      "        raise ValueError('exit status %d' % r.returncode)\n";
  return PythonOracle(body, needs);
}

std::vector<std::string> FindFiles(const Profile& p, size_t max_bytes) {
  std::set<std::string> out;
  for (std::string_view root : p.roots) {
    std::error_code ec;
    fs::recursive_directory_iterator it(
        std::string(root), fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
      std::string path = it->path().string();
      bool take = p.accept != nullptr
                      ? p.accept(path)
                      : merge::ClassifyMergePath(path) == p.kind;
      if (!take) continue;
      if (it->file_size(ec) > max_bytes || it->file_size(ec) == 0) continue;
      out.insert(path);
    }
  }
  return {out.begin(), out.end()};
}

std::vector<Triple> MakeTriples(const Profile& p, const Options& o,
                                Counts* counts, std::string* error) {
  std::vector<std::string> files = FindFiles(p, o.max_bytes);
  Rng order(o.seed);
  for (size_t i = files.size(); i > 1; --i) {
    std::swap(files[i - 1], files[order.Below(i)]);
  }
  const Oracle oracle = o.use_oracle ? p.oracle() : Oracle{};
  std::vector<Triple> out;
  std::set<std::string> seen;  // the same file shipped twice counts once
  size_t taken = 0;
  // Bases are judged in batches, so that one oracle process serves many.
  const size_t batch = o.max_files == 0 ? 200 : o.max_files;
  for (size_t start = 0; start < files.size(); start += batch) {
    if (o.max_files != 0 && taken >= o.max_files) break;
    std::vector<std::string> texts;
    std::vector<std::string> paths;
    for (size_t i = start; i < std::min(files.size(), start + batch); ++i) {
      std::string text = ReadWhole(files[i]);
      if (o.parts > 1 && std::hash<std::string>{}(text) % o.parts != o.part) {
        continue;
      }
      if (!seen.insert(text).second) continue;
      texts.push_back(std::move(text));
      paths.push_back(files[i]);
    }
    std::vector<Item> items;
    for (size_t i = 0; i < texts.size(); ++i) {
      items.push_back({paths[i], texts[i]});
    }
    std::vector<bool> ok = Judge(oracle, items, error);
    if (!error->empty()) return {};
    // The sides of every file of the batch are judged in one run of the
    // oracle too: a parser that starts slowly (a compiler on a virtual
    // machine) would otherwise start once per file.
    std::vector<std::vector<Triple>> batch_made;
    std::vector<Item> sides;
    for (size_t i = 0; i < texts.size(); ++i) {
      if (!ok[i]) continue;
      if (o.max_files != 0 && taken >= o.max_files) break;
      ++taken;
      Rng rng(FileSeed(o.seed, paths[i]));
      Markers markers;
      std::vector<Triple> made = p.triples(paths[i], texts[i], rng, markers);
      std::vector<Triple> shared =
          SharedTriples(p.name, paths[i], texts[i], made, rng, markers);
      for (Triple& t : shared) made.push_back(std::move(t));
      if (made.empty()) continue;
      ++counts->files;
      for (const Triple& t : made) {
        sides.push_back({t.path, t.ours.text});
        sides.push_back({t.path, t.theirs.text});
      }
      batch_made.push_back(std::move(made));
    }
    std::vector<bool> sides_ok = Judge(oracle, sides, error);
    if (!error->empty()) return {};
    size_t side = 0;
    for (std::vector<Triple>& made : batch_made) {
      for (Triple& t : made) {
        if (sides_ok[side] && sides_ok[side + 1]) {
          out.push_back(std::move(t));
        } else {
          ++counts->skipped;
        }
        side += 2;
      }
    }
  }
  if (counts->files == 0 && error->empty()) {
    *error = "no usable " + std::string(p.name) + " files found (install " +
             std::string(p.packages) + ")";
  }
  return out;
}

Report RunProfile(const Profile& p, const Options& o) {
  Counts counts;
  std::string error;
  std::vector<Triple> triples = MakeTriples(p, o, &counts, &error);
  if (!error.empty()) {
    Report rep;
    rep.language = std::string(p.name);
    rep.total = counts;
    rep.error = error;
    return rep;
  }
  return JudgeTriples(p, o, triples, counts);
}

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
  // the oracle when the triple was made).
  std::vector<std::optional<std::string>> answer(triples.size());
  std::vector<Outcome> answer_outcome(triples.size(), Outcome::kRefused);
  std::vector<std::string> answer_why(triples.size());
  std::vector<bool> answer_needs_oracle(triples.size(), false);
  std::vector<bool> answer_is_kinds(triples.size(), false);
  for (size_t i = 0; i < triples.size(); ++i) {
    const Triple& t = triples[i];
    const std::optional<std::string_view> side =
        merge::SideThatIsTheMerge(t.base, t.ours.text, t.theirs.text);
    if (side) {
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
  // The oracle reads every result that passed the other checks, in one run.
  std::vector<Item> clean;
  std::vector<std::pair<size_t, bool>> index;  // the triple; its answer's text
  for (size_t i = 0; i < triples.size(); ++i) {
    if (outcome[i] == Outcome::kCleanValid) {
      clean.push_back({triples[i].path, *merged[i]});
      index.emplace_back(i, false);
    }
    if (answer_needs_oracle[i]) {
      clean.push_back({triples[i].path, *answer[i]});
      index.emplace_back(i, true);
    }
  }
  const Oracle oracle = o.use_oracle ? p.oracle() : Oracle{};
  std::vector<bool> ok = Judge(oracle, clean, &rep.error);
  if (!rep.error.empty()) return rep;
  for (size_t k = 0; k < index.size(); ++k) {
    if (ok[k]) continue;
    const auto [i, of_answer] = index[k];
    (of_answer ? answer_outcome[i] : outcome[i]) = Outcome::kInvalid;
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
      c->merge_ns += merge_ns[i];
      c->rule_ns += rule_ns[i];
      c->before.Add(outcome[i]);
      c->after.Add(after);
    }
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
