# The desktop dialogs' helper process through the built runtime on private X servers: a
# display server lost under it, its death, the runtime's memory over many dialogs. The
# hook library the helper gives the dialog module cancels each dialog once it is mapped.
lv_add_test(ui_dialog_helper_run_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dialog_helper_run_test.cpp
  LABELS platform threads)
add_dependencies(ui_dialog_helper_run_test lumivarra lvlink lvasm)
if(TARGET lv_gtkdialogs)
  add_library(lv_dialog_cancel_hook MODULE ${CMAKE_CURRENT_LIST_DIR}/dialog_cancel_hook.cpp)
  set_target_properties(lv_dialog_cancel_hook PROPERTIES PREFIX "" OUTPUT_NAME dialog_cancel_hook
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/testplugins CXX_VISIBILITY_PRESET hidden)
  target_include_directories(lv_dialog_cancel_hook PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(lv_dialog_cancel_hook PRIVATE PkgConfig::LV_GTK3)
  # Says where a message box's buttons lie and which has the focus (dialog_buttons_hook.cpp).
  add_library(lv_dialog_buttons_hook MODULE ${CMAKE_CURRENT_LIST_DIR}/dialog_buttons_hook.cpp)
  set_target_properties(lv_dialog_buttons_hook PROPERTIES PREFIX "" OUTPUT_NAME dialog_buttons_hook
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/testplugins CXX_VISIBILITY_PRESET hidden)
  target_include_directories(lv_dialog_buttons_hook PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(lv_dialog_buttons_hook PRIVATE PkgConfig::LV_GTK3)
  add_dependencies(ui_dialog_helper_run_test lv_gtkdialogs lv_dialog_cancel_hook lv_dialog_buttons_hook)
endif()
target_compile_definitions(ui_dialog_helper_run_test PRIVATE
  LV_CANCEL_HOOK="${CMAKE_BINARY_DIR}/testplugins/dialog_cancel_hook.so"
  LV_BUTTONS_HOOK="${CMAKE_BINARY_DIR}/testplugins/dialog_buttons_hook.so")
