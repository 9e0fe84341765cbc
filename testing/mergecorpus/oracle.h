// The oracle of a language: the command that judges files of it (its parser
// or compiler), made of a Python function or of a command run once per file,
// and the run of it over many texts at once, each written under its real
// file's name to a scratch folder, so that one process of a parser that
// starts slowly serves a whole batch.
#ifndef VN_TESTING_MERGECORPUS_ORACLE_H_
#define VN_TESTING_MERGECORPUS_ORACLE_H_

#include <string>
#include <string_view>
#include <vector>

namespace vn::mergecorpus {

// The command that judges files of a language: it reads paths on standard
// input, one a line, and prints for each, in order, one line: "ok", or
// anything else for a file it rejects.
struct Oracle {
  std::vector<std::string> argv;  // empty: no parser on this machine
  std::string needs;              // what must be installed, for messages
};

// An oracle in Python: body is the text of a function check(path) that raises
// on a file it rejects (imports at its top are fine).
Oracle PythonOracle(std::string_view body, std::string_view needs);
// An oracle of a command run once per file (the path appended to argv); exit
// status 0 accepts.
Oracle PerFileOracle(std::vector<std::string> argv, std::string_view needs);

// A text for the oracle to read.
struct Item {
  std::string_view name;  // the real file's path, for its file name
  std::string_view text;
};

// The oracle's answer for each text: true when accepted (a rejected text is
// asked twice). Fails (error set)
// when the oracle cannot be run or answers out of step.
std::vector<bool> Judge(const Oracle& oracle, const std::vector<Item>& texts,
                        std::string* error);

}  // namespace vn::mergecorpus

#endif  // VN_TESTING_MERGECORPUS_ORACLE_H_
