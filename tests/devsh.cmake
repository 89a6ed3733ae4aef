# dev.sh as a newcomer meets it: run from another directory, with no argument, on a first run and
# a later one, and as a user whose sudo asks for a password. Only the "view" case builds, in this
# very tree, where the viewer is already up to date; the others run a copy of the script in a
# scratch checkout with stand-ins for cmake, ctest, apt-get, dpkg-query and sudo.
foreach(case usage view first-run no-sudo sudo root)
  add_test(NAME devsh.${case}
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/devsh/devsh_test.sh ${PROJECT_SOURCE_DIR}
                   ${CMAKE_BINARY_DIR} ${case})
  set_tests_properties(devsh.${case} PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77)
endforeach()
