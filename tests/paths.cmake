# paths.cpp: the directory strings from the environment, open_regular, the claim on the
# data folder.
#   paths.Dirs.*, paths.Files.*, paths.Claim.*
bkf_gtest(bkf_test_paths AREA paths test_paths.cpp)
