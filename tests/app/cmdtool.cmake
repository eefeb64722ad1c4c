# A batch tool on a real X server (Xvfb started by the test): display 1 declared hidden
# opens no window.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LV_CMDTOOL_X11 IMPORTED_TARGET x11)
if(LV_CMDTOOL_X11_FOUND)
  lv_add_test(app_cmdtool_xvfb_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/cmdtool_xvfb_test.cpp LABELS app)
  add_dependencies(app_cmdtool_xvfb_test lumivarra lvasm lvlink)
  target_link_libraries(app_cmdtool_xvfb_test PRIVATE PkgConfig::LV_CMDTOOL_X11)
endif()
