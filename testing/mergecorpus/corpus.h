// The real-file check of the structural mergers: real files of a language
// (from Debian's packages on this machine) become (base, ours, theirs) triples
// by scripted edits anchored on the language's own structure, and by the
// edit kinds every language shares (shared_edits.h); each triple goes through
// the structural dispatch, and a clean result is judged: every text a side
// added and every text that must not move must be there, no line of the base
// may appear more often than either side has it, the result must keep the
// conservation rule of the dispatch, and the language's own parser (the
// oracle) must accept it. A refusal is always allowed; a clean but wrong
// merge is a bug. The kind's own merge is judged as well as the dispatch's
// answer, so that a run shows what the conservation rule turns into
// refusals; a clean answer is also compared with git merge-file's.
//
// A language is one Profile (profiles.cc lists them): where its files are,
// how its edits are made, and which command checks a file of it.
#ifndef VN_TESTING_MERGECORPUS_CORPUS_H_
#define VN_TESTING_MERGECORPUS_CORPUS_H_

#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/merge/merge.h"
#include "testing/mergecorpus/oracle.h"

namespace vn::mergecorpus {

// One side's version of the file and the texts its edits added, each of which
// a clean merge must hold.
struct Side {
  std::string text;
  std::vector<std::string> added;
};

struct Triple {
  std::string scenario;  // the name of the edits that made it
  std::string path;      // the real file's path; the dispatch kinds it by name
  std::string base;
  Side ours;
  Side theirs;
  // Texts a clean result must hold byte for byte: what stands next to the
  // edits and must not move (a raw string, a heredoc, CDATA).
  std::vector<std::string> kept;
  // Texts of which a clean result holds exactly one: two spellings of one
  // key.
  std::vector<std::string> exclusive;
  // Only a refusal is right (a delete against a rename of one declaration).
  bool refuse_only = false;
  // The only right clean answer, byte for byte: the side that holds every
  // change of the other.
  std::optional<std::string> want;
  // Where one side changed only how the text is written, what a clean
  // result keeps of it: the lines as that side laid them out ("\n", the
  // line and its line end), and the form of the whole text.
  std::vector<std::string> layout;
  struct Form {
    std::string newline;  // that ends every line: "\n" or "\r\n"
    bool bom = false;     // the text opens with a byte order mark
    bool final_newline = true;
  };
  std::optional<Form> form;
};

// A triple of scenario made from the file at path: base is its text, the
// sides are for the edits to fill.
inline Triple NewTriple(std::string_view scenario, std::string_view path,
                        std::string_view text) {
  Triple t;
  t.scenario = std::string(scenario);
  t.path = std::string(path);
  t.base = std::string(text);
  return t;
}

// The seeded source of every choice the edits make, so that one seed gives
// one set of triples on one machine.
class Rng {
 public:
  explicit Rng(uint64_t seed) : gen_(seed) {}
  // A number in [0, n); 0 when n is 0.
  size_t Below(size_t n);
  // Two different numbers in [0, n) (n at least 2), the first below the
  // second when ordered is set.
  std::pair<size_t, size_t> TwoBelow(size_t n, bool ordered = false);

 private:
  std::mt19937_64 gen_;
};

// Unique names for what the edits add ("vnCorpusOurs3"), valid as an
// identifier, a key or a word in every language.
class Markers {
 public:
  std::string Ours() { return "vnCorpusOurs" + std::to_string(++n_); }
  std::string Theirs() { return "vnCorpusTheirs" + std::to_string(++n_); }

