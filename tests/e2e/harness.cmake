# The harness every page flow and page benchmark runs the real application with: the
# WebDriver client and one application session under Xvfb. Included by tests/e2e and bench/.
include_guard(GLOBAL)
pkg_check_modules(E2E_PIXBUF REQUIRED IMPORTED_TARGET GLOBAL gdk-pixbuf-2.0)
pkg_check_modules(E2E_XTEST REQUIRED IMPORTED_TARGET GLOBAL x11 xtst)

add_library(e2e_harness STATIC ${CMAKE_CURRENT_LIST_DIR}/app_session.cpp ${CMAKE_CURRENT_LIST_DIR}/page_helpers.cpp
            ${CMAKE_CURRENT_LIST_DIR}/webdriver_client.cpp)
target_include_directories(e2e_harness PUBLIC ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(e2e_harness PUBLIC nlohmann_json::nlohmann_json OpenSSL::Crypto)
target_compile_definitions(e2e_harness PUBLIC
  TARROW_APP_BINARY="$<TARGET_FILE:tarrow-ftp>"
  TARROW_E2E_OUTPUT="${PROJECT_BINARY_DIR}/tests/e2e/output"
  TARROW_LSAN_SUPP="${PROJECT_SOURCE_DIR}/tests/fixtures/lsan.supp")
add_dependencies(e2e_harness tarrow-ftp)
