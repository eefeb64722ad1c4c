# Each input is a handful of path commands, milliseconds of work: twenty seconds is a hang
# (an angle loop that stops changing a huge angle shows as one, and never ends). The limit
# is of wall time, and the fuzz runs go at the lowest priority beside other tests: two
# seconds could pass while an honest input waited for a core.
# Only the fuzz tree defines lv_add_fuzzer; the normal tree also reads this folder.
if(COMMAND lv_add_fuzzer)
  find_package(Freetype REQUIRED)
  lv_add_fuzzer(vectorpath_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/vectorpath_fuzz.cpp LIBS lv_text lv_images Freetype::Freetype
                CORPUS ${CMAKE_CURRENT_LIST_DIR}/vectorpath_corpus
                TIMEOUT 20)
endif()
