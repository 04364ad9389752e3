# The launcher in the player's language.
#   language.Language.*: the language the locale variables choose, translations whose
#     conversions differ (refused by the launcher and by the build's own check of the
#     catalogues, bkf_check_catalogue), broken catalogues (tests/test_language.cpp).
#   language.Script.*: the face for each script, line breaks of Chinese, Japanese,
#     Korean, Thai and of paths, "…" at a grapheme, right-to-left runs on one baseline
#     and the mirrored screens (tests/test_script.cpp, with the small catalogues of
#     tests/scripts).
#   language.po.<lang>: each catalogue of po/LINGUAS passes msgfmt --check, and has no
#     untranslated or fuzzy entry (after scripts/pot merged a new text, say).
#   language.pot_current: po/brackenfold-launcher.pot is what scripts/pot extracts from
#     the sources today.
#   language.scripts.*: no text drawn as boxes (tesseract reads the titles back), English
#     where no installed face has a language's letters, long texts of every script in
#     their room, the mirrored Arabic screens (tests/test_scripts.py).
#   language.language_screens.*: every screen in every language fits (the real
#     launcher's screenshot mode and bkf_render, with the build's own catalogues).
bkf_gtest(bkf_test_language AREA language test_language.cpp)
bkf_gtest(bkf_test_script AREA language test_script.cpp)
if(TARGET bkf_check_catalogue)
  target_compile_definitions(bkf_test_language PRIVATE
    BKF_CHECK_CATALOGUE="$<TARGET_FILE:bkf_check_catalogue>")
else()
  target_compile_definitions(bkf_test_language PRIVATE BKF_CHECK_CATALOGUE="false")
endif()

foreach(lang ${BKF_LANGUAGES})
  add_test(NAME language.po.${lang}
    COMMAND ${BKF_MSGFMT} --check --statistics --output-file=/dev/null
      ${PROJECT_SOURCE_DIR}/po/${lang}.po)
  set_tests_properties(language.po.${lang} PROPERTIES LABELS language
    FAIL_REGULAR_EXPRESSION "fuzzy|untranslated")
endforeach()
add_test(NAME language.pot_current COMMAND ${PROJECT_SOURCE_DIR}/scripts/pot --check)
set_tests_properties(language.pot_current PROPERTIES LABELS language TIMEOUT 60)
bkf_unittest(AREA language DIR ${CMAKE_CURRENT_SOURCE_DIR}
  FILES test_language_screens.py test_scripts.py
  ENV BKF_LAUNCHER=${BKF_LAUNCHER} BKF_RENDER=$<TARGET_FILE:bkf_render>
    BKF_LOCALEDIR=${PROJECT_BINARY_DIR}/locale)
