# Build rules shared by the two product libraries: C++17 without exceptions or
# RTTI, everything hidden but the exports named in a version script, and linked
# so that the C library is the only needed library (no libstdc++, libm or
# libgcc_s at run time; the compiler's helpers come from the static libgcc).

if(NAIL_SANITIZE)
  add_compile_options(-fsanitize=${NAIL_SANITIZE} -fno-omit-frame-pointer
                      -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${NAIL_SANITIZE})
endif()

# nail_product_code(target): how the libraries' code is compiled, for the
# libraries themselves and for the object libraries linked into them.
function(nail_product_code target)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>
    -fvisibility=hidden -fno-asynchronous-unwind-tables -fno-unwind-tables
    -ffp-contract=off -Wall -Wextra -Wconversion -Wshadow)
  # NAIL_NATIVE: SIMD kernels for the building machine's CPU (AVX2 and the
  # like), in libraries that then run only on CPUs of its kind.
  if(NAIL_NATIVE)
    if(CMAKE_CROSSCOMPILING)
      message(FATAL_ERROR "NAIL_NATIVE is for host builds; cross builds take the toolchain's flags")
    endif()
    target_compile_options(${target} PRIVATE -march=native)
  endif()
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    POSITION_INDEPENDENT_CODE ON)
endfunction()

function(nail_product_library target export_map)
  nail_product_code(${target})
  set_target_properties(${target} PROPERTIES LINK_DEPENDS ${export_map})
  # Calls between a library's own exports bind inside it, so a host function
  # of the same name cannot replace one of them mid-frame.
  target_link_options(${target} PRIVATE "LINKER:--version-script=${export_map}"
                      "LINKER:-Bsymbolic-functions")
  # clang leaves the sanitizer and coverage runtimes to the executable, so a
  # sanitized clang build cannot insist on resolving every symbol here.
  if(NOT (NAIL_SANITIZE AND CMAKE_CXX_COMPILER_ID MATCHES "Clang"))
    target_link_options(${target} PRIVATE "LINKER:-z,defs")
  endif()
  # The sanitizer runtimes need the default libraries; the plain builds do not.
  if(NOT NAIL_SANITIZE)
    target_link_options(${target} PRIVATE -nodefaultlibs "LINKER:--no-as-needed")
    target_link_libraries(${target} PRIVATE c gcc)
  endif()
endfunction()
