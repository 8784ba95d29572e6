# Runs one SQL script through kestra-sql on a fresh copy of the shipped tables and compares the
# output with the script's .out file (a difference is shown line by line).
#   -DRUNNER=kestra-sql -DDATA=<shipped tables> -DSCRIPT=<name>.sql -DWORK=<scratch folder>
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(COPY ${DATA}/ DESTINATION ${WORK}/dados)
execute_process(COMMAND ${RUNNER} ${WORK}/dados ${SCRIPT}
                WORKING_DIRECTORY ${WORK}
                OUTPUT_FILE ${WORK}/actual.out
                ERROR_VARIABLE errors
                RESULT_VARIABLE status)
if(status GREATER 1)
  message(FATAL_ERROR "kestra-sql failed (${status}): ${errors}")
endif()
# VERIFY and REPAIR log the moment they start and end: the moment is not compared.
file(READ ${WORK}/actual.out actual)
string(REGEX REPLACE " (started|completed) at [0-9]+/[0-9]+/[0-9]+ [0-9:]+" " \\1 at <time>"
       actual "${actual}")
file(WRITE ${WORK}/actual.out "${actual}")
string(REGEX REPLACE "\\.sql$" ".out" expected ${SCRIPT})
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${expected} ${WORK}/actual.out
                RESULT_VARIABLE different)
if(different)
  execute_process(COMMAND diff -u ${expected} ${WORK}/actual.out OUTPUT_VARIABLE difference)
  message(FATAL_ERROR "The output differs from ${expected}:\n${difference}")
endif()
