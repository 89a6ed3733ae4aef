# The displays as a person meets them, driven from outside the program: the terminal display in a
# tmux pane, the window display under an X server of the test's own. Each case is a test of its
# own, on its own tmux socket and X display, so that they run side by side. A case whose tools
# are missing says so and is skipped (status 77).
# Two small X clients of our own read and close the window, with the Xlib the platform uses.
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
add_executable(lorimex_screenshot_check ${CMAKE_CURRENT_LIST_DIR}/display/screenshot_check.cpp)
target_link_libraries(lorimex_screenshot_check PRIVATE PNG::PNG PkgConfig::X11)
add_executable(lorimex_window_close ${CMAKE_CURRENT_LIST_DIR}/display/window_close.cpp)
target_link_libraries(lorimex_window_close PRIVATE PkgConfig::X11)

set(display_tests_dir ${CMAKE_CURRENT_LIST_DIR}/display)

foreach(case key square typeahead not-found resize stop ctrl-c TERM HUP QUIT SEGV ABRT kitty sixels
             iterm2 query)
  add_test(NAME display.terminal.${case}
           COMMAND sh ${display_tests_dir}/terminal_test.sh $<TARGET_FILE:lorimex>
                   $<TARGET_FILE:lorimex-gifgen> ${case} $<BOOL:${LORIMEX_SANITIZE}>)
  set_tests_properties(display.terminal.${case} PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77)
endforeach()

foreach(case mode0 mode2 terminal-key close connection-lost)
  add_test(NAME display.window.${case}
           COMMAND sh ${display_tests_dir}/window_test.sh $<TARGET_FILE:lorimex>
                   $<TARGET_FILE:lorimex-gifgen> $<TARGET_FILE:lorimex_screenshot_check>
                   $<TARGET_FILE:lorimex_window_close> ${case})
  set_tests_properties(display.window.${case} PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77)
endforeach()
