# The frameless chrome's hit test (the GTK shell itself is tested under Xvfb in tests/app).
tesmar_unit_test(test_chrome test_chrome.cpp)
# The web view's navigation and sender rules, which both shells apply.
tesmar_unit_test(test_shellpolicy test_shellpolicy.cpp)
# The page's build step (its sections joined, its script's hash in its policy) and the development host's widening.
tesmar_unit_test(test_pagepolicy test_pagepolicy.cpp)
target_link_libraries(test_pagepolicy PRIVATE tesmar_pagepolicy)
# The host's start-up and shutdown, on a recording shell against fake services.
tesmar_unit_test(test_host test_host.cpp)
# The development host as a process: its connection limits and its end on SIGTERM.
tesmar_unit_test(test_devhost ${CMAKE_CURRENT_LIST_DIR}/test_devhost.cpp)
add_dependencies(test_devhost tesmar-devhost)
target_compile_definitions(test_devhost PRIVATE TESMAR_DEVHOST="$<TARGET_FILE:tesmar-devhost>")
# The player's reports and commands, and their mapping to the desktop's media controls (no bus).
tesmar_unit_test(test_mediastate test_mediastate.cpp)
