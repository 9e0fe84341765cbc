#include "cli/internal/workspace/records_form.h"

#include <gtest/gtest.h>

#include <string>

namespace vn::workspace::internal {
namespace {

// However many records were announced, the file holds the header (its
// magic, version, counts and checksum read back), the records added in
// turn right after it, then the text: a record or text
// added after others finds its bytes where they were, the text's places
// counted from its start.
TEST(RecordsBuffer, HoldsWhatWasAddedWhateverCountWasAnnounced) {
  for (size_t announced : {0u, 2u, 40u}) {
    for (size_t added : {0u, 2u, 40u}) {
      SCOPED_TRACE(std::to_string(announced) + " announced, " +
                   std::to_string(added) + " added");
      RecordsBuffer buf(32, 12, announced, 0);
      std::string want_records, want_text = "head";
      EXPECT_EQ(buf.Text("head"), 0u);
      for (size_t i = 0; i < added; ++i) {
        const std::string t = "t" + std::to_string(i);
        EXPECT_EQ(buf.Text(t), want_text.size());
        want_text += t;
        char* r = buf.Record();
        EXPECT_EQ(std::string(r, 12), std::string(12, '\0'));
        const std::string rec = "record" + std::to_string(100000 + i);
        rec.copy(r, 12);
        want_records += rec;
      }
      EXPECT_EQ(buf.records(), added);
      EXPECT_EQ(buf.text_size(), want_text.size());
      const std::string out = buf.Finish("ABCD", 7);
      EXPECT_EQ(out.substr(0, 8), std::string("ABCD\x07\0\0\0", 8));
      EXPECT_EQ(out.substr(32), want_records + want_text);
      auto layout = ReadRecordsLayout(out, "ABCD", 7, 32, 12);
      ASSERT_TRUE(layout);
      EXPECT_EQ(layout->count, added);
      EXPECT_EQ(layout->records, want_records);
      EXPECT_EQ(layout->text, want_text);
      std::string damaged = out;
      damaged.back() ^= 1;
      EXPECT_FALSE(ReadRecordsLayout(damaged, "ABCD", 7, 32, 12));
    }
  }
}

}  // namespace
}  // namespace vn::workspace::internal
