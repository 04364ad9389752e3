# The launcher renders its ready screen with no display and exits 0.
add_test(NAME smoke.screenshot
  COMMAND ${CMAKE_COMMAND} -E env --unset=SDL_VIDEODRIVER --unset=DISPLAY
    BKF_LAUNCHER_SHOT=${CMAKE_CURRENT_BINARY_DIR}/smoke.bmp ${BKF_LAUNCHER})

# Without a display the launcher ends at once with status 1, saying so, rather than open
# a window that no one sees (SDL would fall back to one) and hold the data folder's claim
# meanwhile: no lock is made.
add_test(NAME smoke.no_display
  COMMAND ${CMAKE_COMMAND} -E env --unset=SDL_VIDEODRIVER --unset=DISPLAY
    --unset=WAYLAND_DISPLAY BKF_HOME=${CMAKE_CURRENT_BINARY_DIR}/no-display/data
    sh -c "rm -rf \"$1\"; \"$0\"; s=$?; test $s = 1 && ! test -e \"$1\" && echo fine"
    ${BKF_LAUNCHER} ${CMAKE_CURRENT_BINARY_DIR}/no-display)
set_tests_properties(smoke.no_display PROPERTIES TIMEOUT 20
  PASS_REGULAR_EXPRESSION "launcher: no display to show the window on.*fine")
