// Throw-away TLS material for tests: a fresh CA and a server certificate signed
// by it, valid for "localhost", 127.0.0.1 and ::1. Nothing is committed; every
// run makes new keys.
#ifndef VN_RPC_TESTING_CERTS_H_
#define VN_RPC_TESTING_CERTS_H_

#include <string>
#include <string_view>

#include "core/base/error.h"

namespace vn::rpc::testing {

struct TestCerts {
  std::string ca_pem;           // the CA certificate, to trust
  std::string server_cert_pem;  // the server certificate
  std::string server_key_pem;   // its private key (PKCS#8)
  // The same three written as files in the folder given to MakeTestCerts.
  std::string ca_file;
  std::string server_cert_file;
  std::string server_key_file;
};

// Makes a CA and a server certificate for `host_names` (default: localhost);
// the addresses 127.0.0.1 and ::1 are always included. With a non-empty dir the
// PEM texts are also written there as ca.pem, server.pem and server.key.
Result<TestCerts> MakeTestCerts(std::string_view dir = {},
                                std::string_view host_name = "localhost");

}  // namespace vn::rpc::testing

#endif  // VN_RPC_TESTING_CERTS_H_
