#!/bin/sh
# Checks that a built ARM file fits the board's ABI, from its ELF header and
# its EABI build attributes (binutils' readelf -h and -A):
#   check_arm_abi.sh FILE NEON
# FILE must be ELF32 for ARM, EABI version 5, hard-float (float and double
# arguments in VFP registers) and ARMv7. NEON "on" requires the NEON
# attribute; "off" requires plain VFPv3-D16 and no NEON, as on a core
# without it, where a single NEON instruction would be an illegal one; "any"
# leaves the FPU alone (a toolchain that does not say).
set -eu
file=$1 neon=$2
READELF=${READELF:-readelf}
status=0
fail() { echo "FAIL: $file: $*"; status=1; }
has() { printf '%s\n' "$1" | grep -q "$2"; }

header=$($READELF -h "$file")
attributes=$($READELF -A "$file")

has "$header" 'Class:[[:space:]]*ELF32$' || fail "not ELF32"
has "$header" 'Machine:[[:space:]]*ARM$' || fail "machine is not ARM"
has "$header" 'Flags:.*Version5 EABI' || fail "not EABI version 5"
has "$header" 'Flags:.*hard-float ABI' || fail "header flags lack the hard-float ABI"
has "$attributes" 'Tag_ABI_VFP_args: VFP registers$' ||
  fail "Tag_ABI_VFP_args is not 'VFP registers'"
has "$attributes" 'Tag_CPU_arch: v7$' || fail "Tag_CPU_arch is not v7"
case $neon in
  on)
    has "$attributes" 'Tag_Advanced_SIMD_arch: NEON' || fail "no NEON attribute" ;;
  off)
    has "$attributes" 'Tag_Advanced_SIMD_arch' && fail "uses Advanced SIMD (NEON)"
    has "$attributes" 'Tag_FP_arch: VFPv3-D16$' || fail "Tag_FP_arch is not VFPv3-D16" ;;
  *)
    fail "NEON must be on or off, not '$neon'" ;;
esac

[ $status = 0 ] && echo "ok: $file"
exit $status
