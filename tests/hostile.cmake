# Hostile children and settings through the real launcher in a real window: fake
# installers and games that misbehave on purpose, paths and environments that do not
# fit, full disks and missing fonts. The files are tests/window/hostile_<subject>.py,
# beside the harness they share with the window area: children, output (and install.log),
# paths (and the claim), planted (links and locks another account or program leaves),
# inherited (signals, limits and a terminal the launcher is started with), detached (a
# game that leaves its descendants running), launcher (its loop and input). Their entries
# are hostile.<subject>.<method>, labelled hostile and window (every test of the
# real-window harness).
file(GLOB files RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}/window CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_SOURCE_DIR}/window/hostile_*.py)
# bkf_signal_note stands in for the installer's interpreter and for the game, noting the
# signal state the launcher gave them (hostile_inherited.py).
add_executable(bkf_signal_note signal_note.cpp)
bkf_unittest(AREA hostile LABELS window DIR ${CMAKE_CURRENT_SOURCE_DIR}/window
  FILES ${files}
  ENV BKF_LAUNCHER=${BKF_LAUNCHER} BKF_RENDER=$<TARGET_FILE:bkf_render>
    BKF_SIGNAL_NOTE_PROGRAM=$<TARGET_FILE:bkf_signal_note>)
