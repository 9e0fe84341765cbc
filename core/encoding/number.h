// Number texts in the forms Go's strconv and fmt print them.
#ifndef VN_CORE_ENCODING_NUMBER_H_
#define VN_CORE_ENCODING_NUMBER_H_

#include <string>

namespace vn::encoding {

// strconv.FormatFloat(v, fmt, prec, 64): fmt is 'e', 'E', 'f', 'g' or 'G'; a
// negative prec asks for the fewest digits that read back to the same number.
std::string FormatFloat(double v, char fmt, int prec);

// fmt's %v of a float64: FormatFloat(v, 'g', -1), so 3, 0.5, 123456, 1e+06,
// 1e-05.
std::string FormatFloatV(double v);

// A float64 as encoding/json writes it: plain digits for 1e-6 <= |v| < 1e21,
// else the exponent form with at least one exponent digit (1e+21, 1e-7).
std::string FormatJSONFloat(double v);

}  // namespace vn::encoding

#endif  // VN_CORE_ENCODING_NUMBER_H_
