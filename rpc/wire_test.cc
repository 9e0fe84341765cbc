// Numbers and frames read from the peer: every value out of range is refused
// with a status, never wrapped around.
#include "rpc/wire.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "rpc/call.h"

namespace vn::rpc {
namespace {

using ::testing::HasSubstr;

TEST(Wire, StatusTrailer) {
  struct Case {
    std::string value;
    Code code;  // kOk: the call succeeded
    std::string words;
  };
  const std::vector<Case> cases = {
      {"0", Code::kOk, ""},
      {"5", Code::kNotFound, ""},
      {"16", Code::kUnauthenticated, ""},
      {"00014", Code::kUnavailable, ""},
      {"17", Code::kUnknown, ""},
      {"99999", Code::kUnknown, ""},
      {"100000", Code::kInternal, "malformed grpc-status: \"100000\""},
      {"99999999999999999999", Code::kInternal, "malformed grpc-status"},
      {"18446744073709551621", Code::kInternal, "malformed grpc-status"},
      {"", Code::kInternal, "malformed grpc-status"},
      {"-1", Code::kInternal, "malformed grpc-status"},
      {"+5", Code::kInternal, "malformed grpc-status"},
      {" 5", Code::kInternal, "malformed grpc-status"},
      {"5x", Code::kInternal, "malformed grpc-status"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("grpc-status \"" + c.value + "\"");
    auto s = internal::StatusFromTrailers({{"grpc-status", c.value}});
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(CodeOf(*s), c.code);
    if (!*s) {
      EXPECT_THAT(MessageOf(s->error()), HasSubstr(c.words));
    }
  }
  EXPECT_FALSE(internal::StatusFromTrailers({{"grpc-message", "x"}}));
}

TEST(Wire, Timeout) {
  using std::chrono::nanoseconds;
  constexpr int64_t kMax = INT64_MAX;
  struct Case {
    std::string value;
    std::optional<int64_t> ns;  // nullopt: malformed
  };
  const std::vector<Case> cases = {
      {"1n", 1},
      {"7u", 7000},
      {"12m", 12000000},
      {"3S", 3000000000},
      {"2M", 120000000000},
      {"1H", 3600000000000},
      {"99999999n", 99999999},
      {"2562047H", 2562047 * 3600000000000},
      // Beyond what nanoseconds hold: capped, not wrapped.
      {"2562048H", kMax},
      {"99999999H", kMax},
      {"99999999M", 99999999 * 60000000000},
      {"123456789S", std::nullopt},
      {"S", std::nullopt},
      {"", std::nullopt},
      {"1", std::nullopt},
      {"1s", std::nullopt},
      {"-1S", std::nullopt},
      {"+1S", std::nullopt},
      {" 1S", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("grpc-timeout \"" + c.value + "\"");
    auto got = wire::ParseTimeout(c.value);
    ASSERT_EQ(got.has_value(), c.ns.has_value());
    if (got) {
      EXPECT_EQ(got->count(), *c.ns);
    }
  }
}

TEST(Wire, HttpStatus) {
  const std::vector<std::pair<std::string, std::optional<int>>> cases = {
      {"200", 200},
      {"503", 503},
      {"099", 99},
      {"20", std::nullopt},
      {"2000", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"-20", std::nullopt},
      {"2x0", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [value, want] : cases) {
    EXPECT_EQ(wire::ParseHttpStatus(value), want) << value;
  }
}

// The frames a peer sends, read as they arrive in pieces.
TEST(Wire, MessageFraming) {
  struct Case {
    std::string name;
    std::string bytes;
    size_t max;
    std::vector<std::string> bodies;  // messages read, in order
    std::string failure;              // "" when none
    bool mid_message = false;         // a message has begun and not ended
    size_t queued = 0;                // bytes left unread: a partial header
  };
  const std::string big_len("\0\xff\xff\xff\xff", 5);
  const std::vector<Case> cases = {
      {"empty message", std::string("\0\0\0\0\0", 5), 16, {""}, ""},
      {"two messages",
       std::string("\0\0\0\0\2ab\0\0\0\0\1c", 13),
       16,
       {"ab", "c"},
       ""},
      {"a message at the limit",
       std::string("\0\0\0\0\4abcd", 9),
       4,
       {"abcd"},
       ""},
      {"one byte over the limit",
       std::string("\0\0\0\0\5abcde", 10),
       4,
       {},
       "received message larger than max (5 vs. 4)"},
      {"the largest length a frame can announce",
       big_len,
       128u << 20,
       {},
       "received message larger than max (4294967295 vs. 134217728)"},
      {"unknown payload format",
       std::string("\2\0\0\0\0", 5),
       16,
       {},
       "unexpected payload format 2"},
      {"a header cut short", std::string("\0\0\0", 3), 16, {}, "", false, 3},
      {"a message and part of the next header",
       std::string("\0\0\0\0\1a\0\0", 8),
       16,
       {"a"},
       "",
       false,
       2},
      {"a body cut short", std::string("\0\0\0\0\3ab", 7), 16, {}, "", true},
  };
  // How the bytes reach the reader: one at a time through the stream's
  // queue; one at a time straight into the reader while nothing is queued
  // (as the transport hands them over), the rest queued; all in one piece
  // the same way.
  enum class Way { kQueued, kFedByByte, kFedWhole };
  for (const Case& c : cases) {
    for (Way way : {Way::kQueued, Way::kFedByByte, Way::kFedWhole}) {
      SCOPED_TRACE(c.name + " way " + std::to_string(static_cast<int>(way)));
      internal::ByteQueue in;
      internal::MessageReader r;
      std::vector<std::string> got;
      std::string failure;
      size_t taken = 0;
      std::vector<std::string> pieces;
      if (way == Way::kFedWhole) {
        pieces.push_back(c.bytes);
      } else {
        for (char b : c.bytes) pieces.emplace_back(1, b);
      }
      for (const std::string& piece : pieces) {
        size_t fed = 0;
        if (way != Way::kQueued && in.empty())
          fed = r.Feed(piece.data(), piece.size(), c.max);
        taken += fed;
        in.Append(piece.substr(fed));
        for (;;) {
          auto step = r.Take(in, c.max, &taken);
          if (step == internal::MessageReader::Step::kMessage) {
            got.push_back(r.body());
            continue;
          }
          if (step == internal::MessageReader::Step::kFailed)
            failure = MessageOf(r.error());
          break;
        }
        if (!failure.empty()) break;
      }
      EXPECT_EQ(got, c.bodies);
      if (c.failure.empty()) {
        EXPECT_EQ(failure, "");
        EXPECT_EQ(r.in_message(), c.mid_message);
        // Every byte read counts, so that flow control gets it back; what is
        // not read stays queued: a partial header, which a reader fed byte by
        // byte holds itself.
        EXPECT_EQ(taken + in.size(), c.bytes.size());
        if (way == Way::kQueued) {
          EXPECT_EQ(in.size(), c.queued);
        } else if (way == Way::kFedByByte) {
          EXPECT_EQ(in.size(), 0u);
        }
      } else {
        EXPECT_THAT(failure, HasSubstr(c.failure));
      }
    }
  }
}

}  // namespace
}  // namespace vn::rpc
