# Whether a watched thread moves: crowded processors, and threads asleep for good.
lv_add_test(platform_progress_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/progress_test.cpp LIBS lv_platform
  LABELS platform threads)
