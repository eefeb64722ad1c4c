# The command sweep: a runtime with every library that calls each registered command with
# hostile arguments in place of its applet's main chunk, and the test that runs it in
# slices, state by state, and gathers what it finds.
add_executable(app_command_sweep ${CMAKE_CURRENT_LIST_DIR}/command_sweep.cpp)
target_link_libraries(app_command_sweep PRIVATE lv_app lv_asm)
if(LV_SANITIZE)
  target_sources(app_command_sweep PRIVATE ${CMAKE_SOURCE_DIR}/tests/leak_suppressions.cpp)
endif()
# The hardware double-buffering state requires the test display adapter (tests/ui).
target_compile_definitions(app_command_sweep PRIVATE LV_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
  LV_TESTADAPTER_DIR="${CMAKE_BINARY_DIR}/testplugins")
# Built for its test only (the race-checking tree builds the threaded tests alone).
set_target_properties(app_command_sweep PROPERTIES EXCLUDE_FROM_ALL TRUE)
set(out ${CMAKE_BINARY_DIR}/tests/app/sweep)
lv_assemble(OUTPUT ${out}.lvc SOURCE ${CMAKE_CURRENT_LIST_DIR}/sweep_fixtures/sweep.lvs LABELS ${out}.labels)
lv_make_applet(OUTPUT ${out}.lva CHUNK ${out}.lvc LABELS ${out}.labels TARGET app_sweep_applet)
lv_add_test(app_command_sweep_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/command_sweep_test.cpp LABELS app)
add_dependencies(app_command_sweep_test app_command_sweep app_sweep_applet testadapterdb_plugin)
