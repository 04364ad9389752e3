# The desktop session's texts and decisions (tests/test_session.cpp); its calls against
# mock services are the window area's session tests (tests/window/test_session.py).
bkf_gtest(bkf_test_session AREA session test_session.cpp)
