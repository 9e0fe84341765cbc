// What the corpus's edits make: a triple (a real file as the base, two sides
// with the texts their edits added, and what a clean merge of them must keep
// or may only refuse), and the seeded choices and unique names the edits of
// every language draw on. The edits (shared_edits.h, form_edits.h, the
// profiles' own) make triples; corpus.h judges them.
#ifndef VN_TESTING_MERGECORPUS_TRIPLE_H_
#define VN_TESTING_MERGECORPUS_TRIPLE_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
  // A triple of the line merge the sync runs first, judged on its answer
  // alone: only a refusal is right, unless git merge-file merges the triple
  // to the same text (its diff, too, sees the edits apart), since what a
  // side added belongs to lines the other changed, and as lines it would
  // join the block beside them. Where refuse_only is set too, the kind's
  // and the dispatch's answers are judged as well, and only a refusal is
  // right for them: a comment a side added beside a declaration the other
  // deleted has no place left, and kept anywhere else it tells of another.
  bool lines_only = false;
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
  // With an empty base: the text both sides start from, each of whose
  // lines that each side holds once a clean result holds once.
  std::string common;
  // Texts a clean result holds in the order given, each as a whole word (a
  // side's list item between the two items around the gap it filled).
  std::vector<std::vector<std::string>> in_order;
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

}  // namespace vn::mergecorpus

#endif  // VN_TESTING_MERGECORPUS_TRIPLE_H_
