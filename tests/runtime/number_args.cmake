# Numbers at the edges of the integer range given to the commands that read integers,
# through the runtime executable (in the ASan+UBSan pass an overflow stops the applet).
lv_add_test(runtime_number_args_applet_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/number_args_applet_test.cpp ${CMAKE_SOURCE_DIR}/tests/media/cdxl_fixture.cpp
  LABELS runtime)
add_dependencies(runtime_number_args_applet_test lumivarra lvasm lvlink)
