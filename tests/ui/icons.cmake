# Icons: the native icon format's writer and reader, the ICO image body, stored icon tails,
# and applets run by the built runtime (the icon commands, linked icons, icon plug-ins, the
# tray over a private bus). "threads": the runtime it runs is threaded, so the TSan tree
# runs these too.
lv_add_test(ui_icons_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/icons_test.cpp LIBS lv_ui LABELS ui threads)
lv_assemble(OUTPUT ${CMAKE_BINARY_DIR}/tests/ui/icons/icons.lvc SOURCE ${CMAKE_CURRENT_LIST_DIR}/icons_fixtures/icons.lvs
            LABELS ${CMAKE_BINARY_DIR}/tests/ui/icons/icons.labels)
lv_make_applet(OUTPUT ${CMAKE_BINARY_DIR}/tests/ui/icons/icons.lva CHUNK ${CMAKE_BINARY_DIR}/tests/ui/icons/icons.lvc
               LABELS ${CMAKE_BINARY_DIR}/tests/ui/icons/icons.labels TARGET icons_applet
               ARGS --file two.png=${CMAKE_CURRENT_LIST_DIR}/icons_fixtures/two.png
                    --object 15:3:two.png:${CMAKE_CURRENT_LIST_DIR}/icons_fixtures/two.png
                    --icon 16x16=${CMAKE_CURRENT_LIST_DIR}/icons_fixtures/green16.png
               DEPENDS ${CMAKE_CURRENT_LIST_DIR}/icons_fixtures/two.png
                       ${CMAKE_CURRENT_LIST_DIR}/icons_fixtures/green16.png)
# The same script with a 20 x 20 picture in the 16 x 16 application-icon slot.
lv_make_applet(OUTPUT ${CMAKE_BINARY_DIR}/tests/ui/icons/badicon.lva CHUNK ${CMAKE_BINARY_DIR}/tests/ui/icons/icons.lvc
               TARGET icons_badicon_applet
               ARGS --icon 16x16=${CMAKE_CURRENT_LIST_DIR}/icons_fixtures/green20.png
               DEPENDS ${CMAKE_CURRENT_LIST_DIR}/icons_fixtures/green20.png)
lv_assemble(OUTPUT ${CMAKE_BINARY_DIR}/tests/ui/icons/tray.lvc SOURCE ${CMAKE_CURRENT_LIST_DIR}/icons_fixtures/tray.lvs
            LABELS ${CMAKE_BINARY_DIR}/tests/ui/icons/tray.labels)
lv_make_applet(OUTPUT ${CMAKE_BINARY_DIR}/tests/ui/icons/tray.lva CHUNK ${CMAKE_BINARY_DIR}/tests/ui/icons/tray.lvc
               LABELS ${CMAKE_BINARY_DIR}/tests/ui/icons/tray.labels TARGET icons_tray_applet
               ARGS --title "Tray Test" --identifier org.example.traytest)
lv_assemble(OUTPUT ${CMAKE_BINARY_DIR}/tests/ui/icons/notify.lvc SOURCE ${CMAKE_CURRENT_LIST_DIR}/icons_fixtures/notify.lvs
            LABELS ${CMAKE_BINARY_DIR}/tests/ui/icons/notify.labels)
lv_make_applet(OUTPUT ${CMAKE_BINARY_DIR}/tests/ui/icons/notify.lva CHUNK ${CMAKE_BINARY_DIR}/tests/ui/icons/notify.lvc
               LABELS ${CMAKE_BINARY_DIR}/tests/ui/icons/notify.labels TARGET icons_notify_applet)
lv_assemble(OUTPUT ${CMAKE_BINARY_DIR}/tests/ui/icons/adapter.lvc SOURCE ${CMAKE_CURRENT_LIST_DIR}/icons_fixtures/adapter.lvs
            LABELS ${CMAKE_BINARY_DIR}/tests/ui/icons/adapter.labels)
lv_make_applet(OUTPUT ${CMAKE_BINARY_DIR}/tests/ui/icons/adapter.lva CHUNK ${CMAKE_BINARY_DIR}/tests/ui/icons/adapter.lvc
               LABELS ${CMAKE_BINARY_DIR}/tests/ui/icons/adapter.labels TARGET icons_adapter_applet
               ARGS --display 1:320x240:0x336699:0x400:One)
