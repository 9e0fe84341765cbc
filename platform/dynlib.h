// Shared libraries opened at first use. A few commands need libraries that
// bring a large tree of their own (libcurl with its TLS, LDAP and Kerberos
// stack, libarchive, libjq); loading them only when those commands run keeps
// every other start of the program to the cost of vn itself.
//
// Each table holds the functions of one library that vn calls, typed from the
// library's header and named after them without the library's prefix
// (curl_easy_setopt is easy_setopt; jq's value functions keep their jv_). A
// table is loaded once per process and kept to its end.
#ifndef VN_PLATFORM_DYNLIB_H_
#define VN_PLATFORM_DYNLIB_H_

#include <archive.h>
#include <archive_entry.h>
#include <curl/curl.h>
#include <jq.h>
#include <jv.h>

#include <functional>
#include <string>
#include <string_view>

#include "core/base/error.h"

namespace vn::platform {

// The handle of a loaded library; symbols of a library that is missing one
// of the functions vn calls make the load fail instead of a later call crash.
class SharedLibrary {
 public:
  // Opens soname (dlopen, symbols resolved now and kept local to it).
  static Result<SharedLibrary> Open(const std::string& soname);
  // The address of a function or variable; an error names it when missing.
  Result<void*> Symbol(const char* name) const;

 private:
  explicit SharedLibrary(void* handle, std::string soname)
      : handle_(handle), soname_(std::move(soname)) {}
  void* handle_;
  std::string soname_;
};

#define VN_CURL_FUNCTIONS(X)                       \
  X(global_init, curl_global_init)                 \
  X(version_info, curl_version_info)               \
  X(easy_init, curl_easy_init)                     \
  X(easy_cleanup, curl_easy_cleanup)               \
  X(easy_setopt, curl_easy_setopt)                 \
  X(easy_getinfo, curl_easy_getinfo)               \
  X(easy_perform, curl_easy_perform)               \
  X(easy_strerror, curl_easy_strerror)             \
  X(slist_append, curl_slist_append)               \
  X(slist_free_all, curl_slist_free_all)           \
  X(multi_init, curl_multi_init)                   \
  X(multi_cleanup, curl_multi_cleanup)             \
  X(multi_add_handle, curl_multi_add_handle)       \
  X(multi_remove_handle, curl_multi_remove_handle) \
  X(multi_perform, curl_multi_perform)             \
  X(multi_poll, curl_multi_poll)                   \
  X(multi_wakeup, curl_multi_wakeup)               \
  X(multi_info_read, curl_multi_info_read)

#define VN_ARCHIVE_FUNCTIONS(X)                                 \
  X(read_new, archive_read_new)                                 \
  X(read_free, archive_read_free)                               \
  X(read_support_format_zip, archive_read_support_format_zip)   \
  X(read_support_format_tar, archive_read_support_format_tar)   \
  X(read_support_filter_gzip, archive_read_support_filter_gzip) \
  X(read_open_memory, archive_read_open_memory)                 \
  X(read_open_filename, archive_read_open_filename)             \
  X(read_next_header, archive_read_next_header)                 \
  X(read_data, archive_read_data)                               \
  X(error_string, archive_error_string)                         \
  X(entry_pathname, archive_entry_pathname)                     \
  X(entry_filetype, archive_entry_filetype)                     \
  X(entry_hardlink, archive_entry_hardlink)                     \
  X(entry_symlink, archive_entry_symlink)                       \
  X(entry_perm, archive_entry_perm)

#define VN_JQ_FUNCTIONS(X)                          \
  X(init, jq_init)                                  \
  X(teardown, jq_teardown)                          \
  X(set_error_cb, jq_set_error_cb)                  \
  X(compile, jq_compile)                            \
  X(start, jq_start)                                \
  X(next, jq_next)                                  \
  X(jv_free, jv_free)                               \
  X(jv_copy, jv_copy)                               \
  X(jv_get_kind, jv_get_kind)                       \
  X(jv_string_value, jv_string_value)               \
  X(jv_string_length_bytes, jv_string_length_bytes) \
  X(jv_number_value, jv_number_value)               \
  X(jv_dump_string, jv_dump_string)                 \
  X(jv_parse_sized, jv_parse_sized)                 \
  X(jv_invalid_has_msg, jv_invalid_has_msg)         \
  X(jv_invalid_get_msg, jv_invalid_get_msg)

#define VN_DYNLIB_FIELD(field, function) decltype(&::function) field = nullptr;

// libcurl; loading it also runs curl_global_init.
struct CurlApi {
  VN_CURL_FUNCTIONS(VN_DYNLIB_FIELD)
};
// libarchive, for reading release and job archives.
struct ArchiveApi {
  VN_ARCHIVE_FUNCTIONS(VN_DYNLIB_FIELD)
};
// libjq, the engine behind --jq.
struct JqApi {
  VN_JQ_FUNCTIONS(VN_DYNLIB_FIELD)
};

#undef VN_DYNLIB_FIELD

// The loaded tables; the same answer on every call. The error says which
// library could not be loaded and why.
Result<const CurlApi*> Curl();
Result<const ArchiveApi*> Archive();
Result<const JqApi*> Jq();

// The extra roots every HTTPS request of the process trusts besides the
// system store: the process-wide default of the HTTPS clients. The source,
// installed once by the program's TLS policy, is asked at the first request
// (so a run that makes none never reads certificate files); installing
// another source replaces the roots for clients made afterwards.
void SetHTTPSExtraRoots(std::function<std::string()> source);
// The PEM text of those roots; empty when there are none.
std::string HTTPSExtraRoots();

// The roots libcurl trusts by default (the bundle file it was built with)
// followed by extra_pem, for CURLOPT_CAINFO_BLOB, which takes the place of
// that file. The extra roots cannot be added to libcurl's TLS context
// directly: its TLS library is its own copy, not the one linked into vn.
std::string CurlRootsWith(const CurlApi& api, std::string_view extra_pem);

}  // namespace vn::platform

#endif  // VN_PLATFORM_DYNLIB_H_
