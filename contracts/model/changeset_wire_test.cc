/*
 * Builds messages with the generated protobuf classes, cuts them down as bytes, and parses the
 * result to see what is left. Comparisons are made on serialized messages, so a lost or altered
 * field outside the removed ones fails too.
 */
#include "contracts/model/changeset_wire.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "proto/core/v1/changeset.pb.h"

namespace vn::model {
namespace {

namespace pb = ::vornwell::core::v1;

// The ids of the patchsets left in the changeset, its other fields checked to
// stand as they were.
std::string KeptOf(const pb::Changeset& cs) {
  std::optional<std::string> kept =
      ChangesetWireOfCurrentPatchset(cs.SerializeAsString());
  // Failures come back as words in angle brackets, so that they show up in the comparison with the
  // expected ids and cannot pass for one.
  if (!kept) return "<no message>";
  pb::Changeset out;
  if (!out.ParseFromString(*kept)) return "<unparsed>";
  // Patchsets are cleared on both sides so that the rest of the message can be compared byte for
  // byte.
  pb::Changeset rest = out;
  rest.clear_patchsets();
  pb::Changeset want = cs;
  want.clear_patchsets();
  if (rest.SerializeAsString() != want.SerializeAsString()) return "<changed>";
  std::string ids;
  for (const pb::Patchset& p : out.patchsets()) ids += p.id() + " ";
  return ids;
}

TEST(ChangesetWireTest, KeepsTheCurrentPatchsetAlone) {
  struct Case {
    std::vector<std::string> patchsets;
    std::string current, kept;
  } cases[] = {
      {{"ps_1", "ps_2", "ps_3"}, "ps_2", "ps_2 "},
      {{"ps_1", "ps_2", "ps_3"}, "ps_3", "ps_3 "},
      // Without a current id, or with one no patchset has, the last is.
      {{"ps_1", "ps_2", "ps_3"}, "", "ps_3 "},
      {{"ps_1", "ps_2"}, "ps_9", "ps_2 "},
      {{}, "", ""},
  };
  for (const Case& c : cases) {
    pb::Changeset cs;
    cs.set_id("cs_abc");
    cs.set_title("Title");
    cs.set_current_patchset_id(c.current);
    cs.add_affected_paths("/a/b.txt");
    for (const std::string& id : c.patchsets) {
      pb::Patchset* p = cs.add_patchsets();
      p->set_id(id);
      p->add_changed_paths("/a/" + id);
      p->add_file_edits()->set_path("/a/" + id);
    }
    EXPECT_EQ(KeptOf(cs), c.kept) << c.current;
  }
}

TEST(ChangesetWireTest, PatchsetWithoutItsPathRecords) {
  pb::Patchset ps;
  ps.set_id("ps_1");
  ps.set_number(3);
  ps.add_changed_paths("/a/x.txt");
  ps.add_file_edits()->set_path("/a/x.txt");
  // An empty coverage entry is still written to the wire as a field of length zero, so its removal
  // is tested as well.
  ps.add_coverage();
  ps.add_path_bases()->set_path("/a/x.txt");
  ps.add_read_set()->set_path("/a/x.txt");
  ps.add_write_set()->set_path("/a/x.txt");
  // Conflicts also carry a path but are not among the removed records; the count below makes sure
  // they stay.
  ps.add_conflicts()->set_path("/a/x.txt");
  ps.set_handle("abc/3");
  std::optional<std::string> head =
      PatchsetWireWithoutPathRecords(ps.SerializeAsString());
  ASSERT_TRUE(head);
  pb::Patchset got;
  ASSERT_TRUE(got.ParseFromString(*head));
  pb::Patchset want = ps;
  want.clear_file_edits();
  want.clear_coverage();
  want.clear_path_bases();
  want.clear_read_set();
  want.clear_write_set();
  EXPECT_EQ(got.SerializeAsString(), want.SerializeAsString());
  EXPECT_EQ(got.conflicts_size(), 1);
  EXPECT_FALSE(PatchsetWireWithoutPathRecords("\x42\xff\xff"));
}

TEST(ChangesetWireTest, BytesThatAreNoMessage) {
  EXPECT_FALSE(ChangesetWireOfCurrentPatchset("\x42\xff\xff"));
  std::vector<PatchsetSpan> spans;
  // The literal is written in two parts because a hex escape takes in every hex digit that
  // follows, and a and b are hex digits.
  EXPECT_FALSE(ChangesetPatchsets("\x42\x05" "ab", &spans));
}

}  // namespace
}  // namespace vn::model
