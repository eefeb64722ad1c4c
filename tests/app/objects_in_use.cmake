# Script code run inside a command (metamethods of its option tables, comparators, ForEach
# functions) that frees the command's object, through the runtime executable.
# Objects that read another object's memory hold or follow it (object_sources_applet_test).
lv_add_test(app_objects_in_use_applet_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/objects_in_use_applet_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/object_sources_applet_test.cpp
  LABELS app)
add_dependencies(app_objects_in_use_applet_test lumivarra lvasm lvlink)
