# The real-window road (tests/window): the launcher in a real window on a private Xvfb,
# driven by xdotool and by signals, against fake installers and games that the tests
# write, its window compared with bkf_render's exact pictures. harness.py, fakes.py and
# case.py are the harness that the hostile area, scripts/valgrind and scripts/demo use
# too. This area's files are tests/window/test_<subject>.py: typical (the whole road),
# build (failure, cancel, close), game, input, logs_line (the failure screens' logs line,
# the clipboard, a launcher at rest), display, harness, demo_script; its
# entries are window.<subject>.<method>.
file(GLOB files RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}/window CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_SOURCE_DIR}/window/test_*.py)
bkf_unittest(AREA window DIR ${CMAKE_CURRENT_SOURCE_DIR}/window FILES ${files}
  ENV BKF_LAUNCHER=${BKF_LAUNCHER} BKF_RENDER=$<TARGET_FILE:bkf_render>
  BKF_CLOSE_IN_FRAME_LIB=$<TARGET_FILE:bkf_close_in_frame>)

# The library the test of a close that comes while a frame is drawn preloads.
add_library(bkf_close_in_frame MODULE close_in_frame.cpp)
target_link_libraries(bkf_close_in_frame PRIVATE SDL2::SDL2 ${CMAKE_DL_LIBS})
