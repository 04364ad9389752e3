# launcher.cpp: events, focus and actions (a virtual controller included), the pointer's
# settling, fullscreen, and frames drawn only when the picture changes.
#   launcher.Input.*
bkf_gtest(bkf_test_launcher AREA launcher test_launcher.cpp)
