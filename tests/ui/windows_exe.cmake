# Displays as SDL2 windows (offscreen driver): applets run by the built runtime without a
# display adapter; each window's last frame is read back and compared.
file(GLOB LV_WINDOWS_EXE_FIXTURES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/windows_exe_fixtures/*.lvs)
set(LV_WINDOWS_EXE_APPLETS "")
foreach(src ${LV_WINDOWS_EXE_FIXTURES})
  get_filename_component(stem ${src} NAME_WE)
  set(out ${CMAKE_BINARY_DIR}/tests/ui/windows_exe/${stem})
  lv_assemble(OUTPUT ${out}.lvc SOURCE ${src} LABELS ${out}.labels)
  lv_make_applet(OUTPUT ${out}.lva CHUNK ${out}.lvc LABELS ${out}.labels
                 TARGET windows_exe_applet_${stem}
                 ARGS --display 1:320x240:0x336699:0x400:One --display 2:100x80:0xFF0000:0x800:Two)
  list(APPEND LV_WINDOWS_EXE_APPLETS windows_exe_applet_${stem})
endforeach()
lv_add_test(ui_windows_exe_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/windows_exe_test.cpp LABELS ui threads)
add_dependencies(ui_windows_exe_test lumivarra ${LV_WINDOWS_EXE_APPLETS} testplugin_imgloader)
target_compile_definitions(ui_windows_exe_test PRIVATE LV_TESTPLUGIN_DIR="${CMAKE_BINARY_DIR}/testplugins")
target_link_libraries(ui_windows_exe_test PRIVATE ZLIB::ZLIB)
# The same windows on a real X server: Xvfb started by the test, input through XTest.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LV_XTST IMPORTED_TARGET xtst x11)
if(LV_XTST_FOUND)
  lv_add_test(ui_windows_xvfb_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/windows_xvfb_test.cpp LABELS ui threads SERIAL)
  add_dependencies(ui_windows_xvfb_test lumivarra ${LV_WINDOWS_EXE_APPLETS})
  target_link_libraries(ui_windows_xvfb_test PRIVATE PkgConfig::LV_XTST)
  # Screen modes the test gives the server's RandR output, read back while full screen.
  pkg_check_modules(LV_XRANDR IMPORTED_TARGET xrandr)
  if(LV_XRANDR_FOUND)
    target_link_libraries(ui_windows_xvfb_test PRIVATE PkgConfig::LV_XRANDR)
    target_compile_definitions(ui_windows_xvfb_test PRIVATE LV_HAVE_XRANDR=1)
  endif()
  # The applet's icons as _NET_WM_ICON and a brush pointer read back with XFixes.
  pkg_check_modules(LV_XFIXES IMPORTED_TARGET xfixes)
  if(LV_XFIXES_FOUND)
    target_link_libraries(ui_windows_xvfb_test PRIVATE PkgConfig::LV_XFIXES)
    target_compile_definitions(ui_windows_xvfb_test PRIVATE LV_HAVE_XFIXES=1)
  endif()
  set(LV_XVFB_ICONS ${CMAKE_BINARY_DIR}/tests/ui/windows_exe/xvfbicons)
  set(LV_ICON_FIXTURES ${CMAKE_CURRENT_LIST_DIR}/icons_fixtures)
  lv_assemble(OUTPUT ${LV_XVFB_ICONS}.lvc SOURCE ${LV_ICON_FIXTURES}/xvfbicons.lvs LABELS ${LV_XVFB_ICONS}.labels)
  lv_make_applet(OUTPUT ${LV_XVFB_ICONS}.lva CHUNK ${LV_XVFB_ICONS}.lvc LABELS ${LV_XVFB_ICONS}.labels
                 TARGET windows_xvfb_icons_applet
                 ARGS --display 1:320x240:0x336699:0x400:One --file pointer4.png=${LV_ICON_FIXTURES}/pointer4.png
                      --icon 16x16=${LV_ICON_FIXTURES}/green16.png --icon 32x32:default=${LV_ICON_FIXTURES}/blue32.png
                 DEPENDS ${LV_ICON_FIXTURES}/pointer4.png ${LV_ICON_FIXTURES}/green16.png ${LV_ICON_FIXTURES}/blue32.png)
  add_dependencies(ui_windows_xvfb_test windows_xvfb_icons_applet)
  # DEFAULTICON at the screen's scale: the application's 24 x 24 picture and the sizes
  # made from it, in the tray of a bus of the test's own.
  set(LV_XVFB_TRAY ${CMAKE_BINARY_DIR}/tests/ui/windows_exe/defaulttray)
  lv_assemble(OUTPUT ${LV_XVFB_TRAY}.lvc SOURCE ${LV_ICON_FIXTURES}/defaulttray.lvs LABELS ${LV_XVFB_TRAY}.labels)
  lv_make_applet(OUTPUT ${LV_XVFB_TRAY}.lva CHUNK ${LV_XVFB_TRAY}.lvc LABELS ${LV_XVFB_TRAY}.labels
                 TARGET windows_xvfb_defaulttray_applet
                 ARGS --display 1:320x240:0x336699:0x400:One --icon 24x24=${LV_ICON_FIXTURES}/yellow24.png
                 DEPENDS ${LV_ICON_FIXTURES}/yellow24.png)
  add_dependencies(ui_windows_xvfb_test windows_xvfb_defaulttray_applet)
  # A strip from a linked menu named by the declared display: its pointer, its keys, the
  # focus after it and after a requester.
  set(LV_XVFB_MENU ${CMAKE_BINARY_DIR}/tests/ui/windows_exe/xvfbmenu)
  set(LV_MENU_FIXTURES ${CMAKE_CURRENT_LIST_DIR}/menus_fixtures)
  lv_assemble(OUTPUT ${LV_XVFB_MENU}.lvc SOURCE ${LV_MENU_FIXTURES}/xvfbmenu.lvs LABELS ${LV_XVFB_MENU}.labels)
  lv_make_applet(OUTPUT ${LV_XVFB_MENU}.lva CHUNK ${LV_XVFB_MENU}.lvc LABELS ${LV_XVFB_MENU}.labels
                 TARGET windows_xvfb_menu_applet
                 ARGS --menu 5=${LV_MENU_FIXTURES}/xvfbmenu.menu --display 1:320x240:0x336699:0x400:Menus:5
                 DEPENDS ${LV_MENU_FIXTURES}/xvfbmenu.menu)
  add_dependencies(ui_windows_xvfb_test windows_xvfb_menu_applet)
  # Display 1 declared as a desktop display: its picture is the desktop at the start.
  set(LV_XVFB_DESKTOP ${CMAKE_BINARY_DIR}/tests/ui/desktopgrab/desktopgrab)
  lv_assemble(OUTPUT ${LV_XVFB_DESKTOP}.lvc SOURCE ${CMAKE_CURRENT_LIST_DIR}/desktopgrab_fixtures/desktopgrab.lvs
              LABELS ${LV_XVFB_DESKTOP}.labels)
  lv_make_applet(OUTPUT ${LV_XVFB_DESKTOP}.lva CHUNK ${LV_XVFB_DESKTOP}.lvc LABELS ${LV_XVFB_DESKTOP}.labels
                 TARGET windows_xvfb_desktop_applet
                 ARGS --display 1:320x240:0x336699:0x400:Desk --desktop)
  add_dependencies(ui_windows_xvfb_test windows_xvfb_desktop_applet)
endif()
# Remembered placement across runs on the X server: one applet identifier, the display
# declared with rememberposition, once more with sizeable as well.
if(LV_XTST_FOUND)
  set(LV_PLACEMENT_OUT ${CMAKE_BINARY_DIR}/tests/ui/placement)
  lv_assemble(OUTPUT ${LV_PLACEMENT_OUT}/place.lvc SOURCE ${CMAKE_CURRENT_LIST_DIR}/placement_fixtures/place.lvs
              LABELS ${LV_PLACEMENT_OUT}/place.labels)
  foreach(variant place:0x8000400 placesizeable:0x8000402)
    string(REPLACE ":" ";" parts ${variant})
    list(GET parts 0 stem)
    list(GET parts 1 flags)
    lv_make_applet(OUTPUT ${LV_PLACEMENT_OUT}/${stem}.lva CHUNK ${LV_PLACEMENT_OUT}/place.lvc
                   LABELS ${LV_PLACEMENT_OUT}/place.labels TARGET placement_applet_${stem}
                   ARGS --identifier org.lumivarra.placementxvfb --display 1:200x150:0x00FF00:${flags}:Placed)
    add_dependencies(ui_windows_xvfb_test placement_applet_${stem})
  endforeach()
endif()
