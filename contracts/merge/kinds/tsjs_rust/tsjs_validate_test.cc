// The TS/JS validator: duplicates, broken text and the names every
// container binds, counted alike for the structural answer and the line
// merge's.
#include <gtest/gtest.h>

#include <string>

#include "contracts/merge/merge.h"
#include "contracts/merge/refusal_testing.h"

namespace vn::merge {
namespace {

TEST(TSJSValidate, RejectsNewDuplicatesAndBrokenText) {
  struct Case {
    std::string path, base, merged;
    std::string want;  // "" accepted
  } cases[] = {
      {"a.ts", "function f() {}\n", "function f() {}\nfunction f() {}\n",
       "ts/js: duplicate declaration \"value:f\""},
      {"a.ts", "let x = 1;\n", "let x = 1;\nclass x {}\n",
       "ts/js: duplicate declaration \"value:x\""},
      {"a.ts", "var x = 1;\n", "var x = 1;\nvar x = 2;\n", ""},
      {"a.ts", "type T = 1;\n", "type T = 1;\ntype T = 2;\n",
       "ts/js: duplicate declaration \"typealias:T\""},
      {"a.ts", "class A {\n  m() {}\n}\n", "class A {\n  m() {}\n  m() {}\n}\n",
       "ts/js: duplicate declaration \"class:A::member:m\""},
      {"a.tsx", "const a = <div></div>;\n", "const a = <div></b>;\n",
       "ts/js: merged output has syntax or unbalanced delimiter error"},
      {"a.ts", "const a = 1;\n", std::string("const a = 1;\0", 13),
       "ts/js: merged output is not valid UTF-8 text"},
      {"a.ts", "const a = 1;\n", "const a = 1;\r",
       "ts/js: merged output has invalid line endings"},
      {"a.ts", "const a = 1;\n",
       "import a from 'a';\nf();\nimport b from 'b';\n",
       "ts/js: merged output failed structural parse"},
      // Both sides added one key to an object literal at different places.
      {"a.ts", "function f() {\n  return { a: 1, c: 3 };\n}\n",
       "function f() {\n  return { a: 1, k: 1, c: 3, k: 2 };\n}\n",
       "ts/js: duplicate key \"k\" in an object literal"},
      {"a.js", "const o = {\n  a: 1,\n};\n",
       "const o = {\n  a: 1,\n  'k': f(),\n  k() {},\n};\n",
       "ts/js: duplicate key \"k\" in an object literal"},
      {"a.js", "const o = { a: { k: 1 } };\n",
       "const o = { a: { k: 1 }, b: { k: 2 } };\n", ""},
      {"a.js", "const o = { get k() {}, set k(v) {} };\n",
       "const o = { get k() {}, set k(v) {}, ...p, ...p };\n", ""},
      {"a.js", "switch (x) {\n  case 1: {\n    f();\n  }\n}\n",
       "switch (x) {\n  case 1: {\n    a, a;\n  }\n}\n", ""},
      {"a.js", "const o = { k: 1, k: 2 };\n",
       "const o = { k: 1, k: 2 };\nconst p = 1;\n", ""},
  };
  for (const Case& c : cases) {
    Verdict v = ValidateMerged(c.path, c.base, c.base + "x;\n", c.base + "y;\n",
                               c.merged);
    EXPECT_EQ(v.reason, c.want) << c.merged;
    EXPECT_EQ(v.ok, c.want.empty()) << c.merged;
  }
}

// Both sides add a member of one name to one container at different
// places: the compiler rejects the name declared twice (TS2300), so both
// roads refuse; a getter and a setter of one name, and a method's overload
// signatures in an interface, may stand together.
TEST(TSJSValidate, CountsTheMembersOfEveryContainer) {
  const std::string base =
      "export enum E {\n  A = 1,\n  B = 2,\n}\n\nexport interface I {\n"
      "  a: string;\n  b: number;\n}\n\nexport class C {\n  x = 1;\n\n"
      "  y = 2;\n}\n";
  // An ambient file's import at its end, after the items.
  const std::string late = base + "\nimport {} from \"events\";\n";
  using testing_refusals::InsertAfter;
  testing_refusals::ExpectRefusals(
      "a.ts",
      {
          {"an enum member of one name after A and after B", base,
           InsertAfter(base, "  A = 1,\n", "  K = 3,\n"),
           InsertAfter(base, "  B = 2,\n", "  K = 4,\n"),
           "ts/js: duplicate declaration \"enum:E::K\""},
          {"an interface property of one name after a and after b", base,
           InsertAfter(base, "  a: string;\n", "  k: string;\n"),
           InsertAfter(base, "  b: number;\n", "  k: number;\n"),
           "ts/js: duplicate declaration \"type:I::member:k\""},
          {"a class field beside a getter of its name", base,
           InsertAfter(base, "  x = 1;\n",
                       "\n  get z() {\n    return 1;\n  }\n"),
           InsertAfter(base, "  y = 2;\n", "\n  z = 3;\n"),
           "ts/js: duplicate declaration \"class:C::member:z\""},
          {"a getter and a setter of one name", base,
           InsertAfter(base, "  x = 1;\n",
                       "\n  get z() {\n    return 1;\n  }\n"),
           InsertAfter(base, "  y = 2;\n", "\n  set z(v: number) {}\n"), ""},
          {"overload signatures of an interface method", base,
           InsertAfter(base, "  a: string;\n", "  f(): void;\n"),
           InsertAfter(base, "  b: number;\n", "  f(x: number): void;\n"), ""},
          {"an interface property of one name where an import follows the "
           "items",
           late, InsertAfter(late, "  a: string;\n", "  k: string;\n"),
           InsertAfter(late, "  b: number;\n", "  k: number;\n"),
           "ts/js: duplicate declaration \"type:I::member:k\""},
      });
}

// An import alias binds its name as a declaration does, so a file that
// holds one is counted: both roads refuse one function both sides add at two
// places, and the alias's name bound twice. A side that does not parse, under
// a merged text that does not either, hides every name: only a side's own
// text passes.
TEST(TSJSValidate, ReadsImportAliasesAndRefusesWhatItCannotCount) {
  using testing_refusals::InsertAfter;
  const std::string alias =
      "import fs = require(\"fs\");\nimport type T = N.T;\n\n"
      "export function a() {}\n\nexport function b() {}\n";
  const std::string plain = "const a = 1;\n\nconst b = 2;\n";
  const std::string fused = "import { c } from \"c\"; f();\n";
  testing_refusals::ExpectRefusals(
      "m.ts",
      {
          {"a function after a and after b beside an import alias", alias,
           InsertAfter(alias, "a() {}\n", "\nfunction c() {}\n"),
           alias + "\nfunction c() {}\n",
           "ts/js: duplicate declaration \"value:c\""},
          {"an alias's name bound again", alias,
           InsertAfter(alias, "a() {}\n", "\nconst fs = 1;\n"),
           InsertAfter(alias, "N.T;\n", "import fs = require(\"node:fs\");\n"),
           "ts/js: duplicate declaration \"value:fs\""},
          {"a side whose import a statement follows on its line", plain,
           fused + InsertAfter(plain, "= 1;\n", "function d() {}\n"),
           plain + "function d() {}\n",
           "ts/js: a side does not parse, so the merged text cannot be "
           "checked"},
          {"that side's own text", plain, fused + plain, plain, ""},
      });
}

// Both sides bind one name at different places: two imports, an import and
// a value, a type alias and an interface, a type literal's property, an
// object literal's accessor and property, a name one export list names
// twice. tsc (and a JavaScript engine, for the values) rejects each, so
// both roads refuse; overload signatures, interfaces of one name and an
// accessor pair are legal.
TEST(TSJSValidate, CountsImportsExportsTypeLiteralsAndAccessors) {
  using testing_refusals::InsertAfter;
  const std::string base =
      "import { a } from \"./a\";\nimport { b } from \"./b\";\n\n"
      "export interface Shape {\n  area(): number;\n}\n\n"
      "type Point = {\n  x: number;\n  y: number;\n};\n\n"
      "const config = {\n  name: \"x\",\n  size: 1,\n};\n\n"
      "export { a };\n\nexport function f(): number {\n  return b;\n}\n";
  testing_refusals::ExpectRefusals(
      "m.ts",
      {
          {"one name imported from two modules", base,
           InsertAfter(base, "\"./a\";\n", "import { c } from \"./c\";\n"),
           InsertAfter(base, "\"./b\";\n", "import { c } from \"./d\";\n"),
           "ts/js: duplicate declaration \"import:c\""},
          {"an import and a constant of one name", base,
           InsertAfter(base, "\"./a\";\n", "import { size } from \"./c\";\n"),
           base + "\nconst size = 2;\n",
           "ts/js: duplicate declaration \"value:size\""},
          {"a type alias and an interface of one name", base,
           InsertAfter(base, "  y: number;\n};\n",
                       "\ntype Box = { w: number };\n"),
           base + "\ninterface Box {\n  w: number;\n}\n",
           "ts/js: duplicate declaration \"typealias:Box\""},
          {"a type literal's property after x and after y", base,
           InsertAfter(base, "  x: number;\n", "  z: number;\n"),
           InsertAfter(base, "  y: number;\n", "  z: string;\n"),
           "ts/js: duplicate declaration \"type:Point::member:z\""},
          {"an accessor and a property of one name", base,
           InsertAfter(base, "name: \"x\",\n",
                       "  get label() {\n    return \"l\";\n  },\n"),
           InsertAfter(base, "size: 1,\n", "  label: \"m\",\n"),
           "ts/js: duplicate key \"label\" in an object literal"},
          {"one name exported twice", base,
           InsertAfter(base, "export { a };\n", "export { b };\n"),
           base + "\nexport { b };\n",
           "ts/js: duplicate declaration \"export:b\""},
          {"overloads, interfaces of one name, an accessor pair", base,
           InsertAfter(InsertAfter(base, "}\n\ntype Point",
                                   "\n\nexport interface Shape {\n"
                                   "  name: string;\n}"),
                       "name: \"x\",\n",
                       "  get label() {\n    return \"l\";\n  },\n"
                       "  set label(v) {},\n"),
           base + "\nexport function g(x: string): string;\n"
                  "export function g(x: number): number;\n"
                  "export function g(x: any): any {\n  return x;\n}\n",
           ""},
      });
}

// Both sides declare a member of one name through a constructor's
// parameter properties, twice or beside a field: tsc rejects the duplicate
// identifier (TS2300), so both roads refuse; a plain parameter declares no
// member.
TEST(TSJSValidate, CountsParameterProperties) {
  const std::string base =
      "export class C {\n  x = 0;\n\n  constructor(\n    private a: number,\n"
      "    public readonly b: number,\n  ) {}\n}\n";
  using testing_refusals::InsertAfter;
  testing_refusals::ExpectRefusals(
      "c.ts",
      {
          {"a parameter property after a and after b", base,
           InsertAfter(base, "private a: number,\n",
                       "    private c: number,\n"),
           InsertAfter(base, "b: number,\n", "    protected c: string,\n"),
           "ts/js: duplicate declaration \"class:C::member:c\""},
          {"a parameter property and a field", base,
           InsertAfter(base, "private a: number,\n",
                       "    @Inject() readonly c: number,\n"),
           InsertAfter(base, "x = 0;\n", "  c = 1;\n"),
           "ts/js: duplicate declaration \"class:C::member:c\""},
          {"a plain parameter and a field", base,
           InsertAfter(base, "private a: number,\n", "    c: number,\n"),
           InsertAfter(base, "x = 0;\n", "  c = 1;\n"), ""},
      });
}

// Both sides add one parameter to one function's list at different places:
// tsc rejects the duplicate identifier (TS2300), and JavaScript an arrow
// function's, a method's, and a function's in a module or with a default in
// its list, so both roads refuse; a plain JavaScript function may repeat a
// parameter outside strict code, and one name in two lists is legal, as are
// two parameters of one generic type or one decorator.
TEST(TSJSValidate, CountsTheParametersOfEachList) {
  const std::string base =
      "export function f(\n  a: number,\n  b: number,\n): number {\n"
      "  return a;\n}\n\nexport const g = (\n  x: number,\n  y: number,\n"
      ") => x;\n\nexport class K {\n  constructor(\n"
      "    @Inject(A) private readonly p: number,\n  ) {}\n\n  m(\n"
      "    u: Map<string, number>,\n    v: number,\n  ): void {}\n}\n";
  const std::string js =
      "function f(\n  a,\n  b,\n) {\n  return a;\n}\n\nconst g = (\n"
      "  x,\n  y,\n) => x;\n\nclass K {\n  m(\n    u,\n    v,\n  ) {}\n}\n"
      "\nfunction h(\n  s = 1,\n  t,\n) {}\n";
  const std::string module = "export " + js;
  using testing_refusals::InsertAfter;
  testing_refusals::ExpectRefusals(
      "p.ts",
      {
          {"a function's parameter after a and after b", base,
           InsertAfter(base, "  a: number,\n", "  c: number,\n"),
           InsertAfter(base, "  b: number,\n", "  c?: string,\n"),
           "ts/js: duplicate parameter \"c\""},
          {"an arrow function's parameter after x and after y", base,
           InsertAfter(base, "  x: number,\n", "  z: number,\n"),
           InsertAfter(base, "  y: number,\n", "  ...z: number[]\n"),
           "ts/js: duplicate parameter \"z\""},
          {"one name in two lists", base,
           InsertAfter(base, "  a: number,\n", "  c: number,\n"),
           InsertAfter(base, "  y: number,\n", "  c = 1,\n"), ""},
          {"a method's parameter after u and after v", base,
           InsertAfter(base, "    u: Map<string, number>,\n",
                       "    w: number,\n"),
           InsertAfter(base, "    v: number,\n", "    w?: string,\n"),
           "ts/js: duplicate parameter \"w\""},
          {"two parameters of one generic type", base,
           InsertAfter(base, "  a: number,\n", "  c: Map<string, number>,\n"),
           InsertAfter(base, "  b: number,\n", "  d: Map<string, number>,\n"),
           ""},
          {"two parameter properties under one decorator", base,
           InsertAfter(base, "  constructor(\n",
                       "    @Inject(B) protected q: number,\n"),
           InsertAfter(base, "private readonly p: number,\n",
                       "    @Inject(C) public readonly s: number,\n"),
           ""},
      });
  testing_refusals::ExpectRefusals(
      "p.js", {
                  {"an arrow function's parameter twice", js,
                   InsertAfter(js, "  x,\n", "  z,\n"),
                   InsertAfter(js, "  y,\n", "  z,\n"),
                   "ts/js: duplicate parameter \"z\""},
                  {"a plain function's parameter twice", js,
                   InsertAfter(js, "  a,\n", "  c,\n"),
                   InsertAfter(js, "  b,\n", "  c,\n"), ""},
                  {"a method's parameter twice", js,
                   InsertAfter(js, "    u,\n", "    w,\n"),
                   InsertAfter(js, "    v,\n", "    w,\n"),
                   "ts/js: duplicate parameter \"w\""},
                  {"a parameter twice in a list with a default", js,
                   InsertAfter(js, "  s = 1,\n", "  k,\n"),
                   InsertAfter(js, "  t,\n", "  k,\n"),
                   "ts/js: duplicate parameter \"k\""},
                  {"a module's function's parameter twice", module,
                   InsertAfter(module, "  a,\n", "  c,\n"),
                   InsertAfter(module, "  b,\n", "  c,\n"),
                   "ts/js: duplicate parameter \"c\""},
              });
}

// Both sides add a member of one name to one namespace or ambient module at
// different places: tsc rejects the name declared twice (TS2451), so both
// roads refuse; one name in two namespaces is legal.
TEST(TSJSValidate, CountsTheMembersOfNamespacesAndModules) {
  const std::string base =
      "namespace Geo {\n  export const origin = 0;\n\n"
      "  export function area(): number {\n    return 1;\n  }\n}\n\n"
      "declare module \"lib\" {\n  export interface Opts {\n"
      "    a: string;\n  }\n\n  export function run(o: Opts): void;\n}\n\n"
      "namespace Outer.Inner {\n  export const depth = 1;\n\n"
      "  namespace Deep {\n    const x = 1;\n  }\n}\n";
  using testing_refusals::InsertAfter;
  testing_refusals::ExpectRefusals(
      "m.ts",
      {
          {"a namespace member after origin and after area", base,
           InsertAfter(base, "origin = 0;\n", "  export const scale = 2;\n"),
           InsertAfter(base, "return 1;\n  }\n", "  export let scale = 3;\n"),
           "ts/js: duplicate declaration \"namespace:Geo::value:scale\""},
          {"an ambient module's constant after Opts and after run", base,
           InsertAfter(base, "a: string;\n  }\n",
                       "  export const version: string;\n"),
           InsertAfter(base, "): void;\n", "  export const version: number;\n"),
           "ts/js: duplicate declaration "
           "\"namespace:\\\"lib\\\"::value:version\""},
          {"a nested namespace's constant twice", base,
           InsertAfter(base, "const x = 1;\n", "    const y = 2;\n"),
           InsertAfter(base, "namespace Deep {\n", "    const y = 3;\n"),
           "ts/js: duplicate declaration "
           "\"namespace:Outer.Inner::namespace:Deep::value:y\""},
          {"one name in two namespaces", base,
           InsertAfter(base, "origin = 0;\n", "  export const scale = 2;\n"),
           InsertAfter(base, "depth = 1;\n", "  export const scale = 3;\n"),
           ""},
      });
}

}  // namespace
}  // namespace vn::merge
