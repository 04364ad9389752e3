# installer_control.cpp, through fake installers that the tests write (a few lines of sh
# or Python each), and its line protocol fed directly.
#   installer.Installer.*: status query, build run, outcomes, limits.
#   installer.Protocol.*: line assembly and the protocol table.
bkf_gtest(bkf_test_installer_control AREA installer test_installer_control.cpp)
