# The RIFF WAVE and IFF 8SVX/16SV readers over arbitrary bytes: open, read in pieces,
# seek, and load whole. Only the fuzz tree defines lv_add_fuzzer.
if(COMMAND lv_add_fuzzer)
  lv_add_fuzzer(media_samples_fuzz
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_samples_fuzz.cpp
    LIBS lv_media
    CORPUS ${CMAKE_CURRENT_LIST_DIR}/media_corpus)
  # The same over the native decoder: libsndfile, libmpg123 for MPEG audio (its full scan),
  # the AIFF rate check's chunk walk, and the rewind of a decoder that cannot seek.
  lv_add_fuzzer(media_native_fuzz
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_samples_fuzz.cpp
    LIBS lv_media
    CORPUS ${CMAKE_CURRENT_LIST_DIR}/media_native_corpus)
  target_compile_definitions(media_native_fuzz PRIVATE LV_FUZZ_SOUND_LOADERS="native")
endif()
