#include "core/encoding/wire_fields.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vn::encoding::wire {
namespace {

// A length-delimited field of a number below 16, as an encoder writes it.
std::string Bytes(int number, std::string_view body) {
  std::string out(1, static_cast<char>(number << 3 | kBytes));
  out.push_back(static_cast<char>(body.size()));
  out.append(body);
  return out;
}

TEST(WireFields, RewritesAndDropsFieldsAndRefusesWhatIsNoMessage) {
  // A message of a varint, a fixed64 and a fixed32 field around two records,
  // each record holding a name (1) and a path (7).
  const std::string a = Bytes(1, "a") + Bytes(7, "/x") + Bytes(7, "/y");
  const std::string b = Bytes(1, "b");
  const std::string head = std::string("\x10\x96\x01", 3) +
                           std::string("\x19", 1) + std::string(8, '\x01');
  const std::string tail = std::string("\x25", 1) + std::string(4, '\x02');
  const std::string msg = head + Bytes(3, a) + Bytes(3, b) + tail;

  auto dropped = RewriteFields(
      msg, 3, [](std::string_view record) { return WithoutFields(record, 7); });
  ASSERT_TRUE(dropped.has_value());
  EXPECT_EQ(*dropped, head + Bytes(3, Bytes(1, "a")) + Bytes(3, b) + tail);

  std::string name;
  EXPECT_TRUE(StringField(a, 1, true, &name));
  EXPECT_EQ(name, "a");
  EXPECT_TRUE(StringField(a, 7, false, &name));
  EXPECT_EQ(name, "/y");

  for (const std::string& bad :
       {msg.substr(0, msg.size() - 1), std::string("\x1a\x7f", 2),
        std::string("\x0b", 1),
        Bytes(3,
              "\x0a\x05"
              "ab")}) {
    EXPECT_FALSE(RewriteFields(bad, 3, [](std::string_view record) {
                   return WithoutFields(record, 7);
                 }).has_value());
  }
  EXPECT_EQ(WithoutFields("", 7), "");
}

// Fed in two pieces cut at every place, or a byte at a time, the dropper
// answers what RewriteFields and WithoutFields answer for the whole bytes, of
// every prefix of a message too (most are no message).
TEST(WireFields, DropsNestedFieldsOfBytesGivenInPieces) {
  auto oracle = [](std::string_view msg) {
    return RewriteFields(msg, 3, [](std::string_view record) {
      return WithoutFields(record, 7);
    });
  };
  // A record of a name, two paths, a varint, fixed fields and a path whose
  // head (a length of two bytes) is longer than a few bytes.
  const std::string long_path(300, 'p');
  const std::string record = Bytes(1, "a") + Bytes(7, "/x") +
                             std::string("\x10\x96\x01", 3) + Bytes(7, "/y") +
                             std::string("\x19", 1) + std::string(8, '\x01') +
                             std::string("\x3a\xac\x02", 3) + long_path +
                             std::string("\x25", 1) + std::string(4, '\x02');
  const std::string head = std::string("\x10\x96\x01", 3);
  const std::vector<std::string> messages = {
      "",
      Bytes(3, ""),
      head + Bytes(3, record) + Bytes(3, Bytes(1, "b")) + Bytes(2, "next"),
      // Field 3 as a varint is no record; a record cut inside a head and one
      // whose path runs past its end are no messages.
      std::string("\x18\x05", 2) + Bytes(3, Bytes(7, "/z")),
      Bytes(3, std::string("\x0a", 1)),
      Bytes(3,
            "\x0a\x05"
            "ab"),
      std::string("\x0b", 1),
  };
  for (const std::string& msg : messages) {
    for (size_t end = 0; end <= msg.size(); ++end) {
      const std::string whole = msg.substr(0, end);
      const std::optional<std::string> want = oracle(whole);
      NestedFieldDropper d(3, 7);
      for (size_t cut = 0; cut <= whole.size(); ++cut) {
        SCOPED_TRACE(testing::Message()
                     << "message of " << msg.size() << " bytes, first " << end
                     << ", cut at " << cut);
        d.Feed(std::string_view(whole).substr(0, cut));
        d.Feed(std::string_view(whole).substr(cut));
        EXPECT_EQ(d.Finish(), want);
      }
      for (char b : whole) d.Feed(std::string_view(&b, 1));
      EXPECT_EQ(d.Finish(), want) << "a byte at a time, " << end;
    }
  }
}

}  // namespace
}  // namespace vn::encoding::wire
