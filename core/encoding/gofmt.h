// Go's fmt printing of JSON values, as a template's print, println and printf
// see them: integers are Go ints, other numbers float64, arrays []interface{},
// objects map[string]interface{} (printed in sorted key order), null a nil
// interface.
#ifndef VN_CORE_ENCODING_GOFMT_H_
#define VN_CORE_ENCODING_GOFMT_H_

#include <span>
#include <string>
#include <string_view>

#include "core/encoding/json.h"

namespace vn::encoding {

// Arrays and objects nested deeper than this print as %!v(DEPTH) (with the
// verb in use) instead of their elements, so that no value exhausts the stack.
inline constexpr int kMaxPrintDepth = 512;

// Widths and precisions above this count as this: one verb never pads a
// value to more than 64 Ki characters, the size above which Go's formatter
// stops keeping its buffers, and far more than any terminal shows.
inline constexpr int kMaxFormatWidth = 64 << 10;

// fmt.Sprintf with the verbs %v %s %q %d %t %x %X %o %b %c %U %e %E %f %F %g %G
// and %%, the flags - + # 0 and blank, widths and precisions. Wrong verbs,
// missing and extra arguments print as Go prints them: %!d(string=x),
// %!s(MISSING),
// %!(EXTRA int=1).
std::string Sprintf(std::string_view format, std::span<const Json> args);
// fmt.Sprint: blanks between operands when neither is a string.
std::string Sprint(std::span<const Json> args);
// fmt.Sprintln: blanks between all operands and a final line feed.
std::string Sprintln(std::span<const Json> args);
// %v of one value: 3, 0.5, true, <nil>, [a b], map[k:v].
std::string FormatValue(const Json& v);
// The Go type a value has when read from JSON into interface{}: "float64",
// "string", "bool", "[]interface {}", "map[string]interface {}"; integers are
// "int".
std::string GoTypeName(const Json& v);

}  // namespace vn::encoding

#endif  // VN_CORE_ENCODING_GOFMT_H_
