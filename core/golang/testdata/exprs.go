package exprs

const (
	e1 = 1 + 2
	e2 = 1 + 2*3
	e3 = (1 + 2) * 3
	e4 = 1<<3 | 1<<5
	e5 = 10 / 2 * 3
	e6 = -1 * -2
	e7 = 1 - -1
	e8 = 2 / (*p)
	e9 = x[1:2]
	e10 = x[a+1 : b]
	e11 = f(1, 2+3)
	e12 = T{1, 2}
	e13 = a.b.c(d)[e]
	e14 = len("abc") + cap(x) == 3
	e15 = 'x' + 0x1F + 0o17 + 0b1010 + 1_000 + 1.5e3 + 2i
	e16 = `raw` + "str\n"
	e17 = x.(T)
	e18 = <-ch
	e19 = &v
	e20 = 1 << 2 >> 3 &^ 4
)

type t1[a *[]int] struct{}
type t2[a *T,] struct{}
type t3[a *t | ~t] struct{}
type t4[a *t | t] struct{}

func f2[P ~int | string]() {}

func f3[P *S]() {}

const n = unsafe.Sizeof(func() {})

const m = len(func() int { return 1 }())
