@ A guest program of known counts for testing the count plugin: no C
@ library, no loader, straight to the exit system call. Assembled once as
@ ARM code and once as Thumb code (-DGUEST_THUMB). Executes
@   ARM:   3 + 100 * 10 + 3 instructions = 1006
@   Thumb: 3 + 100 * 11 + 3 instructions = 1106 (the IT instruction counts)
@ and per iteration loads 4 + 2 + 16 + 16 = 38 bytes and stores 1 + 4 = 5
@ (3800 and 500 in all). The conditional load never executes: it counts as
@ an instruction but moves no byte.
        .syntax unified
#ifdef GUEST_THUMB
        .thumb
#else
        .arm
#endif
        .fpu neon
        .text
        .global _start
#ifdef GUEST_THUMB
        .thumb_func
#endif
_start:
        movw    r1, #:lower16:buffer
        movt    r1, #:upper16:buffer
        mov     r2, #100
1:      ldr     r3, [r1]                @ 4 bytes loaded
        strb    r3, [r1, #4]            @ 1 byte stored
        ldrh    r3, [r1, #8]            @ 2 bytes loaded
        ldm     r1, {r3, r4, r5, r6}    @ 16 bytes loaded
        vld1.8  {d0, d1}, [r1]          @ 16 bytes loaded
        str     r3, [r1, #12]           @ 4 bytes stored
        cmp     r2, #1000               @ never equal
#ifdef GUEST_THUMB
        it      eq
#endif
        ldreq   r3, [r1, #16]           @ skipped: no bytes
        subs    r2, r2, #1
        bne     1b
        mov     r0, #0
        mov     r7, #1                  @ exit
        svc     #0

        .data
        .balign 16
buffer: .space  32
