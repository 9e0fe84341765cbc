/*
 * Builds a P-256 CA and a server certificate signed by it, all in memory, and returns them as PEM
 * text, with copies on disk if a folder is given. NewCert fills the fields both certificates
 * share, then MakeTestCerts sets the issuer, adds the extensions and signs. The CA must be
 * finished first, since the server certificate takes its issuer name and key identifier from it.
 */
#include "rpc/testing/certs.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <memory>

namespace vn::rpc::testing {

namespace {

// One deleter for the three OpenSSL types; the overload is picked by pointer type.
struct Free {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
};
template <typename T>
using Ptr = std::unique_ptr<T, Free>;

// The bytes belong to the BIO, so they are copied out before it is freed.
std::string BioText(BIO* b) {
  char* data = nullptr;
  long n = BIO_get_mem_data(b, &data);
  return std::string(data, static_cast<size_t>(n));
}

// The context lets values such as "hash" and "keyid" be computed from the subject and issuer
// certificates. X509_add_ext stores a copy, so ext is freed here whether or not adding worked.
bool AddExt(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// Leaves issuer, extensions and signature to the caller.
Ptr<X509> NewCert(EVP_PKEY* key, const char* cn, long serial) {
  Ptr<X509> cert(X509_new());
  // The field counts from zero: 2 means X.509 v3, which extensions require.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Starting an hour back tolerates a peer whose clock runs slightly behind.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(cn), -1, -1,
                             0);
  return cert;
}

Status WriteFile(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
  // Closing flushes the buffer, so the test below also catches errors that show up only then.
  f.close();
  if (!f) return Fail("write " + path + " failed");
  return Ok();
}

}  // namespace

Result<TestCerts> MakeTestCerts(std::string_view dir,
                                std::string_view host_name) {
  Ptr<EVP_PKEY> ca_key(EVP_EC_gen("P-256"));
  Ptr<EVP_PKEY> key(EVP_EC_gen("P-256"));
  if (!ca_key || !key) return Fail("test certs: key generation failed");

  Ptr<X509> ca = NewCert(ca_key.get(), "vn test CA", 1);
  // Issuer equals subject: the CA is self-signed.
  X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
  if (!AddExt(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE") ||
      !AddExt(ca.get(), ca.get(), NID_key_usage,
              "critical,keyCertSign,cRLSign") ||
      !AddExt(ca.get(), ca.get(), NID_subject_key_identifier, "hash") ||
      X509_sign(ca.get(), ca_key.get(), EVP_sha256()) == 0) {
    return Fail("test certs: CA signing failed");
  }

  std::string cn(host_name);
  Ptr<X509> cert = NewCert(key.get(), cn.c_str(), 2);
  X509_set_issuer_name(cert.get(), X509_get_subject_name(ca.get()));
  std::string san = "DNS:" + cn + ",IP:127.0.0.1,IP:::1";
  if (!AddExt(cert.get(), ca.get(), NID_basic_constraints,
              "critical,CA:FALSE") ||
      !AddExt(cert.get(), ca.get(), NID_key_usage,
              "critical,digitalSignature") ||
      !AddExt(cert.get(), ca.get(), NID_ext_key_usage, "serverAuth") ||
      !AddExt(cert.get(), ca.get(), NID_subject_alt_name, san.c_str()) ||
      !AddExt(cert.get(), ca.get(), NID_authority_key_identifier, "keyid") ||
      X509_sign(cert.get(), ca_key.get(), EVP_sha256()) == 0) {
    return Fail("test certs: server certificate signing failed");
  }

  TestCerts out;
  Ptr<BIO> b1(BIO_new(BIO_s_mem())), b2(BIO_new(BIO_s_mem())),
      b3(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(b1.get(), ca.get());
  PEM_write_bio_X509(b2.get(), cert.get());
  // No cipher is given, so the key is written unencrypted. The CA's own key is not exported and is
  // freed on return.
  PEM_write_bio_PrivateKey(b3.get(), key.get(), nullptr, nullptr, 0, nullptr,
                           nullptr);
  out.ca_pem = BioText(b1.get());
  out.server_cert_pem = BioText(b2.get());
  out.server_key_pem = BioText(b3.get());
  // The folder must already exist, as opening a file does not create it. Without one, the three
  // path fields stay empty.
  if (!dir.empty()) {
    std::string d(dir);
    out.ca_file = d + "/ca.pem";
    out.server_cert_file = d + "/server.pem";
    out.server_key_file = d + "/server.key";
    VN_CHECK_OK(WriteFile(out.ca_file, out.ca_pem));
    VN_CHECK_OK(WriteFile(out.server_cert_file, out.server_cert_pem));
    VN_CHECK_OK(WriteFile(out.server_key_file, out.server_key_pem));
  }
  return out;
}

}  // namespace vn::rpc::testing
