/*
 * Opens shared libraries with dlopen, fills tables of typed function pointers from them and keeps
 * each table for the life of the process. Curl, Archive and Jq each hand LoadOnce a fill function,
 * and LoadOnce stores either the finished table or the error. The rest holds the process-wide
 * extra HTTPS roots behind a mutex and joins PEM text to libcurl's default bundle.
 */
#include "platform/dynlib.h"

#include <dlfcn.h>

#include <mutex>
#include <optional>

#include "platform/fs.h"

// The build names each library by the soname of the one it was built against.
#ifndef VN_SONAME_CURL
#define VN_SONAME_CURL "libcurl.so.4"
#endif
#ifndef VN_SONAME_ARCHIVE
#define VN_SONAME_ARCHIVE "libarchive.so.13"
#endif
#ifndef VN_SONAME_JQ
#define VN_SONAME_JQ "libjq.so.1"
#endif

namespace vn::platform {

Result<SharedLibrary> SharedLibrary::Open(const std::string& soname) {
  void* handle = dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    return Fail("cannot load " + soname + ": " +
                (why != nullptr ? why : "unknown error"));
  }
  return SharedLibrary(handle, soname);
}

Result<void*> SharedLibrary::Symbol(const char* name) const {
  dlerror();
  void* sym = dlsym(handle_, name);
  if (sym == nullptr) {
    return Fail("cannot load " + soname_ + ": it has no " + name);
  }
  return sym;
}

namespace {

// Loads one table: every function named in its list, or an error.
template <typename Api, typename Fill>
Result<const Api*> LoadOnce(const char* soname, Fill fill,
                            void (*after)(const Api&) = nullptr) {
  struct Loaded {
    Api api;
    std::optional<Error> error;
  };
  // Each caller's lambda has a type of its own, so each library gets its own static. The
  // initializer runs once even when threads race to it, and a failure is kept as well: later calls
  // return the same error without another dlopen.
  static Loaded loaded = [&] {
    Loaded l;
    // SharedLibrary has no destructor that closes the handle, so the pointers in the table stay
    // valid after lib goes out of scope.
    auto lib = SharedLibrary::Open(soname);
    if (!lib) {
      l.error = lib.error();
      return l;
    }
    if (auto st = fill(*lib, l.api); !st) {
      l.error = st.error();
      return l;
    }
    // Runs within the static's initializer, so libcurl's global setup is over before a caller can
    // get the table.
    if (after != nullptr) after(l.api);
    return l;
  }();
  if (loaded.error) return Fail(*loaded.error);
  return &loaded.api;
}

// Needs lib and api in scope, and returns from the enclosing lambda at the first missing symbol.
#define VN_DYNLIB_LOAD(field, function)                      \
  {                                                          \
    auto sym = lib.Symbol(#function);                        \
    if (!sym) return Fail(sym.error());                      \
    api.field = reinterpret_cast<decltype(api.field)>(*sym); \
  }

}  // namespace

Result<const CurlApi*> Curl() {
  return LoadOnce<CurlApi>(
      VN_SONAME_CURL,
      [](const SharedLibrary& lib, CurlApi& api) -> Status {
        VN_CURL_FUNCTIONS(VN_DYNLIB_LOAD)
        return {};
      },
      [](const CurlApi& api) { api.global_init(CURL_GLOBAL_DEFAULT); });
}

Result<const ArchiveApi*> Archive() {
  return LoadOnce<ArchiveApi>(
      VN_SONAME_ARCHIVE,
      [](const SharedLibrary& lib, ArchiveApi& api) -> Status {
        VN_ARCHIVE_FUNCTIONS(VN_DYNLIB_LOAD)
        return {};
      });
}

Result<const JqApi*> Jq() {
  return LoadOnce<JqApi>(VN_SONAME_JQ,
                         [](const SharedLibrary& lib, JqApi& api) -> Status {
                           VN_JQ_FUNCTIONS(VN_DYNLIB_LOAD)
                           return {};
                         });
}

#undef VN_DYNLIB_LOAD

namespace {
std::mutex g_https_roots_mu;
std::function<std::string()> g_https_roots_source;
std::optional<std::string> g_https_roots;
}  // namespace

void SetHTTPSExtraRoots(std::function<std::string()> source) {
  std::lock_guard lock(g_https_roots_mu);
  g_https_roots_source = std::move(source);
  g_https_roots.reset();
}

std::string HTTPSExtraRoots() {
  std::lock_guard lock(g_https_roots_mu);
  // The source runs with the lock held, so it must not call back into these two functions. An
  // empty answer is cached like any other.
  if (!g_https_roots) {
    g_https_roots = g_https_roots_source ? g_https_roots_source() : "";
  }
  return *g_https_roots;
}

std::string CurlRootsWith(const CurlApi& api, std::string_view extra_pem) {
  static const std::string defaults = [&] {
    const curl_version_info_data* info = api.version_info(CURLVERSION_NOW);
    if (info == nullptr || info->cainfo == nullptr) return std::string();
    auto text = ReadFile(info->cainfo);
    return text ? *text : std::string();
  }();
  std::string out = defaults;
  // Keeps the bundle's last line from running into the first line of extra_pem.
  if (!out.empty() && out.back() != '\n') out += '\n';
  out += extra_pem;
  return out;
}

}  // namespace vn::platform
