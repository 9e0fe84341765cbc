/*
 * Checks normalisation through a table of inputs, and the reserved list by its size and a few
 * lookups.
 */
#include "contracts/usernames/usernames.h"

#include <gtest/gtest.h>

namespace vn::usernames {
namespace {

TEST(UsernamesTest, Normalize) {
  struct Case {
    std::string in, want;  // a failure's text after "!"
  } cases[] = {
      {"  Agent_One ", "agent-one"},
      {"abcd", "abcd"},
      {"", "!username is required"},
      {"   ", "!username is required"},
      {"abc", "!username must be at least 4 characters"},
      {"-abc", "!username must not start or end with '-'"},
      {"abc-", "!username must not start or end with '-'"},
      {"a b c d", "!username may contain only letters, numbers, '-' or '_'"},
      {"caf\u00e9s", "!username may contain only letters, numbers, '-' or '_'"},
      {std::string(63, 'a'), std::string(63, 'a')},
      {std::string(64, 'a'), "!username must be 63 characters or fewer"},
      {"ADMINISTRATOR", "!username is reserved"},
      {"Vornwell_Bot", "!username is reserved"},
  };
  for (const auto& c : cases) {
    auto r = Normalize(c.in);
    // Folds both outcomes into one text, so a single comparison covers them. The "!" cannot be
    // mistaken for part of a name, since names hold only letters, digits and dashes.
    EXPECT_EQ(r ? *r : "!" + r.error().Text(), c.want) << c.in;
  }
  // The syntax check alone lets reserved names through.
  EXPECT_EQ(*NormalizeSyntax("Admin"), "admin");
}

TEST(UsernamesTest, ReservedSetIsNormalisedAndExact) {
  // 25 + 9 + 50 + 36 names, a sum that holds only while no name is in two lists, because the set
  // keeps one copy.
  EXPECT_EQ(ReservedCount(), 120u);
  EXPECT_TRUE(IsReserved("admin"));
  EXPECT_FALSE(IsReserved("Admin"));  // exactly as given
  EXPECT_FALSE(IsReserved("agent-one"));
}

}  // namespace
}  // namespace vn::usernames
