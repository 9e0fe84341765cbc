// The JSON forms of the checked build and service records. They carry no key
// names of their own, so their keys are the field names, and empty lists and
// maps are written as null.
#ifndef VN_CONTRACTS_CHECKS_JSON_H_
#define VN_CONTRACTS_CHECKS_JSON_H_

#include "contracts/checks/checks.h"
#include "core/encoding/json.h"

namespace vn::checks {

void to_json(encoding::Json& j, const Build& b);
void to_json(encoding::Json& j, const Service& s);

}  // namespace vn::checks

#endif  // VN_CONTRACTS_CHECKS_JSON_H_
