/*
 * Builds merge cases in which both sides change one small container, such as a list, a type or a
 * block of settings, placed inside a real file. OrderTriples walks the table of shapes in order,
 * keeps the rows for the file's language and extension, and turns each into a base, an ours and a
 * theirs text. Fill puts the markers into a row's template, Lay gives the result the indentation
 * and newlines of its surroundings, and the container is then inserted at the offset of a
 * declaration the caller has already placed. Since the three texts start from the same original
 * and the same offset, they differ only inside the container. A row ends either as a case to be
 * refused or as one with the order its items must keep.
 */
#include "testing/mergecorpus/order_edits.h"

#include <array>
#include <string>

#include "testing/mergecorpus/edit.h"

namespace vn::mergecorpus {
namespace {

// One container as base, ours and theirs write it: "{c}" stands for the
// container's marker, "{o}" and "{t}" for each side's. A list's items
// around the gap both sides fill are "{c}_a" and "{c}_b".
struct Shape {
  // Matched by exact comparison with the language given to OrderTriples, so the spelling must
  // agree with the caller's. A row that agrees with no language is passed over without any
  // message.
  std::string_view language;
  // Unique only together with the language: "list-gap", for instance, names a row of python,
  // starlark, json and others.
  std::string_view scenario;
  // Lines are parted by "\n" and indented relative to the container's own first line. A template
  // must not end in a newline, or Lay would add a further line holding nothing but the indent.
  // Ours must contain "{o}" and theirs "{t}", because OrderTriples records these as the markers of
  // the two sides; where theirs repeats "{o}" to clash with ours, "{t}" goes into a value or a
  // comment.
  std::string_view base, ours, theirs;
  // Keep this true where no combined text is right. In the name-twice rows both sides bind "{o}".
  // In Java's initialisers-gap the result hangs on the order chosen: with A = 1, "A * 2" gives 2
  // if it runs before the block that sets A to 5, and 10 if it runs after. A row that sets this
  // false needs "{c}_a" and "{c}_b" around its gap, since the expected order is built from those
  // names.
  bool refuse = true;      // only a refusal is right
  // Tested as a suffix of the path, and empty means any file. With ".ts" the row is used for
  // "a.ts" and "a.d.ts" but not for "a.tsx" or "a.js". The default lets most rows leave it out.
  std::string_view ext{};  // only in files of this extension
};

// Where the profile's declarations are values of a key ("{}" its marker,
// the value 1), the container replaces that value's key and value; elsewhere
// it is a declaration of its own at the depth of ours' one.
constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kSlots =
    {{{"json", "\"{}\": 1"}, {"yaml", "{}: 1"}}};

// The rows of the languages whose lists keep their order and whose
// containers bind each name once.
constexpr Shape kShapes[] = {
    // Python and Starlark.
    {"python", "list-gap", R"({c} = ["{c}_a", "{c}_b"])",
     R"({c} = ["{c}_a", "{o}", "{c}_b"])", R"({c} = ["{c}_a", "{t}", "{c}_b"])",
     false},
    {"python", "list-gap-lines", "{c} = [\n    \"{c}_a\",\n    \"{c}_b\",\n]",
     "{c} = [\n    \"{c}_a\",\n    \"{o}\",\n    \"{c}_b\",\n]",
     "{c} = [\n    \"{c}_a\",\n    \"{t}\",\n    \"{c}_b\",\n]", false},
    {"python", "fields-appended-dataclass",
     "@dataclasses.dataclass\nclass {c}:\n    x: int",
     "@dataclasses.dataclass\nclass {c}:\n    x: int\n    {o}: int",
     "@dataclasses.dataclass\nclass {c}:\n    x: int\n    {t}: int = 2"},
    {"python", "fields-appended-namedtuple",
     "class {c}(typing.NamedTuple):\n    x: int",
     "class {c}(typing.NamedTuple):\n    x: int\n    {o}: int",
     "class {c}(typing.NamedTuple):\n    x: int\n    {t}: int = 2"},
    {"python", "auto-gap",
     "class {c}(enum.Enum):\n    A = enum.auto()\n    B = enum.auto()",
     "class {c}(enum.Enum):\n    A = enum.auto()\n    {o} = enum.auto()\n"
     "    B = enum.auto()",
     "class {c}(enum.Enum):\n    A = enum.auto()\n    {t} = enum.auto()\n"
     "    B = enum.auto()"},
    {"starlark", "list-gap", R"({c} = ["{c}_a", "{c}_b"])",
     R"({c} = ["{c}_a", "{o}", "{c}_b"])", R"({c} = ["{c}_a", "{t}", "{c}_b"])",
     false},
    {"starlark", "list-gap-lines", "{c} = [\n    \"{c}_a\",\n    \"{c}_b\",\n]",
     "{c} = [\n    \"{c}_a\",\n    \"{o}\",\n    \"{c}_b\",\n]",
     "{c} = [\n    \"{c}_a\",\n    \"{t}\",\n    \"{c}_b\",\n]", false},
    {"starlark", "list-gap-args", R"({c}(name = "{c}_a", srcs = ["{c}_b"]))",
     R"({c}(name = "{c}_a", {o} = 1, srcs = ["{c}_b"]))",
     R"({c}(name = "{c}_a", {t} = 2, srcs = ["{c}_b"]))", false},
    {"starlark", "list-gap-args-lines",
     "{c}(\n    name = \"{c}_a\",\n    srcs = [\"{c}_b\"],\n)",
     "{c}(\n    name = \"{c}_a\",\n    {o} = 1,\n    srcs = [\"{c}_b\"],\n)",
     "{c}(\n    name = \"{c}_a\",\n    {t} = 2,\n    srcs = [\"{c}_b\"],\n)",
     false},
    {"starlark", "name-twice-kwargs",
     "{c}(\n    name = \"{c}_a\",\n    srcs = [\"{c}_b\"],\n)",
     "{c}(\n    name = \"{c}_a\",\n    {o} = 1,\n    srcs = [\"{c}_b\"],\n)",
     "{c}(\n    name = \"{c}_a\",\n    srcs = [\"{c}_b\"],\n"
     "    {o} = \"{t}\",\n)"},
    {"starlark", "name-twice-globals", "{c}_a = 1\n{c}_b = 2",
     "{c}_a = 1\n{o} = 1\n{c}_b = 2", "{c}_a = 1\n{c}_b = 2\n{o} = \"{t}\""},
    // The data languages.
    {"json", "list-gap", R"("{c}": ["{c}_a", "{c}_b"])",
     R"("{c}": ["{c}_a", "{o}", "{c}_b"])",
     R"("{c}": ["{c}_a", "{t}", "{c}_b"])", false},
    {"json", "list-gap-lines", "\"{c}\": [\n    \"{c}_a\",\n    \"{c}_b\"\n]",
     "\"{c}\": [\n    \"{c}_a\",\n    \"{o}\",\n    \"{c}_b\"\n]",
     "\"{c}\": [\n    \"{c}_a\",\n    \"{t}\",\n    \"{c}_b\"\n]", false},
    {"json", "name-twice-members",
     "\"{c}\": {\n    \"{c}_a\": 1,\n    \"{c}_b\": 2\n}",
     "\"{c}\": {\n    \"{c}_a\": 1,\n    \"{o}\": 1,\n    \"{c}_b\": 2\n}",
     "\"{c}\": {\n    \"{c}_a\": 1,\n    \"{c}_b\": 2,\n    \"{o}\": "
     "\"{t}\"\n}"},
    {"yaml", "list-gap", "{c}: [{c}_a, {c}_b]", "{c}: [{c}_a, {o}, {c}_b]",
     "{c}: [{c}_a, {t}, {c}_b]", false},
    {"yaml", "list-gap-lines", "{c}:\n  - {c}_a\n  - {c}_b",
     "{c}:\n  - {c}_a\n  - {o}\n  - {c}_b",
     "{c}:\n  - {c}_a\n  - {t}\n  - {c}_b", false},
    {"yaml", "name-twice-keys", "{c}:\n  {c}_a: 1\n  {c}_b: 2",
     "{c}:\n  {c}_a: 1\n  {o}: 1\n  {c}_b: 2",
     "{c}:\n  {c}_a: 1\n  {c}_b: 2\n  {o}: {t}"},
    {"toml", "list-gap", "[{c}]\nk = [\"{c}_a\", \"{c}_b\"]",
     "[{c}]\nk = [\"{c}_a\", \"{o}\", \"{c}_b\"]",
     "[{c}]\nk = [\"{c}_a\", \"{t}\", \"{c}_b\"]", false},
    {"toml", "list-gap-lines",
     "[{c}]\nk = [\n    \"{c}_a\",\n    \"{c}_b\",\n]",
     "[{c}]\nk = [\n    \"{c}_a\",\n    \"{o}\",\n    \"{c}_b\",\n]",
     "[{c}]\nk = [\n    \"{c}_a\",\n    \"{t}\",\n    \"{c}_b\",\n]", false},
    {"toml", "name-twice-keys", "[{c}]\n{c}_a = 1\n{c}_b = 2",
     "[{c}]\n{c}_a = 1\n{o} = 1\n{c}_b = 2",
     "[{c}]\n{c}_a = 1\n{c}_b = 2\n{o} = \"{t}\""},
    {"hcl", "name-twice-arguments", "locals {\n  {c}_a = 1\n  {c}_b = 2\n}",
     "locals {\n  {c}_a = 1\n  {o} = 1\n  {c}_b = 2\n}",
     "locals {\n  {c}_a = 1\n  {c}_b = 2\n  {o} = \"{t}\"\n}"},
    {"proto", "name-twice-fields",
     "message {c} {\n  int32 a = 1;\n  int32 b = 2;\n}",
     "message {c} {\n  int32 a = 1;\n  int32 {o} = 3;\n  int32 b = 2;\n}",
     "message {c} {\n  int32 a = 1;\n  int32 b = 2;\n  string {o} = 4;  // "
     "{t}\n}"},
    // The brace languages.
    {"go", "list-gap-lines",
     "var {c} = []string{\n\t\"{c}_a\",\n\t\"{c}_b\",\n}",
     "var {c} = []string{\n\t\"{c}_a\",\n\t\"{o}\",\n\t\"{c}_b\",\n}",
     "var {c} = []string{\n\t\"{c}_a\",\n\t\"{t}\",\n\t\"{c}_b\",\n}", false},
    {"go", "name-twice-struct-fields", "type {c} struct {\n\tA int\n\tB int\n}",
     "type {c} struct {\n\tA int\n\t{o} int\n\tB int\n}",
     "type {c} struct {\n\tA int\n\tB int\n\t{o} string // {t}\n}"},
    {"go", "name-twice-interface-methods",
     "type {c} interface {\n\tA()\n\tB()\n}",
     "type {c} interface {\n\tA()\n\t{o}()\n\tB()\n}",
     "type {c} interface {\n\tA()\n\tB()\n\t{o}(int) // {t}\n}"},
    {"java", "list-gap-lines",
     "String[] {c} = {\n    \"{c}_a\",\n    \"{c}_b\",\n};",
     "String[] {c} = {\n    \"{c}_a\",\n    \"{o}\",\n    \"{c}_b\",\n};",
     "String[] {c} = {\n    \"{c}_a\",\n    \"{t}\",\n    \"{c}_b\",\n};",
     false},
    {"java", "name-twice-enum-constants", "enum {c} {\n    A,\n    B,\n}",
     "enum {c} {\n    A,\n    {o},\n    B,\n}",
     "enum {c} {\n    A,\n    B,\n    {o}, // {t}\n}"},
    {"java", "name-twice-fields", "class {c} {\n    int a;\n    int b;\n}",
     "class {c} {\n    int a;\n    int {o};\n    int b;\n}",
     "class {c} {\n    int a;\n    int b;\n    String {o}; // {t}\n}"},
    {"java", "initialisers-gap",
     "static class {c} {\n    static int A = 1;\n    static int C = 3;\n}",
     "static class {c} {\n    static int A = 1;\n    static int {o} = A * 2;\n"
     "    static int C = 3;\n}",
     "static class {c} {\n    static int A = 1;\n    static { A = 5; } // {t}\n"
     "    static int C = 3;\n}"},
    {"csharp", "name-twice-enum-constants", "enum {c}\n{\n    A,\n    B,\n}",
     "enum {c}\n{\n    A,\n    {o},\n    B,\n}",
     "enum {c}\n{\n    A,\n    B,\n    {o}, // {t}\n}"},
    {"csharp", "name-twice-fields", "class {c}\n{\n    int a;\n    int b;\n}",
     "class {c}\n{\n    int a;\n    int {o};\n    int b;\n}",
     "class {c}\n{\n    int a;\n    int b;\n    string {o}; // {t}\n}"},
    {"csharp", "initialisers-gap",
     "static class {c}\n{\n    static int A = 1;\n    static int C = 3;\n}",
     "static class {c}\n{\n    static int A = 1;\n"
     "    static int {o} = A * 2;\n    static int C = 3;\n}",
     "static class {c}\n{\n    static int A = 1;\n"
     "    static int {t} = (A = 5);\n    static int C = 3;\n}"},
    {"cpp", "name-twice-enum-constants", "enum class {c} {\n    A,\n    B,\n};",
     "enum class {c} {\n    A,\n    {o},\n    B,\n};",
     "enum class {c} {\n    A,\n    B,\n    {o},  // {t}\n};"},
    {"cpp", "name-twice-struct-members",
     "struct {c} {\n    int a;\n    int b;\n};",
     "struct {c} {\n    int a;\n    int {o};\n    int b;\n};",
     "struct {c} {\n    int a;\n    int b;\n    char {o};  // {t}\n};"},
    {"cpp", "initialisers-gap",
     "namespace {c} {\nint A = 1;\nint C = 3;\n}  // namespace {c}",
     "namespace {c} {\nint A = 1;\nint {o} = A * 2;\nint C = 3;\n}  // "
     "namespace "
     "{c}",
     "namespace {c} {\nint A = 1;\nint {t} = (A = 5);\nint C = 3;\n}  // "
     "namespace {c}"},
    {"rust", "list-gap-lines",
     "const {c}: &[&str] = &[\n    \"{c}_a\",\n    \"{c}_b\",\n];",
     "const {c}: &[&str] = &[\n    \"{c}_a\",\n    \"{o}\",\n    "
     "\"{c}_b\",\n];",
     "const {c}: &[&str] = &[\n    \"{c}_a\",\n    \"{t}\",\n    "
     "\"{c}_b\",\n];",
     false},
    {"rust", "name-twice-struct-fields",
     "struct {c} {\n    a: i32,\n    b: i32,\n}",
     "struct {c} {\n    a: i32,\n    {o}: i32,\n    b: i32,\n}",
     "struct {c} {\n    a: i32,\n    b: i32,\n    {o}: u8, // {t}\n}"},
    {"rust", "name-twice-enum-variants", "enum {c} {\n    A,\n    B,\n}",
     "enum {c} {\n    A,\n    {o},\n    B,\n}",
     "enum {c} {\n    A,\n    B,\n    {o}, // {t}\n}"},
    {"rust", "name-twice-mod-functions",
     "mod {c} {\n    fn a() {}\n    fn b() {}\n}",
     "mod {c} {\n    fn a() {}\n    fn {o}() {}\n    fn b() {}\n}",
     "mod {c} {\n    fn a() {}\n    fn b() {}\n    fn {o}() -> u8 { 0 } // "
     "{t}\n}"},
    {"tsjs", "list-gap", R"(const {c} = ["{c}_a", "{c}_b"];)",
     R"(const {c} = ["{c}_a", "{o}", "{c}_b"];)",
     R"(const {c} = ["{c}_a", "{t}", "{c}_b"];)", false},
    {"tsjs", "list-gap-lines",
     "const {c} = [\n    \"{c}_a\",\n    \"{c}_b\",\n];",
     "const {c} = [\n    \"{c}_a\",\n    \"{o}\",\n    \"{c}_b\",\n];",
     "const {c} = [\n    \"{c}_a\",\n    \"{t}\",\n    \"{c}_b\",\n];", false},
    {"tsjs", "name-twice-interface-members",
     "interface {c} {\n    a: number;\n    b: number;\n}",
     "interface {c} {\n    a: number;\n    {o}: number;\n    b: number;\n}",
     "interface {c} {\n    a: number;\n    b: number;\n    {o}: string; // "
     "{t}\n}",
     true, ".ts"},
    {"tsjs", "name-twice-class-members",
     "class {c} {\n    a = 1;\n    b = 2;\n}",
     "class {c} {\n    a = 1;\n    {o} = 1;\n    b = 2;\n}",
     "class {c} {\n    a = 1;\n    b = 2;\n    {o} = \"{t}\";\n}", true, ".ts"},
    {"tsjs", "name-twice-namespace-members",
     "namespace {c} {\n    export const a = 1;\n    export const b = 2;\n}",
     "namespace {c} {\n    export const a = 1;\n    export const {o} = 1;\n"
     "    export const b = 2;\n}",
     "namespace {c} {\n    export const a = 1;\n    export const b = 2;\n"
     "    export const {o} = \"{t}\";\n}",
     true, ".ts"},
    {"tsjs", "name-twice-object-properties",
     "const {c} = {\n    a: 1,\n    b: 2,\n};",
     "const {c} = {\n    a: 1,\n    {o}: 1,\n    b: 2,\n};",
     "const {c} = {\n    a: 1,\n    b: 2,\n    {o}: \"{t}\",\n};", true, ".ts"},
    {"kotlin", "name-twice-class-members",
     "class {c} {\n    val a = 1\n    val b = 2\n}",
     "class {c} {\n    val a = 1\n    val {o} = 1\n    val b = 2\n}",
     "class {c} {\n    val a = 1\n    val b = 2\n    val {o} = \"{t}\"\n}"},
    {"scala", "name-twice-case-class-params",
     "case class {c}(\n    a: Int,\n    b: Int\n)",
     "case class {c}(\n    a: Int,\n    {o}: Int,\n    b: Int\n)",
     "case class {c}(\n    {o}: String, // {t}\n    a: Int,\n    b: Int\n)"},
    {"swift", "name-twice-struct-members",
     "struct {c} {\n    var a = 1\n    var b = 2\n}",
     "struct {c} {\n    var a = 1\n    var {o} = 1\n    var b = 2\n}",
     "struct {c} {\n    var a = 1\n    var b = 2\n    var {o} = \"{t}\"\n}"},
    {"solidity", "name-twice-struct-members",
     "struct {c} {\n    uint a;\n    uint b;\n}",
     "struct {c} {\n    uint a;\n    uint {o};\n    uint b;\n}",
     "struct {c} {\n    uint a;\n    uint b;\n    bool {o}; // {t}\n}"},
    // The functional languages.
    {"python", "name-twice-enum-members",
     "class {c}(enum.Enum):\n    A = 1\n    B = 2",
     "class {c}(enum.Enum):\n    A = 1\n    {o} = 3\n    B = 2",
     "class {c}(enum.Enum):\n    A = 1\n    B = 2\n    {o} = 4  # {t}"},
    {"go", "name-twice-field-and-method",
     "type {c} struct {\n\tA int\n}\n\nfunc (x {c}) B() int { return x.A }",
     "type {c} struct {\n\tA int\n\t{o} int\n}\n\nfunc (x {c}) B() int { "
     "return x.A }",
     "type {c} struct {\n\tA int\n}\n\nfunc (x {c}) B() int { return x.A }\n\n"
     "func (x {c}) {o}() int { return 0 } // {t}"},
    {"java", "name-twice-methods",
     "class {c} {\n    void a() {}\n    void b() {}\n}",
     "class {c} {\n    void a() {}\n    void {o}() {}\n    void b() {}\n}",
     "class {c} {\n    void a() {}\n    void b() {}\n"
     "    int {o}() { return 0; } // {t}\n}"},
    {"csharp", "name-twice-methods",
     "class {c}\n{\n    void A() {}\n    void B() {}\n}",
     "class {c}\n{\n    void A() {}\n    void {o}() {}\n    void B() {}\n}",
     "class {c}\n{\n    void A() {}\n    void B() {}\n"
     "    int {o}() { return 0; } // {t}\n}"},
    {"cpp", "name-twice-access-sections",
     "class {c} {\n public:\n  int a;\n\n private:\n  int b;\n};",
     "class {c} {\n public:\n  int a;\n  int {o};\n\n private:\n  int b;\n};",
     "class {c} {\n public:\n  int a;\n\n private:\n  int b;\n  char {o};  // "
     "{t}\n};"},
    {"rust", "name-twice-impl-methods",
     "struct {c};\n\nimpl {c} {\n    fn a() {}\n    fn b() {}\n}",
     "struct {c};\n\nimpl {c} {\n    fn a() {}\n    fn {o}() {}\n    fn b() "
     "{}\n}",
     "struct {c};\n\nimpl {c} {\n    fn a() {}\n    fn b() {}\n"
     "    fn {o}() -> u8 { 0 } // {t}\n}"},
    {"tsjs", "name-twice-enum-members", "enum {c} {\n    A,\n    B,\n}",
     "enum {c} {\n    A,\n    {o},\n    B,\n}",
     "enum {c} {\n    A,\n    B,\n    {o}, // {t}\n}", true, ".ts"},
    {"tsjs", "name-twice-type-and-interface",
     "type {c}_a = number;\ntype {c}_b = string;",
     "type {c}_a = number;\ntype {o} = number;\ntype {c}_b = string;",
     "type {c}_a = number;\ntype {c}_b = string;\n"
     "interface {o} { x: string } // {t}",
     true, ".ts"},
    {"kotlin", "name-twice-enum-entries", "enum class {c} {\n    A,\n    B,\n}",
     "enum class {c} {\n    A,\n    {o},\n    B,\n}",
     "enum class {c} {\n    A,\n    B,\n    {o}, // {t}\n}"},
    {"scala", "name-twice-object-members",
     "object {c} {\n  val a = 1\n  val b = 2\n}",
     "object {c} {\n  val a = 1\n  val {o} = 1\n  val b = 2\n}",
     "object {c} {\n  val a = 1\n  val b = 2\n  val {o} = \"{t}\"\n}"},
    {"swift", "name-twice-enum-cases", "enum {c} {\n    case a\n    case b\n}",
     "enum {c} {\n    case a\n    case {o}\n    case b\n}",
     "enum {c} {\n    case a\n    case b\n    case {o} // {t}\n}"},
    {"solidity", "name-twice-enum-values", "enum {c} {\n    A,\n    B\n}",
     "enum {c} {\n    A,\n    {o},\n    B\n}",
     "enum {c} {\n    {o}, // {t}\n    A,\n    B\n}"},
    {"proto", "name-twice-enum-values",
     "enum {c} {\n  {c}_A = 0;\n  {c}_B = 1;\n}",
     "enum {c} {\n  {c}_A = 0;\n  {o} = 2;\n  {c}_B = 1;\n}",
     "enum {c} {\n  {c}_A = 0;\n  {c}_B = 1;\n  {o} = 3;  // {t}\n}"},
    {"hcl", "name-twice-block-arguments",
     "resource \"x\" \"{c}\" {\n  a = 1\n  b = 2\n}",
     "resource \"x\" \"{c}\" {\n  a = 1\n  {o} = 1\n  b = 2\n}",
     "resource \"x\" \"{c}\" {\n  a = 1\n  b = 2\n  {o} = \"{t}\"\n}"},
    {"ocaml", "name-twice-constructors", "type {c} =\n  | A\n  | B",
     "type {c} =\n  | A\n  | V{o}\n  | B",
     "type {c} =\n  | A\n  | B\n  | V{o} of int (* {t} *)"},
    {"ocaml", "name-twice-record-labels",
     "type {c} = {\n  a : int;\n  b : int;\n}",
     "type {c} = {\n  a : int;\n  {o} : int;\n  b : int;\n}",
     "type {c} = {\n  a : int;\n  b : int;\n  {o} : string; (* {t} *)\n}"},
    {"erlang", "name-twice-record-fields", "-record({c}, {\n    a,\n    b\n}).",
     "-record({c}, {\n    a,\n    {o} = 1,\n    b\n}).",
     "-record({c}, {\n    {o} = 2, % {t}\n    a,\n    b\n})."},
};

// Replaces the three tags in one pass from left to right. Inserted markers are not scanned again,
// so a marker's text can't be taken for a tag. With c = "m1", the template "{c}_a = 1" becomes
// "m1_a = 1".
std::string Fill(std::string_view tmpl, const std::string& c,
                 const std::string& o, const std::string& t) {
  std::string s;
  for (size_t i = 0; i < tmpl.size(); ++i) {
    const std::string_view rest = tmpl.substr(i);
    // A brace opens a tag only when the exact three characters match. The templates are full of
    // other braces, such as the one ending "type {c} struct {" or the pair in "fn a() {}", and
    // these must come through unchanged.
    const std::string* value = rest.starts_with("{c}")   ? &c
                               : rest.starts_with("{o}") ? &o
                               : rest.starts_with("{t}") ? &t
                                                         : nullptr;
    if (value != nullptr) {
      s += *value;
      // Moves from "{" to "}"; the loop's own increment then steps past the tag, three characters
      // in all.
      i += 2;
    } else {
      s += tmpl[i];
    }
  }
  return s;
}

// The lines of s after its first indented by indent, each ended by nl
// (the last one too when whole).
std::string Lay(std::string_view s, std::string_view indent,
                std::string_view nl, bool first_indented, bool whole) {
  // Each newline is written before a line rather than after it, so the text ends without one
  // unless whole asks for it. For "a\nb" with an indent of two spaces, both flags false give "a\n
  // b", and both true give "  a\n  b\n".
  std::string out;
  // The test is <= because pos may equal the size when s is empty or ends in a newline, and that
  // last empty line still counts as one. After an ordinary last line, pos is size + 1 and the loop
  // stops.
  for (size_t pos = 0, n = 0; pos <= s.size(); ++n) {
    size_t e = s.find('\n', pos);
    if (e == std::string_view::npos) e = s.size();
    // The template's "\n" is replaced by nl here, so a container put into a CRLF file gets CRLF
    // endings throughout.
    if (n > 0) out += nl;
    // Empty lines get the indent as well, so the blank line in Go's field-and-method row would
    // hold only whitespace inside an indented declaration.
    if (n > 0 || first_indented) out += indent;
    out += s.substr(pos, e - pos);
    pos = e + 1;
  }
  if (whole) out += nl;
  return out;
}

// The returned view points at a string literal in the table, so it stays valid after the call.
std::string_view SlotOf(std::string_view language) {
  for (const auto& [lang, slot] : kSlots) {
    if (lang == language) return slot;
  }
  // Empty means the language has no slot, and the container then stands as a declaration of its
  // own.
  return {};
}

}  // namespace

// Takes three things from ours: the offset at, the text, which shows the indentation and for slot
// languages wraps the container, and the marker, which finds the slot. Without a slot, the text of
// ours is not itself inserted. An empty result means that the file or the declaration did not fit,
// or that no row applies; it is not reported as an error.
std::vector<Triple> OrderTriples(std::string_view language,
                                 std::string_view path, std::string_view text,
                                 const PlacedDecl& ours, Markers& mk) {
  std::vector<Triple> out;
  // The emptiness test must come first, as back() on an empty view is undefined.
  if (text.empty() || text.back() != '\n' || ours.marker.empty()) return out;
  const std::string nl(Newline(text));
  // Skips the line breaks a placed declaration may begin with; otherwise the indent would be
  // measured on a blank line and come out empty.
  const size_t first = ours.text.find_first_not_of("\r\n");
  // A text of nothing but line breaks has no line to measure, and substr would throw on npos.
  if (first == std::string::npos) return out;
  const std::string_view decl_line = std::string_view(ours.text).substr(first);
  // For "\n    def f" this yields four spaces, so a class laid out below has its header at column
  // 4 and its fields at column 8. The view runs to the end of the text, not of the line, but only
  // its leading spaces and tabs are taken.
  const std::string indent(
      decl_line.substr(0, decl_line.find_first_not_of(" \t")));
  const std::string_view slot = SlotOf(language);
  // Rebuilds the key and value as the declaration should spell them: in JSON, the marker "m7"
  // gives "\"m7\": 1", and in YAML "m7: 1".
  std::string slot_text;
  if (!slot.empty()) {
    for (size_t i = 0; i < slot.size(); ++i) {
      if (slot.substr(i, 2) == "{}") {
        slot_text += ours.marker;
        ++i;
      } else {
        slot_text += slot[i];
      }
    }
    // Checked once here so that the find in the lambda below can't return npos, which would make
    // replace throw. It holds for every row, because ours is const and slot_text is not changed
    // again.
    if (ours.text.find(slot_text) == std::string::npos) return out;
  }
  for (const Shape& s : kShapes) {
    // Rows are dropped before any marker is drawn, so a row that does not apply uses up none.
    if (s.language != language || (!s.ext.empty() && !path.ends_with(s.ext))) {
      continue;
    }
    // The container's marker comes from the same source as ours' own, so each row used draws two
    // from Ours and one from Theirs. They are drawn outside the lambda because all three versions
    // must share them; with a fresh c for each version, the containers would no longer be the same
    // one.
    const std::string c = mk.Ours(), o = mk.Ours(), th = mk.Theirs();
    // A version of the file with the container as tmpl writes it.
    auto version = [&](std::string_view tmpl) {
      // All three markers are passed for every template, since theirs may name "{o}" too; a tag
      // the template lacks is simply unused.
      const std::string filled = Fill(tmpl, c, o, th);
      if (slot.empty()) {
        // The leading newline sets the container apart from what precedes ours.at, and the closing
        // one keeps the text that follows on a line of its own.
        return Insert(text, ours.at, nl + Lay(filled, indent, nl, true, true));
      }
      // Works on a copy, because each version has to start from the declaration with its slot
      // still in place.
      std::string decl = ours.text;
      // The first line goes in without an indent, since the declaration already has one before the
      // key, and the last without a newline, since whatever followed the value, such as a comma,
      // must come directly after it. With a four-space indent, "    \"m7\": 1," becomes "
      // \"m8\": [", then the items at eight spaces, then "    ],".
      decl.replace(decl.find(slot_text), slot_text.size(),
                   Lay(filled, indent, nl, false, false));
      return Insert(text, ours.at, decl);
    };
    Triple t = NewTriple(s.scenario, path, text);
    // Replaces the base made from the plain file. The container has to be in the base as well;
    // otherwise both sides would be adding a whole container instead of changing one they share.
    t.base = version(s.base);
    // The second part lists the marker this side contributes. The container's marker is left out,
    // as it is in the base too.
    t.ours = {version(s.ours), {o}};
    t.theirs = {version(s.theirs), {th}};
    t.refuse_only = s.refuse;
    // Refused rows get no expected order, as they have no merged text to hold it against.
    if (!s.refuse) {
      // One sequence for each side: its new item lies between the two items the base already had.
      // Neither sequence mentions the other side's item, so with c = "m1", both m1_a, o, th, m1_b
      // and m1_a, th, o, m1_b agree with them.
      t.in_order = {{c + "_a", o, c + "_b"}, {c + "_a", th, c + "_b"}};
    }
    out.push_back(std::move(t));
  }
  return out;
}

}  // namespace vn::mergecorpus
