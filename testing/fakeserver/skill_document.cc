/*
 * Keeps one replaceable text in memory and answers HTTP requests for it. Set stores the text and
 * its tag together under the mutex, and Serve reads both under the same lock, so a response cannot
 * pair the tag of one text with the body of another. Control replaces the text through Set.
 * Requests for the served path are recorded in Controls, refused methods included.
 */
#include "testing/fakeserver/skill_document.h"

#include "testing/fakeserver/digest.h"

namespace vn::fakeserver {

namespace {

constexpr std::string_view kDefaultDocument =
    "---\n"
    "name: vornwell\n"
    "description: Use the vn command-line client of Vornwell.\n"
    "---\n"
    "\n"
    "# Vornwell\n"
    "\n"
    "Run `vn status` to see the workspace.\n";

}  // namespace

SkillDocument::SkillDocument() { Set(std::string(kDefaultDocument)); }

void SkillDocument::Set(std::string content) {
  std::lock_guard lock(mu_);
  // Hashed before the move below, which takes the text out of content. The tag is the first 16
  // characters of the digest, with the double quotes as part of the stored string.
  etag_ = "\"" + Sha256Hex(content).substr(0, 16) + "\"";
  content_ = std::move(content);
}

std::string SkillDocument::ETag() const {
  std::lock_guard lock(mu_);
  return etag_;
}

std::optional<HttpResponse> SkillDocument::Serve(Controls& controls,
                                                 const HttpRequest& req) {
  if (req.path != "/SKILL.md") return std::nullopt;
  RecordedCall call;
  call.method = "Http/skill";
  call.user_agent = req.Header("User-Agent");
  const std::string if_none_match = req.Header("If-None-Match");
  if (!if_none_match.empty()) call.metadata.Add("if-none-match", if_none_match);
  call.finished = true;

  HttpResponse r;
  if (req.method != "GET" && req.method != "HEAD") {
    r = HttpResponse::Text(405, "GET only\n");
  } else {
    std::lock_guard lock(mu_);
    r.headers.emplace_back("ETag", etag_);
    // An exact string comparison, quotes included.
    if (if_none_match == etag_) {
      r.status = 304;
    } else {
      r.headers.emplace_back("Content-Type", "text/markdown; charset=utf-8");
      // HEAD gets the headers of GET and an empty body.
      if (req.method == "GET") r.body = content_;
    }
  }
  call.message = std::to_string(r.status);
  controls.Record(std::move(call));
  return r;
}

Result<nlohmann::json> SkillDocument::Control(const nlohmann::json& body) {
  auto it = body.find("content");
  if (it == body.end() || !it->is_string())
    return Fail("skill-document wants {\"content\": text}");
  Set(it->get<std::string>());
  return nlohmann::json{{"etag", ETag()}};
}

}  // namespace vn::fakeserver
