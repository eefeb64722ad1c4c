# The tutorial's applets (examples/tutorial, docs/tutorial.md) run headless as a reader
# runs them, the window one driven by the test display adapter's input script; and every
# assembler block of the docs assembled, the reference's blocks also run.
lv_add_test(examples_tutorial_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tutorial_test.cpp ${CMAKE_CURRENT_LIST_DIR}/docs_code_test.cpp
  LIBS lv_asm lv_asm_constants util
  LABELS examples)
add_dependencies(examples_tutorial_test lumivarra lvlink testadapter_plugin tutorial_applets)
