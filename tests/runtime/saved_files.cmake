# Saves by the built runtime to standard streams redirected to logs, a bind-mounted file and
# a file of /proc; temporary files of killed runs.
lv_add_test(saved_files_run_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/saved_files_run_test.cpp
  LIBS lv_runtime
  LABELS platform)
add_dependencies(saved_files_run_test lumivarra lvlink lvasm)
