# A whole run stays light: GNU time's peak resident memory of headless runs on a 4000x3000 picture
# and on a 1x1 one, in mode 6. Skipped (status 77) without /usr/bin/time.
if(TARGET lorimex-gifgen)
  add_test(NAME viewer.peak_memory
           COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/memory/peak_memory_test.sh $<TARGET_FILE:lorimex>
                   $<TARGET_FILE:lorimex-gifgen>)
  set_tests_properties(viewer.peak_memory PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
endif()
