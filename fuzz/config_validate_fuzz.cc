// The validator the server shares: one file of the kind the first byte picks,
// with the rest as its content, parsed records included.
#include <iterator>

#include "contracts/configvalidate/configvalidate.h"
#include "fuzz/fuzz.h"

namespace cfgpb = vn::configvalidate::cfgpb;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const char* const kPaths[] = {
      ".vornwell/automations.yaml", ".vornwell/owners.yaml",
      ".vornwell/merge.yaml",       ".vornwell/hooks.yaml",
      ".vornwell/agent.yaml",       ".vornwell/slices/web.yaml",
      "tools/deploy.yaml"};
  const char* path = kPaths[data[0] % std::size(kPaths)];
  std::string_view content = vn::fuzz::Bytes(data + 1, size - 1);
  std::vector<cfgpb::ConfigFileInput> inputs(1);
  inputs[0].set_path(path);
  inputs[0].set_kind(vn::configvalidate::KindFromPath(path).value_or(
      cfgpb::CONFIG_KIND_UNSPECIFIED));
  inputs[0].set_content(std::string(content));
  (void)vn::configvalidate::ValidateFiles(
      inputs, cfgpb::VALIDATION_SEVERITY_ERROR, true);
  if (vn::configvalidate::DetectStandaloneTemplate(path, content)) {
    (void)vn::configvalidate::ValidateTemplateFile(
        path, content, cfgpb::VALIDATION_SEVERITY_WARNING, true);
  }
  return 0;
}
