# Sample files: readers, writers and sources against fixture files the tests build
# byte by byte, with libsndfile as the outside reader of our files.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LV_SNDFILE REQUIRED IMPORTED_TARGET sndfile)
add_library(lv_media_fixtures STATIC ${CMAKE_CURRENT_LIST_DIR}/media_fixtures.cpp)

lv_add_test(media_files_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_files_test.cpp
  LIBS lv_media lv_media_fixtures PkgConfig::LV_SNDFILE
  LABELS media parse)

lv_add_test(media_mixer_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_mixer_test.cpp
  LIBS lv_media
  LABELS media)

# Applets run by the built runtime with the null sink rendering to a file.
file(GLOB LV_MEDIA_APPLET_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/media_applets/*.lvs)
set(LV_MEDIA_APPLETS "")
foreach(src ${LV_MEDIA_APPLET_SOURCES})
  get_filename_component(stem ${src} NAME_WE)
  set(out ${CMAKE_BINARY_DIR}/tests/media/applets/${stem})
  lv_assemble(OUTPUT ${out}.lvc SOURCE ${src} LABELS ${out}.labels)
  set(extra "")
  if(stem STREQUAL "linked")
    set(extra ARGS --object 4:1:ramp480.wav:${CMAKE_CURRENT_LIST_DIR}/media_applets/ramp480.wav
        DEPENDS ${CMAKE_CURRENT_LIST_DIR}/media_applets/ramp480.wav)
  endif()
  lv_make_applet(OUTPUT ${out}.lva CHUNK ${out}.lvc LABELS ${out}.labels TARGET media_applet_${stem} ${extra})
  list(APPEND LV_MEDIA_APPLETS media_applet_${stem})
endforeach()
lv_add_test(media_applet_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_applet_test.cpp ${CMAKE_CURRENT_LIST_DIR}/media_fixtures.cpp
          ${CMAKE_CURRENT_LIST_DIR}/cdxl_fixture.cpp
  LABELS media threads)
add_dependencies(media_applet_test lumivarra lvasm lvlink ${LV_MEDIA_APPLETS})
target_compile_definitions(media_applet_test PRIVATE LV_C_COMPILER="${CMAKE_C_COMPILER}")
# The mirror test plug-in (tests/ui/displays.cmake) watches a display a video plays on.
add_dependencies(media_applet_test testplugin_mirrorplug)
target_compile_definitions(media_applet_test PRIVATE LV_MIRRORPLUG="${CMAKE_BINARY_DIR}/testplugins/mirrorplug")
# ... and the test display adapter (its framebuffer probed after each blit) shows one.
add_dependencies(media_applet_test testadapter_plugin)
target_compile_definitions(media_applet_test PRIVATE LV_TESTADAPTER="${CMAKE_BINARY_DIR}/testplugins/testadapter")

lv_add_test(media_samples_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_samples_test.cpp
  LIBS lv_media
  LABELS media)

lv_add_test(media_stress_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_stress_test.cpp
  LIBS lv_media
  LABELS media threads)

lv_add_test(media_adapter_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_adapter_test.cpp
  LIBS lv_media
  LABELS media)

# The ProTracker player against references computed in the test from modules its
# writer builds.
lv_add_test(media_module_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_module_test.cpp ${CMAKE_CURRENT_LIST_DIR}/module_fixture.cpp
  LIBS lv_media lv_media_fixtures
  LABELS media parse)

# Musics and modules played by the runtime executable.
lv_add_test(media_music_applet_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_music_applet_test.cpp ${CMAKE_CURRENT_LIST_DIR}/media_fixtures.cpp
          ${CMAKE_CURRENT_LIST_DIR}/module_fixture.cpp
  LIBS lv_media PkgConfig::LV_SNDFILE
  LABELS media threads)
add_dependencies(media_music_applet_test lumivarra ${LV_MEDIA_APPLETS})

lv_add_test(media_music_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_music_test.cpp ${CMAKE_CURRENT_LIST_DIR}/module_fixture.cpp
  LIBS lv_media lv_media_fixtures PkgConfig::LV_SNDFILE
  LABELS media threads)

# The native decoder against files libsndfile writes in the test.
lv_add_test(media_native_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_native_test.cpp
  LIBS lv_media lv_media_fixtures PkgConfig::LV_SNDFILE
  LABELS media parse threads)

lv_add_test(media_music_adapter_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_music_adapter_test.cpp ${CMAKE_CURRENT_LIST_DIR}/module_fixture.cpp
  LIBS lv_media lv_media_fixtures
  LABELS media threads)

# Video streams: the YUV conversions, the CDXL reader against its writer fixture, and the
# FFmpeg module against files and decodes of the ffmpeg tool (its decoders run threads).
lv_add_test(media_video_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_video_test.cpp ${CMAKE_CURRENT_LIST_DIR}/cdxl_fixture.cpp
          ${CMAKE_CURRENT_LIST_DIR}/media_ffvideo_test.cpp
  LIBS lv_media
  LABELS media parse threads)

# The video test plug-in (tests/plugins/testvideo.cpp): the scripted stream of the
# player's tests, loaded by them as a plug-in.
add_library(testplugin_testvideo MODULE ${CMAKE_SOURCE_DIR}/tests/plugins/testvideo.cpp)
set_target_properties(testplugin_testvideo PROPERTIES
  PREFIX "" OUTPUT_NAME testvideo SUFFIX ".lvp"
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/media/plugin
  CXX_VISIBILITY_PRESET hidden)

# The video player engine's threads against the CDXL reader and a scripted stream.
lv_add_test(media_videoplayer_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_videoplayer_test.cpp ${CMAKE_CURRENT_LIST_DIR}/cdxl_fixture.cpp
  LIBS lv_media lv_media_fixtures lv_ui lv_images lv_raster lv_runtime
  LABELS media threads)
add_dependencies(media_videoplayer_test testplugin_testvideo)

# Where the tests find the FFmpeg video module (the runtime finds it beside itself).
# The ffmpeg tool's fixtures are made once per build tree, shared by the test processes;
# a checked tree takes the folder of the tree whose tools it uses, so that the ASan+UBSan
# and TSan passes do not each encode them again (they depend on the ffmpeg tool alone).
set(lv_ffvideo_fixture_tree ${CMAKE_BINARY_DIR})
if(LV_HOST_TOOLS)
  get_filename_component(lv_ffvideo_fixture_tree ${LV_HOST_TOOLS} DIRECTORY)
endif()
target_compile_definitions(media_video_test PRIVATE
  LV_FFVIDEO_FIXTURE_DIR="${lv_ffvideo_fixture_tree}/tests/media/ffvideo-fixtures")
foreach(t media_video_test media_videoplayer_test)
  if(TARGET lv_ffvideo)
    target_compile_definitions(${t} PRIVATE LV_FFVIDEO_MODULE_PATH="$<TARGET_FILE:lv_ffvideo>")
    add_dependencies(${t} lv_ffvideo)
  else()
    target_compile_definitions(${t} PRIVATE LV_FFVIDEO_MODULE_PATH="")
  endif()
endforeach()

# A native video opened, played, stopped and closed a few hundred times by the runtime
# executable, its resident memory read by the applet: an unsanitized build's measure.
lv_add_test(media_churn_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_churn_test.cpp ${CMAKE_CURRENT_LIST_DIR}/media_fixtures.cpp
  LABELS media plain)
add_dependencies(media_churn_test lumivarra ${LV_MEDIA_APPLETS})
if(TARGET lv_ffvideo)
  add_dependencies(media_churn_test lv_ffvideo)
endif()

# The player's test hooks as a library the runtime loads (LV_VIDEO_TEST_HOOK): decoders
# that stop as on a busy machine, and a record of the pictures shown.
add_library(testplugin_videostall MODULE ${CMAKE_CURRENT_LIST_DIR}/videostall_hook.cpp)
set_target_properties(testplugin_videostall PROPERTIES PREFIX "" OUTPUT_NAME videostall
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/testplugins CXX_VISIBILITY_PRESET hidden)
target_include_directories(testplugin_videostall PRIVATE ${CMAKE_SOURCE_DIR})
add_dependencies(media_applet_test testplugin_videostall)
target_compile_definitions(media_applet_test PRIVATE LV_VIDEOSTALL="${CMAKE_BINARY_DIR}/testplugins/videostall.so")
