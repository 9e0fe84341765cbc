// A call's response filter is given the bytes of the answer as they came,
// decompressed, and the answer is parsed from what it makes of them; a filter
// that finds them no message fails the call.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "rpc/echo_test_fixture.h"

namespace vn::rpc {
namespace {

using ::rpctest::EchoResponse;
using testing::Fixture;
using ::testing::HasSubstr;
using testing::Req;

// Keeps nothing of the answer but how many bytes it was given.
struct Counted : ResponseFilter {
  std::string seen;
  bool refuse = false;
  void Feed(std::string_view piece) override { seen.append(piece); }
  std::optional<std::string> Finish() override {
    if (refuse) return std::nullopt;
    EchoResponse m;
    m.set_text(std::to_string(seen.size()));
    return m.SerializeAsString();
  }
};

TEST(ResponseFilter, ShapesTheAnswerAsSentOrDecompressed) {
  Fixture f;
  Context ctx;
  auto req = Req("filter me");
  req.set_payload(std::string(100000, 'q'));
  for (std::string reply : {"identity", "gzip", "zstd"}) {
    for (bool refuse : {false, true}) {
      SCOPED_TRACE(reply + (refuse ? ", refused" : ""));
      CallOptions o;
      o.metadata.Add("x-reply-compression", reply);
      std::string bytes;
      o.response_bytes = &bytes;
      auto whole = f.client->Unary(ctx, req, o);
      ASSERT_TRUE(whole.has_value()) << whole.error().Text();
      Counted filter;
      filter.refuse = refuse;
      o.response_filter = &filter;
      auto shaped = f.client->Unary(ctx, req, o);
      EXPECT_EQ(filter.seen, (*whole)->SerializeAsString());
      if (refuse) {
        ASSERT_FALSE(shaped.has_value());
        EXPECT_THAT(MessageOf(shaped.error()),
                    HasSubstr("cannot parse rpctest.EchoResponse"));
        continue;
      }
      ASSERT_TRUE(shaped.has_value()) << shaped.error().Text();
      EXPECT_EQ((*shaped)->text(), std::to_string(filter.seen.size()));
      EXPECT_TRUE((*shaped)->payload().empty());
      EXPECT_EQ(bytes, (*shaped)->SerializeAsString());
    }
  }
}

}  // namespace
}  // namespace vn::rpc
