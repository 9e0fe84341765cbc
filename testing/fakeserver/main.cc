// vn-fakeserver: the in-memory Vornwell server as a program for end-to-end
// tests.
//
//   vn-fakeserver --listen 127.0.0.1:0 --port-file F [--tls-cert C --tls-key K]
//                 [--seed S.json] [--http-listen 127.0.0.1:0] [--http-port-file
//                 F2]
//
// The chosen ports are written to the port files (each complete before it
// appears). The HTTP side serves the releases area and the control endpoint
// (POST /control/<operation> with a JSON body). SIGTERM or SIGINT stops the
// server.
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "testing/fakeserver/fake_server.h"

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool WritePortFile(const std::string& path, int port) {
  std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << port << "\n";
    if (!out.good()) return false;
  }
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  return !ec;
}

int Usage() {
  std::fputs(
      "usage: vn-fakeserver --listen HOST:PORT [--port-file F] [--tls-cert C "
      "--tls-key K]\n"
      "                     [--seed S.json] [--http-listen HOST:PORT] "
      "[--http-port-file F2]\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  vn::fakeserver::FakeServerOptions opts;
  std::string port_file, http_port_file, cert, key, seed;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    bool ok = true;
    if (a == "--listen") {
      ok = value(opts.listen);
    } else if (a == "--port-file") {
      ok = value(port_file);
    } else if (a == "--tls-cert") {
      ok = value(cert);
    } else if (a == "--tls-key") {
      ok = value(key);
    } else if (a == "--seed") {
      ok = value(seed);
    } else if (a == "--http-listen") {
      ok = value(opts.http_listen);
    } else if (a == "--http-port-file" || a == "--https-port-file") {
      ok = value(http_port_file);
    } else {
      ok = false;
    }
    if (!ok) return Usage();
  }
  if (cert.empty() != key.empty()) return Usage();
  if (!cert.empty()) {
    opts.tls_cert_pem = ReadAll(cert);
    opts.tls_key_pem = ReadAll(key);
  }

  // Signals are taken by sigwait below, never by the server's threads.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  auto server = vn::fakeserver::FakeServer::Start(opts);
  if (!server) {
    std::fprintf(stderr, "vn-fakeserver: %s\n", server.error().Text().c_str());
    return 1;
  }
  if (!seed.empty()) {
    auto j = nlohmann::json::parse(ReadAll(seed), nullptr, false);
    if (j.is_discarded()) {
      std::fprintf(stderr, "vn-fakeserver: %s is not JSON\n", seed.c_str());
      return 1;
    }
    if (auto st = (*server)->Seed(j); !st) {
      std::fprintf(stderr, "vn-fakeserver: seed: %s\n",
                   st.error().Text().c_str());
      return 1;
    }
  }
  if ((!port_file.empty() && !WritePortFile(port_file, (*server)->port())) ||
      (!http_port_file.empty() &&
       !WritePortFile(http_port_file, (*server)->http_port()))) {
    std::fprintf(stderr, "vn-fakeserver: cannot write the port files\n");
    return 1;
  }
  std::fprintf(stderr, "vn-fakeserver: gRPC on %s, HTTP on %s\n",
               (*server)->address().c_str(), (*server)->http_base().c_str());
  int sig = 0;
  sigwait(&set, &sig);
  (*server)->Shutdown();
  return 0;
}
