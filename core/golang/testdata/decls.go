// Package shapes holds declarations of every kind.
package shapes

import (
	"context"
	str "strings"
	_ "embed"
	. "fmt"
)

// Kind says what a shape is.
type Kind int

const (
	KindNone Kind = iota
	KindCircle
	KindSquare = KindCircle << 1
	_          = 3
	a, b       = 1 + 2*3, (4 - 5) / 6
	mask       = 1<<10 - 1
	neg        = -a + ^b
	c1, c2     = a &^ b, a%b == 0 && b > 1 || !true
)

const Version string = "v1.2.3"

var unused = 1

type Server struct {
	name  string
	ready bool
}

type List[T any] struct{ items []T }

type Pair[K comparable, V any] struct {
	Key K
	Val V
}

type Number interface {
	~int | ~int64 | ~float64
}

type Reader interface{ Read(p []byte) (n int, err error) }

type (
	ID      string
	Alias   = Server
	Handler func(w Writer, r *Request) error
	Matrix  [4][4]float64
	Table   map[string][]*Server
	Chans   struct {
		in  <-chan int
		out chan<- string
	}
	Small struct{ a, b int }
	Empty struct{}
	Fn    func(int, ...string) (bool, error)
)

type Writer interface{}
type Request struct{}

func New(name string) *Server { return &Server{name: name} }

func (s *Server) Start(ctx context.Context) error { return nil }

func (s Server) Name() string { return str.ToUpper(s.name) }

func (l *List[T]) Len() int { return len(l.items) }

func Map[T, U any](xs []T, f func(T) U) []U {
	out := make([]U, 0, len(xs))
	for _, x := range xs {
		out = append(out, f(x))
	}
	return out
}

func Long(
	first int,
	second string,
) (result int, err error) {
	Println(first, second)
	return 0, nil
}

func Variadic(format string, args ...interface{}) {}

func _() {}

func init() {}

func Generic[P interface{ ~[]byte | ~string }](p P) P { return p }

func Closure() func() int {
	x := 0
	return func() int { x++; return x }
}
