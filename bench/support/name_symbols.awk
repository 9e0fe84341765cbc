# Names the symbols of vn that traced runs touched, for the scripts that write
# its link orders (bench/support/touch_order.sh, bench/startup/make_order.sh).
#
#   nm -n -S --defined-only vn >SYMS
#   awk -v syms=SYMS [-v earlier=LIST] -f name_symbols.awk ADDRESSES >ORDER
#
# ADDRESSES holds one hexadecimal address a line (its first field). Each
# address is named by the program's code or data symbol that holds it, and
# each symbol is printed once, the first time one of its addresses comes,
# unless the file LIST (one symbol a line) names it already.
#
# With -v span=1 and no input, it prints only the first of those symbols'
# start and the last one's end, in hexadecimal: the addresses worth keeping
# from a trace.
function hex(s,   i, v) {
  v = 0
  s = tolower(s)
  sub(/^0x/, "", s)
  for (i = 1; i <= length(s); i++) v = v * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1
  return v
}
BEGIN {
  n = 0
  while ((getline line < syms) > 0) {
    if (split(line, f, " ") != 4 || f[3] !~ /^[tTrRdDbBwWvVu]$/) continue
    n++
    start[n] = hex(f[1]); end[n] = start[n] + hex(f[2])
    name[n] = f[4]
  }
  if (span) {
    if (n > 0) printf "%x %x\n", start[1], end[n]
    exit
  }
  if (earlier != "") while ((getline s < earlier) > 0) seen[s] = 1
}
{
  addr = hex($1)
  if (n == 0 || addr < start[1] || addr >= end[n]) next
  l = 1; h = n
  while (l < h) {               # the last symbol starting at or below addr
    m = int((l + h + 1) / 2)
    if (start[m] <= addr) l = m; else h = m - 1
  }
  if (addr >= end[l] || seen[name[l]]++) next
  print name[l]
}
