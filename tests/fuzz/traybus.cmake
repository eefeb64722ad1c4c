# The tray item's and its dbusmenu's method handlers on method calls built from the input:
# any path, interface and member of theirs with arguments of any type and value.
if(COMMAND lv_add_fuzzer)
  lv_add_fuzzer(platform_traybus_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/traybus_fuzz.cpp LIBS lv_platform PkgConfig::LV_DBUS
                  CORPUS ${CMAKE_CURRENT_LIST_DIR}/traybus_corpus)
endif()
