// Whether the generated service clients are part of this build. The session
// and the server-backed completion need them; without them a session fails
// with a plain error.
#ifndef VN_CLI_SERVICE_CLIENTS_H_
#define VN_CLI_SERVICE_CLIENTS_H_

#if __has_include("proto/core/v1/auth.vnrpc.h")
#define VN_CLI_HAVE_SERVICE_CLIENTS 1
#else
#define VN_CLI_HAVE_SERVICE_CLIENTS 0
#endif

#endif  // VN_CLI_SERVICE_CLIENTS_H_
