# The test card of every kind (tools/make_kinds_card.sh): made with Debian's encoders, when
# they are installed, and recovered through snapwell-recover file for file.
add_test(NAME test_cli_kinds_card
         COMMAND sh ${PROJECT_SOURCE_DIR}/tools/make_kinds_card.sh ${PROJECT_BINARY_DIR}/kinds-card ${PROJECT_BINARY_DIR})
set_tests_properties(test_cli_kinds_card PROPERTIES ENVIRONMENT "SNW_TEST=1;CHECK=1" SKIP_RETURN_CODE 77 TIMEOUT 600)