add_dependencies(ui_icons_test lumivarra icons_applet icons_badicon_applet icons_tray_applet icons_notify_applet
                 icons_adapter_applet testadapter_plugin)
target_compile_definitions(ui_icons_test PRIVATE LV_TESTPLUGIN_DIR="${CMAKE_BINARY_DIR}/testplugins")
# Linked icons: a stored icon (a linked brush, a linked picture with a selected image, a
# picture read from disk) and a linked native icon file as the application's icons; the
# same script with a linked file that is no icon.
file(WRITE ${CMAKE_BINARY_DIR}/tests/ui/icons/stored.txt
     "# icon 7\nbrush 5 standard\nfile g20.png=${CMAKE_CURRENT_LIST_DIR}/icons_fixtures/green20.png,g20s.png=${CMAKE_CURRENT_LIST_DIR}/icons_fixtures/green20.png\nfile ${CMAKE_CURRENT_LIST_DIR}/icons_fixtures/two.png\n")
lv_assemble(OUTPUT ${CMAKE_BINARY_DIR}/tests/ui/icons/linked.lvc SOURCE ${CMAKE_CURRENT_LIST_DIR}/icons_fixtures/linked.lvs
            LABELS ${CMAKE_BINARY_DIR}/tests/ui/icons/linked.labels)
lv_make_applet(OUTPUT ${CMAKE_BINARY_DIR}/tests/ui/icons/linked.lva CHUNK ${CMAKE_BINARY_DIR}/tests/ui/icons/linked.lvc
               LABELS ${CMAKE_BINARY_DIR}/tests/ui/icons/linked.labels TARGET icons_linked_applet
               ARGS --display 1:320x240:0x336699:0x400:One
                    --file pens4.png=${CMAKE_CURRENT_LIST_DIR}/icons_fixtures/pens4.png
                    --object 1:5:g16.png:${CMAKE_CURRENT_LIST_DIR}/icons_fixtures/green16.png
                    --stored-icon 7=${CMAKE_BINARY_DIR}/tests/ui/icons/stored.txt
                    --object 17:0:two.png:${CMAKE_CURRENT_LIST_DIR}/icons_fixtures/two.png
               DEPENDS ${CMAKE_BINARY_DIR}/tests/ui/icons/stored.txt ${CMAKE_CURRENT_LIST_DIR}/icons_fixtures/two.png
                       ${CMAKE_CURRENT_LIST_DIR}/icons_fixtures/pens4.png
                       ${CMAKE_CURRENT_LIST_DIR}/icons_fixtures/green16.png ${CMAKE_CURRENT_LIST_DIR}/icons_fixtures/green20.png)
lv_make_applet(OUTPUT ${CMAKE_BINARY_DIR}/tests/ui/icons/linkedbad.lva CHUNK ${CMAKE_BINARY_DIR}/tests/ui/icons/linked.lvc
               TARGET icons_linkedbad_applet
               ARGS --object 17:0:g16.png:${CMAKE_CURRENT_LIST_DIR}/icons_fixtures/green16.png
               DEPENDS ${CMAKE_CURRENT_LIST_DIR}/icons_fixtures/green16.png)
# Icon plug-ins: the test loader and saver, and the interface's icon slots.
add_library(testplugin_iconplugin MODULE ${CMAKE_SOURCE_DIR}/tests/plugins/iconplugin.cpp)
set_target_properties(testplugin_iconplugin PROPERTIES PREFIX "" OUTPUT_NAME iconplugin SUFFIX ".lvp"
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/testplugins CXX_VISIBILITY_PRESET hidden)
lv_assemble(OUTPUT ${CMAKE_BINARY_DIR}/tests/ui/icons/iconplug.lvc SOURCE ${CMAKE_CURRENT_LIST_DIR}/icons_fixtures/iconplug.lvs
            LABELS ${CMAKE_BINARY_DIR}/tests/ui/icons/iconplug.labels)
lv_make_applet(OUTPUT ${CMAKE_BINARY_DIR}/tests/ui/icons/iconplug.lva CHUNK ${CMAKE_BINARY_DIR}/tests/ui/icons/iconplug.lvc
               LABELS ${CMAKE_BINARY_DIR}/tests/ui/icons/iconplug.labels TARGET icons_iconplug_applet)
add_dependencies(ui_icons_test icons_linked_applet icons_linkedbad_applet icons_iconplug_applet testplugin_iconplugin)
