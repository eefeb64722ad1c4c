# Windows their user resizes on a real X server: Xvfb started by the test, under openbox
# and without a window manager; the window's pixels read back with XGetImage.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LV_RESIZE_X IMPORTED_TARGET xtst x11)
if(LV_RESIZE_X_FOUND)
  set(LV_RESIZE_OUT ${CMAKE_BINARY_DIR}/tests/ui/resize/resize)
  lv_assemble(OUTPUT ${LV_RESIZE_OUT}.lvc SOURCE ${CMAKE_CURRENT_LIST_DIR}/resize_fixtures/resize.lvs
              LABELS ${LV_RESIZE_OUT}.labels)
  lv_make_applet(OUTPUT ${LV_RESIZE_OUT}.lva CHUNK ${LV_RESIZE_OUT}.lvc LABELS ${LV_RESIZE_OUT}.labels
                 TARGET resize_xvfb_applet ARGS --display 1:640x480:0x000000:0x402:Resize)
  # A palette display made by the script over a hidden declared display.
  set(LV_RESIZE_PALETTE_OUT ${CMAKE_BINARY_DIR}/tests/ui/resize/resize_palette)
  lv_assemble(OUTPUT ${LV_RESIZE_PALETTE_OUT}.lvc SOURCE ${CMAKE_CURRENT_LIST_DIR}/resize_fixtures/resize_palette.lvs
              LABELS ${LV_RESIZE_PALETTE_OUT}.labels)
  lv_make_applet(OUTPUT ${LV_RESIZE_PALETTE_OUT}.lva CHUNK ${LV_RESIZE_PALETTE_OUT}.lvc
                 LABELS ${LV_RESIZE_PALETTE_OUT}.labels
                 TARGET resize_xvfb_palette_applet ARGS --display 1:320x240:0x000000:0x800:Hidden)
  lv_add_test(ui_resize_xvfb_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/resize_xvfb_test.cpp LABELS ui threads SERIAL)
  add_dependencies(ui_resize_xvfb_test lumivarra resize_xvfb_applet resize_xvfb_palette_applet)
  target_link_libraries(ui_resize_xvfb_test PRIVATE PkgConfig::LV_RESIZE_X)
endif()
