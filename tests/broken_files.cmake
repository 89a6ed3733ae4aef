# The table of broken files cuts a picture of our own generator at its section boundaries.
target_link_libraries(lorimex_tests PRIVATE lorimex_gifgen)
