# One case of scripts/check-docs on a small Markdown file made here:
#   cmake -DCASE=name -DSOURCE=tree -DWORK=folder -P check_runner.cmake
# The blocks write into WORK/out (exported as OUT), so a case sees what ran.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/out)
set(doc ${WORK}/doc.md)
set(fence "```")

# run_docs(): check-docs on doc.md; leaves code, output and what the blocks wrote.
macro(run_docs)
  file(REMOVE ${WORK}/out/log)
  set(ENV{OUT} ${WORK}/out)
  set(ENV{JOBS} 3)
  set(ENV{NAIL_CHECK_DOCS_DIR} ${WORK}/runner)
  execute_process(COMMAND ${SOURCE}/scripts/check-docs ${doc}
                  OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE code)
  set(wrote "")
  if(EXISTS ${WORK}/out/log)
    file(READ ${WORK}/out/log wrote)
  endif()
endmacro()

macro(expect_pass wanted)
  if(NOT code EQUAL 0 OR NOT wrote STREQUAL "${wanted}")
    message(FATAL_ERROR "expected a pass writing '${wanted}', got exit ${code}, wrote '${wrote}':\n${out}")
  endif()
endmacro()

macro(expect_fail pattern wanted)
  if(code EQUAL 0 OR NOT out MATCHES "${pattern}" OR NOT wrote STREQUAL "${wanted}")
    message(FATAL_ERROR "expected a failure saying '${pattern}' after writing '${wanted}', "
                        "got exit ${code}, wrote '${wrote}':\n${out}")
  endif()
endmacro()

if(CASE STREQUAL "order_and_kinds")
  # sh blocks run in order, an indented one (in a list item) too, with
  # $(nproc) giving JOBS; blocks of other kinds are text.
  file(WRITE ${doc} "# Doc\n\n${fence}sh\necho one >> \"$OUT/log\"\n${fence}\n\n"
    "${fence}c\nexit 1\n${fence}\n\n${fence}\necho text >> \"$OUT/log\"\n${fence}\n\n"
    "1. A step:\n\n   ${fence}sh\n   echo \"two $(nproc)\" >> \"$OUT/log\"\n   ${fence}\n")
  run_docs()
  expect_pass("one\ntwo 3\n")
elseif(CASE STREQUAL "failing_command")
  # A block stops at its first failing command, and so does the run.
  file(WRITE ${doc} "${fence}sh\necho one >> \"$OUT/log\"\nfalse\necho two >> \"$OUT/log\"\n${fence}\n"
    "${fence}sh\necho three >> \"$OUT/log\"\n${fence}\n")
  run_docs()
  expect_fail("FAIL: the block at [^\n]*doc.md:1" "one\n")
elseif(CASE STREQUAL "and_list_before_last")
  # "false && x" would not stop the block under sh -e: refused before it runs.
  # The same list as the last command (and one split by a continuation line)
  # is fine: its status is the block's.
  file(WRITE ${doc} "${fence}sh\necho one >> \"$OUT/log\" && false\necho two >> \"$OUT/log\"\n${fence}\n")
  run_docs()
  expect_fail("an && list before the block's last command" "")
  file(WRITE ${doc} "${fence}sh\necho one >> \"$OUT/log\"\necho two >> \"$OUT/log\" && \\\n  echo three >> \"$OUT/log\"\n${fence}\n")
  run_docs()
  expect_pass("one\ntwo\nthree\n")
elseif(CASE STREQUAL "unmarked_board_block")
  file(WRITE ${doc} "${fence}sh\necho /opt/board/sysroot >> \"$OUT/log\"\n${fence}\n")
  run_docs()
  expect_fail("names /opt/board but has no board marker" "")
elseif(CASE STREQUAL "unmarked_ci_block")
  # Would run CI again from inside CI. (--help, so that a runner that let it
  # through would fail this case, not start a whole run.)
  file(WRITE ${doc} "${fence}sh\necho ran >> \"$OUT/log\"\nscripts/run-tests --help\n${fence}\n")
  run_docs()
  expect_fail("runs CI itself but has no ci marker" "")
  # A marker away from its fence is as good as none: refused.
  file(WRITE ${doc} "<!-- docs: ci -->\n\n${fence}sh\nscripts/run-tests --help\n${fence}\n")
  run_docs()
  expect_fail("a docs marker must stand right before a fence" "")
elseif(CASE STREQUAL "ci_block")
  # CI's own commands are not run, but must be scripts that answer --help.
  file(WRITE ${doc} "<!-- docs: ci -->\n${fence}sh\nscripts/run-tests   # everything\n${fence}\n"
    "${fence}sh\necho after >> \"$OUT/log\"\n${fence}\n")
  run_docs()
  expect_pass("after\n")
  file(WRITE ${doc} "<!-- docs: ci -->\n${fence}sh\nscripts/no-such-script\n${fence}\n")
  run_docs()
  expect_fail("'scripts/no-such-script' is no script that answers --help" "")
elseif(CASE STREQUAL "on_board_block")
  # Checked for its syntax only.
  file(WRITE ${doc} "<!-- docs: on-board -->\n${fence}sh\necho ran >> \"$OUT/log\"\n${fence}\n")
  run_docs()
  expect_pass("")
  file(WRITE ${doc} "<!-- docs: on-board -->\n${fence}sh\nif then\n${fence}\n")
  run_docs()
  expect_fail("is not valid sh" "")
elseif(CASE STREQUAL "broken_link")
  file(WRITE ${doc} "See [the guide](no-such-guide.md).\n${fence}sh\necho ran >> \"$OUT/log\"\n${fence}\n")
  run_docs()
  expect_fail("links to no-such-guide.md, which does not exist" "")
elseif(CASE STREQUAL "generated_table")
  # README's board table is what the ARM count baseline gives (the count
  # table program comes from this build: COUNT_TABLE); one figure changed in
  # a copy of README fails, and so does a table said to come from a command
  # that is no script of the tree.
  set(ENV{NAIL_COUNT_TABLE} ${COUNT_TABLE})
  set(ENV{NAIL_CHECK_DOCS_DIR} ${WORK}/runner)
  execute_process(COMMAND ${SOURCE}/scripts/check-docs --list ${SOURCE}/README.md
                  OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE code)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "README.md's board table is not the baseline's:\n${out}")
  endif()
  file(READ ${SOURCE}/README.md readme)
  set(marker "<!-- generated: scripts/run-arm-counts --markdown -->\n")
  string(REGEX REPLACE "(${marker}[^\n]*\n[^\n]*\n\\| [^|]*\\| )([0-9])" "\\11\\2" edited "${readme}")
  if(edited STREQUAL readme)
    message(FATAL_ERROR "README.md has no board table after '${marker}'")
  endif()
  set(doc ${WORK}/README.md)
  file(WRITE ${doc} "${edited}")
  run_docs()
  expect_fail("the table at [^\n]*README.md:[0-9]+ differs from what 'scripts/run-arm-counts --markdown' prints" "")
  file(WRITE ${doc} "<!-- generated: sh -c true -->\n| a |\n\n${fence}sh\necho ran >> \"$OUT/log\"\n${fence}\n")
  run_docs()
  expect_fail("a table generated by 'sh', which is no script of the tree" "")
else()
  message(FATAL_ERROR "unknown case '${CASE}'")
endif()
file(REMOVE_RECURSE ${WORK})
