// A per-call credential for tests that dial the test server directly: each
// call carries "authorization: Bearer <token>", over plain connections too.
#ifndef VN_TESTING_TESTUTIL_BEARER_TOKEN_H_
#define VN_TESTING_TESTUTIL_BEARER_TOKEN_H_

#include <string>
#include <string_view>
#include <utility>

#include "core/base/context.h"
#include "core/base/error.h"
#include "rpc/channel.h"

namespace vn::testutil {

class BearerToken : public rpc::PerCallCredentials {
 public:
  explicit BearerToken(std::string token) : token_(std::move(token)) {}
  Result<rpc::Metadata> GetRequestMetadata(const Context&,
                                           std::string_view) override {
    return rpc::Metadata{{"authorization", "Bearer " + token_}};
  }
  bool RequireTransportSecurity() const override { return false; }

 private:
  std::string token_;
};

}  // namespace vn::testutil

#endif  // VN_TESTING_TESTUTIL_BEARER_TOKEN_H_
