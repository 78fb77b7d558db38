# cmake -DMANDOC=... -DPAGE=... -P lint.cmake: the page renders to text, and
# "mandoc -T lint" finds nothing to say about it.  Only the look-up of pages
# named in SEE ALSO is left out: it depends on what this machine has
# installed (the sibling pages are not, at test time).
execute_process(COMMAND ${MANDOC} -T utf8 ${PAGE} RESULT_VARIABLE status OUTPUT_VARIABLE text ERROR_VARIABLE errors)
if(NOT status EQUAL 0 OR NOT errors STREQUAL "" OR text STREQUAL "")
  message(FATAL_ERROR "${PAGE} does not render (status ${status}):\n${errors}")
endif()
execute_process(COMMAND ${MANDOC} -T lint ${PAGE} OUTPUT_VARIABLE lint ERROR_VARIABLE lint)
string(REGEX REPLACE "[^\n]*(referenced manual not found|mandoc\\.db)[^\n]*\n?" "" lint "${lint}")
if(NOT lint STREQUAL "")
  message(FATAL_ERROR "mandoc -T lint ${PAGE}:\n${lint}")
endif()
