/*
 * Turns a profile's files on disk into judged (base, ours, theirs) triples. FindFiles gives a
 * sorted list, which MakeTriples shuffles by the seed, reads in batches, strips of repeats and has
 * the oracle judge twice: first the bases, then both sides of every triple made from them.
 * RunProfile hands the surviving triples and the running Counts to JudgeTriples, or returns early
 * with the error. The error string is shared by these steps and must be empty at the start, since
 * any text in it ends the run.
 */
#include "testing/mergecorpus/corpus.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "testing/mergecorpus/oracle.h"
#include "testing/mergecorpus/shared_edits.h"

namespace vn::mergecorpus {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened comes back as empty text, with no error reported.
std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The seed of a file's edits: the run's seed and the file's name, taken
// from the project's root for the fixtures and the project's own files, so
// that a checkout anywhere makes the same edits (a name with the checkout's
// folder in it gave every clone edits of its own).
uint64_t FileSeed(uint64_t seed, std::string_view path) {
  // Normalising works on the text alone and leaves a trailing slash: /r/a/b/c/../../.. becomes
  // /r/, so /r/x/f.json is hashed as x/f.json.
  static const std::string root =
      fs::path(VN_MERGECORPUS_FIXTURES "/../../..").lexically_normal().string();
  std::string name = fs::path(path).lexically_normal().string();
  if (name.starts_with(root)) name.erase(0, root.size());
  return seed ^ std::hash<std::string>()(name);
}

}  // namespace

// The switch has no default, so compilers can warn when an Outcome is not handled. A new outcome
// also needs its counter in operator+= and, if it is a wrong one, in Wrong().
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
  line += o.line;
  // A reason seen only in o starts from zero here, so it is kept.
  for (const auto& [why, n] : o.unlike_git) unlike_git[why] += n;
  merge_ns += o.merge_ns;
  rule_ns += o.rule_ns;
  return *this;
}

// The set drops paths reached through overlapping roots and fixes the order, so that the later
// shuffle depends on the seed and not on the order of the directory walk.
std::vector<std::string> FindFiles(const Profile& p, size_t max_bytes) {
  std::set<std::string> out;
  for (std::string_view root : p.roots) {
    std::error_code ec;
    fs::recursive_directory_iterator it(
        std::string(root), fs::directory_options::skip_permission_denied, ec);
    // A root that cannot be opened sets ec and adds nothing. An error on a single entry does not
    // end the walk, because a successful increment clears ec.
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      // is_regular_file follows links, so links need the second test.
      if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
      std::string path = it->path().string();
      bool take = p.accept != nullptr
                      ? p.accept(path)
                      : merge::ClassifyMergePath(path) == p.kind;
      if (!take) continue;
      // On failure file_size returns the largest value of its type, so such a file is dropped as
      // too big.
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
  // Fisher-Yates shuffle: each step settles the last open place with a pick from those up to it.
  for (size_t i = files.size(); i > 1; --i) {
    std::swap(files[i - 1], files[order.Below(i)]);
  }
  const Oracle oracle = o.use_oracle ? p.oracle() : Oracle{};
  std::vector<Triple> out;
  std::set<std::string> seen;  // the same file shipped twice counts once
  size_t taken = 0;
  // Bases are judged in batches, so that one oracle process serves many.
  const size_t batch = o.max_files == 0 ? 200 : o.max_files;
  // A batch counts files, while taken counts accepted bases. With max_files 12 and three bases
  // rejected in the first batch, taken is 9 and a second batch supplies the rest.
  for (size_t start = 0; start < files.size(); start += batch) {
    if (o.max_files != 0 && taken >= o.max_files) break;
    std::vector<std::string> texts;
    std::vector<std::string> paths;
    for (size_t i = start; i < std::min(files.size(), start + batch); ++i) {
      std::string text = ReadWhole(files[i]);
      if (o.parts > 1 && std::hash<std::string>{}(text) % o.parts != o.part) {
        continue;
      }
      // seen outlives the batch, so a repeat is caught across batches too; the first path in
      // shuffled order stands for the text.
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
      // Counted before any triples are made, so a file that offers no anchor still uses up one of
      // max_files.
      ++taken;
      // Each file has its own generator, so its edits do not depend on its place in the shuffle or
      // on the files before it.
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
    // sides holds ours then theirs for each triple, in the order of batch_made. If the first file
    // made three triples, the second file's first pair is at 6 and 7.
    size_t side = 0;
    for (std::vector<Triple>& made : batch_made) {
      for (Triple& t : made) {
        if (sides_ok[side] && sides_ok[side + 1]) {
          out.push_back(std::move(t));
        } else {
          ++counts->skipped;
        }
        // Must advance for dropped triples as well, or later triples would read another's
        // verdicts.
        side += 2;
      }
    }
  }
  // Relies on the caller passing counts with files at zero.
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
    // The counts gathered before the failure are still reported.
    Report rep;
    rep.language = std::string(p.name);
    rep.total = counts;
    rep.error = error;
    return rep;
  }
  return JudgeTriples(p, o, triples, counts);
}

}  // namespace vn::mergecorpus
