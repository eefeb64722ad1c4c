# Hostile files (cut, header fields at the edges, bytes turned over) given to the loaders
# an applet calls, through the runtime executable in each display mode.
lv_add_test(app_hostile_files_applet_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hostile_files_applet_test.cpp ${CMAKE_SOURCE_DIR}/tests/media/cdxl_fixture.cpp
          ${CMAKE_SOURCE_DIR}/tests/media/module_fixture.cpp
  LABELS app)
target_compile_definitions(app_hostile_files_applet_test PRIVATE LV_TESTPLUGIN_DIR="${CMAKE_BINARY_DIR}/testplugins")
add_dependencies(app_hostile_files_applet_test lumivarra lvasm lvlink testplugin_cmdlib testplugin_cpuclock)
