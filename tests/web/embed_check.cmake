# Checks the build step that embeds the browser UI: an intact copy of src/web/ui embeds, and a skeleton whose
# marker names a file that is not a page part stops the build with the assembly error.
#   cmake -DUI_DIR=<src/web/ui> -DEMBED=<cmake/embed_ui.cmake> -DWORK=<scratch folder> -P embed_check.cmake
file(REMOVE_RECURSE "${WORK}")
file(COPY "${UI_DIR}/" DESTINATION "${WORK}/ui")

execute_process(COMMAND ${CMAKE_COMMAND} -DUI_DIR=${WORK}/ui -DOUT=${WORK}/ok.cpp -P ${EMBED}
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT EXISTS "${WORK}/ok.cpp")
  message(FATAL_ERROR "an intact UI folder did not embed: ${err}")
endif()

file(APPEND "${WORK}/ui/index.html" "  <!-- PART ui/js/99_missing.js -->\n")
execute_process(COMMAND ${CMAKE_COMMAND} -DUI_DIR=${WORK}/ui -DOUT=${WORK}/bad.cpp -P ${EMBED}
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(rc EQUAL 0 OR EXISTS "${WORK}/bad.cpp")
  message(FATAL_ERROR "a marker naming an unknown file was embedded")
endif()
if(NOT err MATCHES "INDEX_PARTS: ui/js/99_missing.js")
  message(FATAL_ERROR "unexpected error text: ${err}")
endif()

file(REMOVE "${WORK}/ui/js/20_boot.js")
execute_process(COMMAND ${CMAKE_COMMAND} -DUI_DIR=${WORK}/ui -DOUT=${WORK}/gone.cpp -P ${EMBED}
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(rc EQUAL 0 OR NOT err MATCHES "UI file missing")
  message(FATAL_ERROR "a missing page part was not refused: ${err}")
endif()
file(REMOVE_RECURSE "${WORK}")
