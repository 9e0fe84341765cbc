// A unary answer that a handler gives as the bytes of its encoding goes out
// in place of the record it returns, compressed as the call's answers are; a
// call that fails drops it, and one taken back leaves the record to go out.
#include <gtest/gtest.h>

#include <string>

#include "rpc/echo_test_fixture.h"

namespace vn::rpc {
namespace {

using ::rpctest::EchoRequest;
using ::rpctest::EchoResponse;
using testing::Fixture;
using testing::Req;

TEST(ServerAnswer, AnEncodedAnswerGoesOutInPlaceOfTheRecord) {
  // After the handler, the call is given the encoding of another record than
  // the one it returns; a request texted "take back" has it taken back.
  ServerOptions so;
  so.unary_interceptors.push_back(
      [](ServerContext& ctx, const google::protobuf::Message& m,
         const UnaryServerInfo&, const UnaryHandler& handler)
          -> Result<std::unique_ptr<google::protobuf::Message>> {
        auto resp = handler(ctx, m);
        const auto& req = static_cast<const EchoRequest&>(m);
        EchoResponse encoded;
        encoded.set_text("encoded " + req.text());
        encoded.set_payload(req.payload());
        ctx.SetEncodedAnswer(encoded.SerializeAsString());
        if (req.text() == "take back") {
          auto back = ctx.TakeEncodedAnswer();
          EXPECT_EQ(back, encoded.SerializeAsString());
          EXPECT_EQ(ctx.TakeEncodedAnswer(), std::nullopt);
        }
        return resp;
      });
  Fixture f(false, so);
  struct Case {
    std::string text;
    int code;
    size_t payload;
    std::string reply;  // the answer's codec
    std::string want;   // the text answered; empty: the call fails
  };
  const Case cases[] = {
      {"a", 0, 0, "identity", "encoded a"},
      {"b", 0, 100000, "identity", "encoded b"},
      {"c", 0, 100000, "gzip", "encoded c"},
      {"d", 0, 100000, "zstd", "encoded d"},
      {"failed", 9, 100, "identity", ""},
      {"take back", 0, 100000, "gzip", "take back"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " " + c.reply);
    EchoRequest req = Req(c.text, 0, c.code);
    req.set_payload(std::string(c.payload, 'p'));
    CallOptions o;
    o.metadata.Add("x-reply-compression", c.reply);
    auto r = f.client->Unary(Context(), req, o);
    if (c.want.empty()) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(CodeOf(r.error()), static_cast<Code>(c.code));
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    EXPECT_EQ((*r)->text(), c.want);
    EXPECT_EQ((*r)->payload(), req.payload());
  }
}

}  // namespace
}  // namespace vn::rpc
