package linedir

func First() {}

//line other.go:100
func Second() {}

//line :200:5
func Third() {}

/*line gen/x.go:7:3*/ func Fourth() {}

//line nocol.go:50
var v = 1 +
	2

func Fifth() {}
