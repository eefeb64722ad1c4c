# Layers: the list and its records, and async draws with a stand-in producer, as C++
# tables against lv_layers, and applets run by
# the runtime executable that draw with layers on and read the composed display back.
lv_add_test(layers_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/layers_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/asyncdraw_test.cpp ${CMAKE_CURRENT_LIST_DIR}/movement_test.cpp LIBS lv_layers LABELS layers)
lv_add_test(layers_applet_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/layers_applet_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sprites_applet_test.cpp ${CMAKE_CURRENT_LIST_DIR}/video_layers_applet_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/selection_layers_applet_test.cpp ${CMAKE_CURRENT_LIST_DIR}/display_modes_applet_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/picture_ops_applet_test.cpp ${CMAKE_CURRENT_LIST_DIR}/multi_display_applet_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/display_crossings_applet_test.cpp ${CMAKE_CURRENT_LIST_DIR}/layer_objects_applet_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/media/cdxl_fixture.cpp
  LIBS lv_formats_fixtures LABELS layers)
# The anim and image plug-ins draw vector frames and pictures for the layer-scale test;
# the mirror plug-in and the test display adapter watch what scaled displays present; the
# processor clock times the calls that must not cost seconds.
target_compile_definitions(layers_applet_test PRIVATE LV_TESTPLUGIN_DIR="${CMAKE_BINARY_DIR}/testplugins")
add_dependencies(layers_applet_test lumivarra lvasm lvlink testplugin_animplugin testplugin_imgloader
  testplugin_mirrorplug testadapter_plugin testadapterdb_plugin testplugin_cpuclock)
# Every kind of async draw ended each way after the display's scale changed at its last
# frame, in applets run by the executable.
lv_add_test(layers_async_ends_applet_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/async_ends_applet_test.cpp LABELS layers)
add_dependencies(layers_async_ends_applet_test lumivarra lvasm lvlink)
