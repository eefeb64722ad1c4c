# The CDXL reader over arbitrary bytes: open, read and decode every packet, seek.
# Only the fuzz tree defines lv_add_fuzzer.
if(COMMAND lv_add_fuzzer)
  lv_add_fuzzer(cdxl_fuzz
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/cdxl_fuzz.cpp
    LIBS lv_media
    CORPUS ${CMAKE_CURRENT_LIST_DIR}/cdxl_corpus)
endif()

# The FFmpeg module's open and packet loop over arbitrary bytes in a memory file, built
# into the target (not loaded) so that the fuzzer sees its branches.
if(COMMAND lv_add_fuzzer AND TARGET PkgConfig::LV_FFMPEG)
  lv_add_fuzzer(ffvideo_fuzz
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ffvideo_fuzz.cpp ${CMAKE_SOURCE_DIR}/media/ffmpeg/ffvideo.cpp
    LIBS lv_media PkgConfig::LV_FFMPEG
    CORPUS ${CMAKE_CURRENT_LIST_DIR}/ffvideo_corpus)
endif()
