# Windows whose size changes under what they show: the runtime running a driver applet
# that the test commands through its message port, on SDL's offscreen driver and on a real
# X server (Xvfb and openbox started by the test; skipped without them).
set(LV_RESIZE_OUT ${CMAKE_BINARY_DIR}/tests/ui/resize)
lv_assemble(OUTPUT ${LV_RESIZE_OUT}/driver.lvc SOURCE ${CMAKE_CURRENT_LIST_DIR}/resize_fixtures/driver.lvs
            LABELS ${LV_RESIZE_OUT}/driver.labels)
lv_make_applet(OUTPUT ${LV_RESIZE_OUT}/driver.lva CHUNK ${LV_RESIZE_OUT}/driver.lvc LABELS ${LV_RESIZE_OUT}/driver.labels
               TARGET resize_driver_applet ARGS --display 1:320x240:0x000000:0x400:Resize)
find_package(PkgConfig REQUIRED)
pkg_check_modules(LV_RESIZE_X11 IMPORTED_TARGET x11)
if(LV_RESIZE_X11_FOUND)
  # The table's rows are test cases of their own (shards of the sanitized passes).
  foreach(test ui_resize_test ui_resize_table_test ui_resize_busy_test ui_video_attributes_test ui_window_user_test
               ui_requester_windows_test ui_window_place_test ui_doublebuffer_resize_test)
    string(REPLACE "ui_" "" source ${test})
    lv_add_test(${test} SOURCES ${CMAKE_CURRENT_LIST_DIR}/${source}.cpp LIBS lv_platform LABELS ui)
    add_dependencies(${test} lumivarra resize_driver_applet)
    if(TARGET lv_gtkdialogs)
      add_dependencies(${test} lv_gtkdialogs)  # the dialogs the runtime shows
    endif()
    if(TARGET lv_ffvideo)
      add_dependencies(${test} lv_ffvideo)  # the videos the runtime plays
    endif()
    target_link_libraries(${test} PRIVATE PkgConfig::LV_RESIZE_X11)
  endforeach()
  # A video playing into a layer under the layers' and the video library's commands: the
  # player's threads run in the runtime it drives.
  lv_add_test(ui_video_layer_commands_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/video_layer_commands_test.cpp
              LIBS lv_platform LABELS ui media threads)
  add_dependencies(ui_video_layer_commands_test lumivarra resize_driver_applet)
  if(TARGET lv_ffvideo)
    add_dependencies(ui_video_layer_commands_test lv_ffvideo)
  endif()
  target_link_libraries(ui_video_layer_commands_test PRIVATE PkgConfig::LV_RESIZE_X11)
endif()
