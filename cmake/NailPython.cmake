# Debian's Python for the build's own scripts: /usr/bin/python3, which sees
# the distribution's packages (python3-onnx, python3-numpy), and not some
# other python3 on PATH that does not. NAIL_PYTHON overrides it.
#   nail_python_modules(result module...): result is ON when NAIL_PYTHON
#   imports every module.
set(NAIL_PYTHON /usr/bin/python3 CACHE FILEPATH "Python interpreter with Debian's packages")
function(nail_python_modules result)
  set(${result} OFF PARENT_SCOPE)
  if(NOT EXISTS ${NAIL_PYTHON})
    return()
  endif()
  list(JOIN ARGN ", " modules)
  execute_process(COMMAND ${NAIL_PYTHON} -c "import ${modules}"
                  RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
  if(status EQUAL 0)
    set(${result} ON PARENT_SCOPE)
  endif()
endfunction()
