# children.cpp: spawn, finish_child and the guard called directly, and through fake
# installers a cancel reaching the group, ends that take their time, a failed wait and
# the bounded wait at shutdown.
#   children.Children.*
bkf_gtest(bkf_test_children AREA children test_children.cpp)
