// Command peer writes the golden files of the Go front end's tests with Go's
// own parser and printer (run once with the Debian golang-go package):
//
//	go run . golden ../decls.go ../linedir.go ../exprs.go > ../golden.json
//	go run . errors ../broken_inputs.txt > ../broken_golden.json
//	go run . broken /usr/share/go-1.19/src > ../stdlib_broken.txt
package main

import (
	"bytes"
	"encoding/json"
	"fmt"
	"go/ast"
	"go/parser"
	"go/printer"
	"go/scanner"
	"go/token"
	"os"
	"path/filepath"
	"sort"
	"strings"
	"unicode/utf8"
)

type symbol struct {
	Name      string `json:"name"`
	Kind      string `json:"kind"`
	Line      int    `json:"line"`
	Signature string `json:"signature"`
	Receiver  string `json:"receiver,omitempty"`
}

type printed struct {
	Line int    `json:"line"`
	Text string `json:"text"`
}

type golden struct {
	File     string         `json:"file"`
	Idents   []string       `json:"idents"` // name file:line:column@offset
	Symbols  []symbol       `json:"symbols"`
	Printed  []printed      `json:"printed"`
	Comments [][2]int       `json:"comments"`
	EndLines map[string]int `json:"end_lines"`
	// The identifiers the reference analysis counts, name@line:column with
	// the column in characters, under its default caps.
	References []string `json:"references"`
}

var keywords = map[string]bool{}

func init() {
	for _, w := range strings.Fields(`if else for while do switch case default break continue return goto fallthrough defer go select chan range map func function type struct interface class enum trait impl mod pub fn let mut const var static extern unsafe async await yield try catch finally throw throws raise except with def lambda pass del global nonlocal import export from as package use using namespace include define public private protected internal abstract final readonly override virtual sealed extends implements new delete typeof instanceof in of is not and or match where ref move crate self Self this super true false True False nil null None undefined void auto inline template typename typedef sizeof constexpr bool boolean byte rune char string str number object any unknown never int int8 int16 int32 int64 uint uint8 uint16 uint32 uint64 uintptr float float32 float64 double long short unsigned signed usize isize u8 u16 u32 u64 i8 i16 i32 i64 f32 f64 error len cap make append copy close panic recover min max clear iota syntax message service rpc returns repeated optional oneof option stream bytes sint32 sint64 fixed32 fixed64`) {
		keywords[w] = true
	}
}

func references(fset *token.FileSet, f *ast.File, src []byte) []string {
	declaring := map[*ast.Ident]bool{f.Name: true}
	for _, d := range f.Decls {
		switch d := d.(type) {
		case *ast.GenDecl:
			for _, s := range d.Specs {
				switch s := s.(type) {
				case *ast.ImportSpec:
					if s.Name != nil {
						declaring[s.Name] = true
					}
				case *ast.ValueSpec:
					if d.Tok == token.CONST {
						for _, n := range s.Names {
							if n.Name != "_" {
								declaring[n] = true
							}
						}
					}
				case *ast.TypeSpec:
					if s.Name.Name != "_" {
						declaring[s.Name] = true
					}
				}
			}
		case *ast.FuncDecl:
			if d.Name.Name != "_" {
				declaring[d.Name] = true
			}
		}
	}
	lines := strings.Split(string(src), "\n")
	per := map[string]int{}
	var out []string
	ast.Inspect(f, func(n ast.Node) bool {
		id, ok := n.(*ast.Ident)
		if !ok || declaring[id] || len(id.Name) < 2 || keywords[id.Name] {
			return true
		}
		if per[id.Name] >= 16 || len(out) >= 1024 {
			return true
		}
		per[id.Name]++
		p := fset.Position(id.Pos())
		col := p.Column
		if p.Line >= 1 && p.Line <= len(lines) {
			raw := strings.TrimRight(lines[p.Line-1], "\r")
			b := p.Column - 1
			if b > len(raw) {
				b = len(raw)
			}
			if b < 0 {
				b = 0
			}
			col = 1 + utf8.RuneCountInString(raw[:b])
		}
		out = append(out, fmt.Sprintf("%s@%d:%d", id.Name, p.Line, col))
		return true
	})
	return out
}

func collapse(s string) string {
	s = strings.TrimSpace(s)
	var b strings.Builder
	space := false
	for _, r := range s {
		if r == ' ' || r == '\t' || r == '\n' || r == '\r' {
			space = true
			continue
		}
		if space {
			b.WriteByte(' ')
			space = false
		}
		b.WriteRune(r)
		if b.Len() >= 220 {
			return strings.TrimSpace(b.String()) + "…"
		}
	}
	return strings.TrimSpace(b.String())
}

func format(fset *token.FileSet, n ast.Node, cfg printer.Config) string {
	var buf bytes.Buffer
	if err := cfg.Fprint(&buf, fset, n); err != nil {
		return ""
	}
	return buf.String()
}

var spaces = printer.Config{Mode: printer.UseSpaces, Tabwidth: 4}
var plain = printer.Config{Tabwidth: 8}

