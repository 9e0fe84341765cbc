#include "core/encoding/wire_fields.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace vn::encoding::wire
