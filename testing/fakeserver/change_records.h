// The records of proposed changes the test server keeps in its model:
// changesets with their patchsets and check runs, dependency trees, the submit
// policies of slices, path intents, patchset conversations and automation runs.
// The operations on them are in changes.h.
#ifndef VN_TESTING_FAKESERVER_CHANGE_RECORDS_H_
#define VN_TESTING_FAKESERVER_CHANGE_RECORDS_H_

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "proto/core/v1/automation.pb.h"
#include "proto/core/v1/changeset.pb.h"
#include "proto/core/v1/check.pb.h"
#include "testing/fakeserver/event_hub.h"

namespace vn::fakeserver {

namespace pb = ::vornwell::core::v1;

struct ChangesetRec {
  // The record as served, patchsets (oldest first) included; entries of a
  // dependency tree embed it.
  pb::Changeset cs;
  std::string author_subject;  // subject id of the author
  std::vector<pb::CheckRun> runs;  // check results, oldest first
  std::string abandon_reason;
  // The folders its patchsets replaced by a file, oldest first (see
  // ReplacedFolders).
  std::vector<std::string> replaced_folders;
  // The encodings of its patchsets by id, each written on its first read
  // (ChangesetWire): a patchset stays as it was made but for its
  // conversation summary, whose writers drop its encoding.
  std::map<std::string, std::string, std::less<>> patchset_wire;
};

// What a submit in a slice needs besides approvals, and how it lands.
struct SubmitPolicy {
  std::vector<std::string> required_checks;
  // Submits are accepted as "pending_publish" and land when published: on the
  // next read of the changeset, or (hold_publish) only by the "publish"
  // control.
  bool pending_publish = false;
  bool hold_publish = false;
  // A landing is answered without the target ref's new head, as a server
  // answers one whose publication is still under way.
  bool omit_new_ref = false;
};

struct ChangeStore {
  std::map<std::string, ChangesetRec, std::less<>> changesets;  // by id
  // Trees as stored: entries without their embedded changesets, which are
  // filled in when a tree is read.
  std::map<std::string, pb::ChangesetStack, std::less<>> stacks;
  std::map<std::string, SubmitPolicy, std::less<>> policies;  // by slice id
  std::map<std::string, pb::PathIntent, std::less<>> intents;  // by id
  // By patchset id.
  std::map<std::string, pb::PatchsetConversation, std::less<>> conversations;
  std::vector<pb::AutomationRun> automation_runs;
  // Run logs by run id, in sequence order; a check run whose id is in
  // open_check_logs is still writing its log, and its stream waits for more.
  std::map<std::string, std::vector<pb::AutomationRunLog>, std::less<>>
      automation_logs;
  std::map<std::string, std::vector<pb::CheckRunLog>, std::less<>> check_logs;
  std::set<std::string, std::less<>> open_check_logs;
  // The patchsets whose secrets or secretless CI were allowed, with the
  // approver's subject and the time.
  std::map<std::string, std::pair<std::string, std::string>, std::less<>>
      allowed_secrets, approved_ci;
  std::shared_ptr<EventHub> events = std::make_shared<EventHub>();
  int64_t next_number = 1;
};

}  // namespace vn::fakeserver

#endif  // VN_TESTING_FAKESERVER_CHANGE_RECORDS_H_