func symbols(fset *token.FileSet, f *ast.File) []symbol {
	var out []symbol
	for _, d := range f.Decls {
		switch d := d.(type) {
		case *ast.GenDecl:
			for _, s := range d.Specs {
				switch s := s.(type) {
				case *ast.ValueSpec:
					if d.Tok != token.CONST {
						continue
					}
					for i, n := range s.Names {
						if n.Name == "_" {
							continue
						}
						sig := "const " + n.Name
						if s.Type != nil {
							sig += " " + format(fset, s.Type, spaces)
						}
						if i < len(s.Values) {
							sig += " = " + format(fset, s.Values[i], spaces)
						}
						out = append(out, symbol{n.Name, "const", fset.Position(n.Pos()).Line, collapse(sig), ""})
					}
				case *ast.TypeSpec:
					if s.Name.Name == "_" {
						continue
					}
					kind := "type"
					c := *s
					c.Doc, c.Comment = nil, nil
					switch s.Type.(type) {
					case *ast.StructType:
						kind = "struct"
						c.Type = ast.NewIdent("struct")
					case *ast.InterfaceType:
						kind = "interface"
						c.Type = ast.NewIdent("interface")
					}
					sig := "type " + format(fset, &c, spaces)
					out = append(out, symbol{s.Name.Name, kind, fset.Position(s.Name.Pos()).Line, collapse(sig), ""})
				}
			}
		case *ast.FuncDecl:
			if d.Name.Name == "_" {
				continue
			}
			c := *d
			c.Body, c.Doc = nil, nil
			kind, recv := "function", ""
			if d.Recv != nil && len(d.Recv.List) > 0 {
				kind = "method"
				recv = collapse(format(fset, d.Recv.List[0].Type, spaces))
			}
			out = append(out, symbol{d.Name.Name, kind, fset.Position(d.Pos()).Line, collapse(format(fset, &c, spaces)), recv})
		}
	}
	return out
}

func printedNodes(fset *token.FileSet, f *ast.File) []printed {
	var out []printed
	add := func(n ast.Node) {
		out = append(out, printed{fset.Position(n.Pos()).Line, format(fset, n, plain)})
	}
	for _, d := range f.Decls {
		switch d := d.(type) {
		case *ast.GenDecl:
			for _, s := range d.Specs {
				switch s := s.(type) {
				case *ast.ValueSpec:
					for _, v := range s.Values {
						add(v)
					}
				case *ast.TypeSpec:
					add(s.Type)
				}
			}
		case *ast.FuncDecl:
			c := *d
			c.Body, c.Doc = nil, nil
			add(&c)
		}
	}
	return out
}

func endLines(fset *token.FileSet, f *ast.File) map[string]int {
	m := map[string]int{}
	line := func(p token.Pos) int { return fset.Position(p).Line }
	rec := func(start, end int) {
		k := fmt.Sprint(start)
		if end > m[k] {
			m[k] = end
		}
	}
	for _, d := range f.Decls {
		switch d := d.(type) {
		case *ast.FuncDecl:
			rec(line(d.Pos()), line(d.End()))
		case *ast.GenDecl:
			for _, s := range d.Specs {
				end := line(s.End())
				if !d.Lparen.IsValid() {
					end = line(d.End())
				}
				rec(line(s.Pos()), end)
				if v, ok := s.(*ast.ValueSpec); ok {
					for _, n := range v.Names {
						rec(line(n.Pos()), end)
					}
				}
			}
		}
	}
	return m
}

func goldenOf(path string) golden {
	src, err := os.ReadFile(path)
	if err != nil {
		panic(err)
	}
	name := filepath.Base(path)
	fset := token.NewFileSet()
	f, _ := parser.ParseFile(fset, name, src, parser.SkipObjectResolution)
	g := golden{File: name, EndLines: endLines(fset, f)}
	ast.Inspect(f, func(n ast.Node) bool {
		if id, ok := n.(*ast.Ident); ok {
			p := fset.Position(id.Pos())
			g.Idents = append(g.Idents, fmt.Sprintf("%s %s@%d", id.Name, p, p.Offset))
		}
		return true
	})
	g.Symbols = symbols(fset, f)
	g.References = references(fset, f, src)
	g.Printed = printedNodes(fset, f)
	cfset := token.NewFileSet()
	cf, _ := parser.ParseFile(cfset, name, src, parser.ParseComments)
	for _, c := range cf.Comments {
		g.Comments = append(g.Comments, [2]int{cfset.PositionFor(c.Pos(), false).Line, cfset.PositionFor(c.End(), false).Line})
	}
	return g
}

type brokenCase struct {
	Name   string `json:"name"`
	Errors int    `json:"errors"`
	Error  string `json:"error"`
}

func main() {
	enc := json.NewEncoder(os.Stdout)
	enc.SetIndent("", "  ")
	enc.SetEscapeHTML(false)
	switch os.Args[1] {
	case "golden":
		var all []golden
		for _, p := range os.Args[2:] {
			all = append(all, goldenOf(p))
		}
		enc.Encode(all)
	case "errors":
		data, _ := os.ReadFile(os.Args[2])
		var out []brokenCase
		for _, part := range strings.Split(string(data), "-- ")[1:] {
			i := strings.Index(part, " --\n")
			name, src := part[:i], part[i+4:]
			_, err := parser.ParseFile(token.NewFileSet(), "x.go", src, parser.SkipObjectResolution)
			c := brokenCase{Name: name}
			if list, ok := err.(scanner.ErrorList); ok {
				c.Errors = len(list)
				c.Error = list.Error()
			}
			out = append(out, c)
		}
		enc.Encode(out)
	case "broken":
		root := os.Args[2]
		var lines []string
		filepath.Walk(root, func(p string, info os.FileInfo, err error) error {
			if err != nil || info.IsDir() || !strings.HasSuffix(p, ".go") {
				return nil
			}
			src, _ := os.ReadFile(p)
			_, err = parser.ParseFile(token.NewFileSet(), p, src, parser.SkipObjectResolution)
			if list, ok := err.(scanner.ErrorList); ok {
				rel, _ := filepath.Rel(root, p)
				lines = append(lines, fmt.Sprintf("%s\t%d:%d: %s", rel, list[0].Pos.Line, list[0].Pos.Column, list[0].Msg))
			}
			return nil
		})
		sort.Strings(lines)
		for _, l := range lines {
			fmt.Println(l)
		}
	}
}
