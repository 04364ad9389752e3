# installer_control.cpp, through fake installers that the tests write (a few lines of sh
# or Python each), and its line protocol fed directly.
#   installer.Installer.*: status query, build run, outcomes, limits.
#   installer.Protocol.*: line assembly and the protocol table.
bkf_gtest(bkf_test_installer_control AREA installer test_installer_control.cpp)
# The areas of the other core modules, one file each. tests/CMakeLists.txt includes the
# areas it names; these are included from here until it names them too (include_guard
# keeps a second include from defining them twice).
foreach(area children paths launcher)
  include(${CMAKE_CURRENT_LIST_DIR}/${area}.cmake)
endforeach()