 private:
  int n_ = 0;
};

struct Profile {
  std::string_view name;  // "json"
  merge::FileKind kind;   // files the dispatch gives this kind are taken
  // Where the files are, and the Debian packages (in scripts/setup) that
  // bring them.
  std::vector<std::string_view> roots;
  std::string_view packages;
  // The triples made from one file (none when its structure offers no anchor
  // for a scenario); every scenario the language has, each at most once.
  std::vector<Triple> (*triples)(std::string_view path, std::string_view text,
                                 Rng& rng, Markers& markers);
  Oracle (*oracle)();
  // The files to take, when not those the dispatch gives kind by their
  // names (a profile may then name its triples as the dispatch expects).
  bool (*accept)(std::string_view path) = nullptr;
};

// What one clean merge is, as judged.
enum class Outcome {
  kCleanValid,
  kRefused,
  kMissing,       // a side's added text, or text that must not move, is lost
  kDuplicated,    // a base line stands more often than on either side, or
                  // both spellings of one key stand
  kInvalid,       // the oracle rejects the result
  kNotConserved,  // the result breaks the conservation rule
  kNotRefused,    // a clean result where only a refusal is right
  kMoved,         // a side's added text stands away from the lines that
                  // bracketed it in that side
  kRewritten,     // a side that is the merge already does not come back as
                  // it stands
  kUndone,        // a side's change of layout, line ends, byte order mark
                  // or final line end is undone
};

// The judgement of one merge result without the oracle (kCleanValid when the
// text passes these checks); the first offending text goes to why. A side's
// added text must stand between the nearest lines above and below it in
// that side that base, the side and the result each hold once (lines the
// file's kind declares it places by a rule of its own aside).
Outcome JudgeText(const Triple& t, const std::optional<std::string>& merged,
                  std::string* why);

// How the merges of some triples came out.
struct Tally {
  int clean_valid = 0;
  int refused = 0;
  int missing = 0;
  int duplicated = 0;
  int invalid = 0;
  int not_conserved = 0;
  int not_refused = 0;
  int moved = 0;
  int rewritten = 0;
  int undone = 0;
  int Wrong() const {
    return missing + duplicated + invalid + not_conserved + not_refused +
           moved + rewritten + undone;
  }
  void Add(Outcome o);
  Tally& operator+=(const Tally& o);
};

struct Counts {
  int files = 0;
  int triples = 0;
  int skipped = 0;  // triples whose own sides the oracle rejects
  Tally before;     // the kind's own merge and validation
  Tally after;      // the dispatch's answer, held to the conservation rule
  // Clean answers that git merge-file answers otherwise, by why.
  std::map<std::string, int> unlike_git;
  // The time of the kind's merges (its merger and validator) and of the
  // conservation rule on their clean answers, in nanoseconds.
  double merge_ns = 0;
  double rule_ns = 0;
  bool Wrong() const { return after.Wrong() > 0; }
  Counts& operator+=(const Counts& o);
};

struct Options {
  uint64_t seed = 1;
  size_t max_files = 0;  // 0: every file found
  // One part of the files, for runs split over processes: a file belongs to
  // part (hash of its text mod parts), so that a text shipped twice still
  // counts once over all the parts.
  size_t part = 0;
  size_t parts = 1;
  // Off: bases, sides and results are taken without the language's parser
  // or compiler, judged by the text rules alone (for a corpus whose
  // compiler would take days over every file).
  bool use_oracle = true;
  size_t max_bytes = 256 * 1024;
  std::string keep_dir;  // where wrong merges are written (also those the
                         // rule refused), when set
  bool compare_with_git = false;  // count clean answers git answers otherwise
  // Where clean answers that git merges cleanly otherwise (in line ends,
  // blank lines or layout only) are written with git's answer, when set.
  std::string keep_unlike_dir;
};

struct Report {
  std::string language;
  Counts total;
  std::map<std::string, Counts> by_scenario;
  std::vector<std::string> wrong;   // one line per wrong answer
  std::vector<std::string> caught;  // one line per wrong merge of the kind
                                    // that the conservation rule refused
  std::string error;                // the corpus or its oracle was not usable
};

// The files of a profile on this machine, sorted, at most max_bytes each.
std::vector<std::string> FindFiles(const Profile& p, size_t max_bytes);
// The triples of a profile: files shuffled by the seed, those the oracle
// accepts, up to max_files, and the triples their scenarios make; triples
// whose sides the oracle rejects are dropped (counted in skipped).
std::vector<Triple> MakeTriples(const Profile& p, const Options& o,
                                Counts* counts, std::string* error);
// The whole run of one profile: MakeTriples, then JudgeTriples.
Report RunProfile(const Profile& p, const Options& o);
// Merges and judges triples MakeTriples made (made: its counts), so that a
// caller that looks at the triples first does not make them twice, which
// runs the oracle over every side again.
Report JudgeTriples(const Profile& p, const Options& o,
                    const std::vector<Triple>& triples, const Counts& made);

}  // namespace vn::mergecorpus

#endif  // VN_TESTING_MERGECORPUS_CORPUS_H_
