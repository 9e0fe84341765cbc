// The check of the Go formatter against gofmt, the formatter of Debian's
// golang-go, on the .go files of this machine: for each file our output
// must equal gofmt's byte for byte, and a file gofmt refuses we refuse.
#ifndef VN_TESTING_GOFMTCORPUS_GOFMTCORPUS_H_
#define VN_TESTING_GOFMTCORPUS_GOFMTCORPUS_H_

#include <string>
#include <string_view>
#include <vector>

namespace vn::gofmtcorpus {

// Where the corpus lies: the sources of golang-1.19-src and the Go
// libraries Debian packages under /usr/share/gocode.
const std::vector<std::string>& DefaultRoots();

// The regular .go files under the roots (symbolic links not followed),
// sorted.
std::vector<std::string> GoFiles(const std::vector<std::string>& roots);

enum class Outcome {
  kSame,             // both formatted it alike
  kDiffer,           // both formatted it, differently
  kBothRefuse,       // neither formats it
  kOnlyWeRefuse,     // gofmt formats it, we refuse
  kOnlyGofmtRefuses  // we format a file gofmt refuses
};

struct FileResult {
  Outcome outcome = Outcome::kSame;
  std::string ours;    // our output, or our error
  std::string theirs;  // gofmt's output, or its error
  // The first line where the outputs differ (1-based), for kDiffer.
  int first_diff_line = 0;
};

// Formats one file with our formatter and with gofmt.
FileResult CheckFile(const std::string& path);

// Whether gofmt is on this machine.
bool HaveGofmt();

std::string_view OutcomeName(Outcome o);

}  // namespace vn::gofmtcorpus

#endif  // VN_TESTING_GOFMTCORPUS_GOFMTCORPUS_H_
