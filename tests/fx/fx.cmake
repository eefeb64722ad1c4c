# Transition effects: every built effect on headless displays (frames, pixels, seeking,
# seeds), the classes and maps, and the commands run by the runtime executable.
lv_add_test(fx_effects_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/fx_effects_test.cpp ${CMAKE_CURRENT_LIST_DIR}/pixel_scan.cpp
  LIBS lv_fx lv_ui lv_images lv_raster lv_runtime lv_text LABELS fx)
lv_add_test(fx_commands_applet_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/fx_commands_applet_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pixel_scan.cpp
  LIBS lv_formats_fixtures LABELS fx)
add_dependencies(fx_commands_applet_test lumivarra lvasm lvlink)
# The scans over every pixel of every frame: unoptimised and checked, as the rest of the
# test code is built, they were most of these tests' time. Optimised, the header made for
# the unoptimised tests does not fit them.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/pixel_scan.cpp PROPERTIES COMPILE_OPTIONS "-O2"
  SKIP_PRECOMPILE_HEADERS ON)
