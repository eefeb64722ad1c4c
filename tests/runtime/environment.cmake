# Runs of the built runtime in environments it did not make: display, bus and sound servers
# that never answer, answer part or close, the dialog helper's variable in a user's
# environment, a file-size limit.
lv_add_test(environment_run_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/environment_run_test.cpp
  LIBS lv_runtime
  LABELS platform threads)
add_dependencies(environment_run_test lumivarra lvlink lvasm applet_hello)
