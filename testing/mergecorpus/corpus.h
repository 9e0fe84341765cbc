// The real-file check of the structural mergers: real files of a language
// (from Debian's packages on this machine) become (base, ours, theirs) triples
// by scripted edits anchored on the language's own structure, and by the
// edit kinds every language shares (shared_edits.h), in the vocabulary of
// triple.h; each triple goes through the structural dispatch, and a clean
// result is judged: every text a side added and every text that must not move
// must be there, no line of the base may appear more often than either side has
// it, the result must keep the conservation rule of the dispatch, and the
// language's own parser (the oracle) must accept it. A refusal is always
// allowed; a clean but wrong merge is a bug. The kind's own merge is judged as
// well as the dispatch's answer, so that a run shows what the conservation rule
// turns into refusals; a clean answer is also compared with git merge-file's.
// The line merge that every sync runs before the structural one is judged the
// same way: its clean answer, where the kind's validation passes it, is what
// the sync writes.
//
// A language is one Profile (profiles.cc lists them): where its files are,
// how its edits are made, and which command checks a file of it.
#ifndef VN_TESTING_MERGECORPUS_CORPUS_H_
#define VN_TESTING_MERGECORPUS_CORPUS_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/merge/merge.h"
#include "testing/mergecorpus/oracle.h"
#include "testing/mergecorpus/triple.h"

namespace vn::mergecorpus {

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
  Tally line;       // the sync's line merge, where validation passes it
  // Clean answers that git merge-file answers otherwise, by why.
  std::map<std::string, int> unlike_git;
  // The time of the kind's merges (its merger and validator) and of the
  // conservation rule on their clean answers, in nanoseconds.
  double merge_ns = 0;
  double rule_ns = 0;
  bool Wrong() const { return after.Wrong() > 0 || line.Wrong() > 0; }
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
