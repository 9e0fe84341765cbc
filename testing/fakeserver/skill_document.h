// The agent skill document on the web port: GET /SKILL.md answers the current
// document with an entity tag (the quoted SHA-256 of its bytes) and 304 Not
// Modified when If-None-Match names that tag. Tests replace the document (any
// bytes, also invalid or oversized ones) with the control operation
// "skill-document" {"content": "..."}; every request is recorded as
// "Http/skill" with its If-None-Match header and, as message, the status.
#ifndef VN_TESTING_FAKESERVER_SKILL_DOCUMENT_H_
#define VN_TESTING_FAKESERVER_SKILL_DOCUMENT_H_

#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/base/error.h"
#include "testing/fakeserver/controls.h"
#include "testing/fakeserver/http_server.h"

namespace vn::fakeserver {

class SkillDocument {
 public:
  SkillDocument();

  void Set(std::string content);
  std::string ETag() const;

  // The answer for a request of /SKILL.md; nullopt for any other path.
  std::optional<HttpResponse> Serve(Controls& controls, const HttpRequest& req);
  // The control operation: {"content": text} replaces the document; the
  // answer names the new entity tag.
  Result<nlohmann::json> Control(const nlohmann::json& body);

 private:
  mutable std::mutex mu_;
  std::string content_;
  std::string etag_;
};

}  // namespace vn::fakeserver

#endif  // VN_TESTING_FAKESERVER_SKILL_DOCUMENT_H_
