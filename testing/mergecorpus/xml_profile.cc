// XML: the Maven POMs under /usr/share/maven-repo (merged as pom.xml) and the
// MIME type definitions of shared-mime-info. The edits add elements after
// others and into two bodies, and change the text of leaf elements, found by
// a scan of the tags; xmllint is the oracle.
#include <vector>

#include "testing/mergecorpus/profiles.h"
#include "testing/mergecorpus/tags.h"

namespace vn::mergecorpus {
namespace {

std::vector<Triple> XMLTriples(std::string_view path, std::string_view text,
                               Rng& rng, Markers& mk) {
  return TagTriples(path, text, rng, mk, false);
}

Oracle XMLOracle() {
  return PerFileOracle({"xmllint", "--noout", "--nonet"}, "libxml2-utils");
}

bool XMLFile(std::string_view path) {
  return path.ends_with(".xml") || path.ends_with(".pom");
}

}  // namespace

extern const Profile kXMLProfile = {
    "xml",
    merge::FileKind::kXML,
    {"/usr/share/maven-repo", "/usr/share/mime"},
    "libcommons-lang3-java, shared-mime-info",
    XMLTriples,
    XMLOracle,
    XMLFile,
};

}  // namespace vn::mergecorpus
