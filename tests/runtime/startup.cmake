# Start-up and shut-down: the library table, process entry, temporary names, the script
# thread, plug-in blocks; and runs of the built runtime on applets and linked programs.
lv_add_test(startup_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/startup_test.cpp
  LIBS lv_runtime
  LABELS platform threads)
lv_add_test(startup_run_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/startup_run_test.cpp ${CMAKE_CURRENT_LIST_DIR}/headless_run_test.cpp
  LIBS lv_runtime
  LABELS platform threads plain)
# The stand-ins for system libraries that cannot be loaded are made with the C compiler.
target_compile_definitions(startup_run_test PRIVATE LV_C_COMPILER="${CMAKE_C_COMPILER}")
# The runs need the runtime, the tools and the example applets built.
add_dependencies(startup_test lumivarra lvlink applet_hello)
add_dependencies(startup_run_test lumivarra lvlink lvasm lvconstants applet_hello linked_hello applet_text)
# One stop signal to a run, its script blocked in a write or not.
lv_add_test(stop_run_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/stop_run_test.cpp
  LIBS lv_runtime
  LABELS platform threads)
add_dependencies(stop_run_test lumivarra lvlink lvasm)
