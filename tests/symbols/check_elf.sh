#!/bin/sh
# Checks a built shared library's dynamic interface with binutils' readelf:
#   check_elf.sh FILE SONAME "NEEDED..." "EXPORTS..." "IMPORTS..."
# NEEDED must match exactly ("libc" stands for any libc.so.N), EXPORTS must be
# exactly the defined dynamic symbols, and every undefined symbol must be in
# IMPORTS or be one of the compiler's own start-up and stack-guard symbols.
set -eu
file=$1 soname=$2 needed=$3 exports=$4 imports=$5
READELF=${READELF:-readelf}
support="__cxa_finalize _ITM_deregisterTMCloneTable _ITM_registerTMCloneTable __gmon_start__ __stack_chk_fail __stack_chk_guard"
# On 32-bit ARM the integer division helpers come from the static libgcc,
# whose division-by-zero trap calls the C library's raise(SIGFPE).
if $READELF -h "$file" | grep -q 'Machine:[[:space:]]*ARM$'; then
  support="$support raise"
fi
status=0
fail() { echo "FAIL: $file: $*"; status=1; }
sorted() { printf '%s\n' $1 | sed '/^$/d' | sort -u; }

dynamic=$($READELF -d -W "$file")
got_soname=$(echo "$dynamic" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$got_soname" = "$soname" ] || fail "soname is '$got_soname', expected '$soname'"

got_needed=$(echo "$dynamic" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' |
  sed 's/^libc\.so\.[0-9][0-9]*$/libc/' | sort -u)
[ "$got_needed" = "$(sorted "$needed")" ] ||
  fail "needed libraries: $(echo $got_needed), expected: $needed"

# Columns of --dyn-syms: Num Value Size Type Bind Vis Ndx Name
symbols=$($READELF --dyn-syms -W "$file" | awk '$1 ~ /^[0-9]+:$/ && $8 != "" {print $7, $5, $8}')
got_exports=$(echo "$symbols" | awk '$1 != "UND" && ($2 == "GLOBAL" || $2 == "WEAK") {print $3}' |
  sed 's/@.*//' | sort -u)
[ "$got_exports" = "$(sorted "$exports")" ] ||
  fail "exports: $(echo $got_exports), expected: $exports"

allowed=$(sorted "$imports $support")
for sym in $(echo "$symbols" | awk '$1 == "UND" {print $3}' | sed 's/@.*//' | sort -u); do
  echo "$allowed" | grep -qx "$sym" || fail "imports '$sym', allowed: $imports"
done

[ $status = 0 ] && echo "ok: $file"
exit $status
