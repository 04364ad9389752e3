# Hostile children and settings through the real launcher in a real window: fake
# installers and games that misbehave on purpose, paths and environments that do not
# fit, full disks and missing fonts. The files live in tests/window beside the harness
# they share with the window area; their entries are hostile.<group>.<method>, labelled
# hostile and window (every test of the real-window harness).
set(BKF_HOSTILE_FILES test_children.py test_data.py test_detached.py test_env.py
  test_inherited.py test_lifecycle.py test_nothing_lost.py test_output.py test_planted.py
  test_status_limit.py)
# bkf_signal_note stands in for the installer's interpreter and for the game, noting the
# signal state the launcher gave them (test_inherited.py).
add_executable(bkf_signal_note signal_note.cpp)
bkf_unittest(AREA hostile LABELS window DIR ${CMAKE_CURRENT_SOURCE_DIR}/window
  FILES ${BKF_HOSTILE_FILES}
  ENV BKF_LAUNCHER=${BKF_LAUNCHER} BKF_RENDER=$<TARGET_FILE:bkf_render>
    BKF_SIGNAL_NOTE_PROGRAM=$<TARGET_FILE:bkf_signal_note>)
