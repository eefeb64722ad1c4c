# Every writer that replaces a file, run by the built runtime over an existing file under a
# file-size limit, on a full disk (a small file system in a mount namespace) and with room.
lv_add_test(failed_save_run_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/failed_save_run_test.cpp
  LIBS lv_runtime lv_media_fixtures
  LABELS platform)
add_dependencies(failed_save_run_test lumivarra lvlink lvasm)
