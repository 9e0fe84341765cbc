// What a run of the crash test leaves, and how two of them differ: the
// checkout's files, the temporary files of a writer, what `vn status`
// reports, the workspace's changeset and patchset, and the changesets on the
// server with the edits their current patchsets carry. The runner takes one
// after the uninterrupted run and one after each cut's road, and compares
// them, plainly or with the user's edits beside the command.
#ifndef VN_TESTING_CRASHTEST_FINGERPRINT_H_
#define VN_TESTING_CRASHTEST_FINGERPRINT_H_

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/base/error.h"
#include "testing/crashtest/world.h"

namespace vn::crashtest {

// What a run leaves: compared between an interrupted run (after its rerun)
// and an uninterrupted one.
struct Fingerprint {
  std::map<std::string, std::string> files;  // checkout rel -> hash
  std::vector<std::string> leftovers;        // temporary files of a writer
  std::string status;                        // exit code and paths
  std::string workspace;                     // its changeset and patchset
  std::string workspace_changeset;           // the title alone
  std::vector<std::string> changesets;       // on the server
  // Each changeset's title and the checkout paths its current patchset
  // edits.
  std::vector<std::pair<std::string, std::set<std::string>>> edited_by;
  // The edits the changesets' current patchsets carry ("upsert <rel>
  // <hash>", "delete <rel>", "executable <rel>").
  std::set<std::string> carried;
};

// The checkout's files (rel -> hash, or the target of a link) and the
// temporary files a writer left.
Status TakeFiles(const World& w, Fingerprint* f);
// The whole fingerprint of the world as a run left it.
Result<Fingerprint> Take(const World& w);

// The first differences between two fingerprints; empty when they agree.
std::string Differences(const Fingerprint& want, const Fingerprint& got);
// The first differences where the user's edits and saves stand beside the
// command: the files other than theirs, the temporary files, the changeset
// the workspace is on, and the changesets on the server by title. A rerun
// may take the user's edits up in a patchset or changeset of their own (the
// command asked again, of what the checkout holds now); none may be doubled.
std::string DifferencesBeside(const Fingerprint& want, const Fingerprint& got,
                              const EditTargets& t);

}  // namespace vn::crashtest

#endif  // VN_TESTING_CRASHTEST_FINGERPRINT_H_
