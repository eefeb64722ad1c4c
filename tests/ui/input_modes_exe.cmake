# The mouse and keys as applets read them in each display mode, played by the test
# display adapter into applets the test assembles.
lv_add_test(ui_input_modes_exe_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/input_modes_exe_test.cpp LABELS ui threads)
add_dependencies(ui_input_modes_exe_test lumivarra lvasm lvlink testadapter_plugin)
target_compile_definitions(ui_input_modes_exe_test PRIVATE LV_TESTPLUGIN_DIR="${CMAKE_BINARY_DIR}/testplugins")
