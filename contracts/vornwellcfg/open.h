// The opening that every reader of a folder's .vornwell file shares: the name
// the file is reported under, the strict decoding of its YAML into the
// reader's raw record with the version check, and the folder the file
// belongs to.
#ifndef VN_CONTRACTS_VORNWELLCFG_OPEN_H_
#define VN_CONTRACTS_VORNWELLCFG_OPEN_H_

#include <string>
#include <string_view>

#include "core/base/error.h"
#include "core/yaml/decode.h"

namespace vn::vornwellcfg {

// The folder without one trailing "/", then "/" and rel (".vornwell/x.yaml").
std::string ConfigFileName(std::string_view folder, std::string_view rel);

// The folder of a file, relative and clean: blanks trimmed, "\" read as "/";
// the root ("", ".", "/") is the empty text.
std::string FolderOf(std::string_view folder);

// Decodes bytes strictly into raw (a record with an integer version); a
// decoding error is wrapped in the file's name, and a version other than 1
// reads "<name>: version must be 1".
template <typename Raw>
Status OpenConfigFile(const std::string& name, std::string_view bytes,
                      Raw& raw) {
  if (auto st = yaml::Unmarshal(bytes, raw); !st) {
    return Fail(st.error().Wrap(name));
  }
  if (raw.version != 1) return Fail(name + ": version must be 1");
  return Ok();
}

}  // namespace vn::vornwellcfg

#endif  // VN_CONTRACTS_VORNWELLCFG_OPEN_H_
