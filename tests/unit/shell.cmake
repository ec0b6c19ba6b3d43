# The frameless chrome's hit test (the GTK shell itself is tested under Xvfb in tests/app).
tesmar_unit_test(test_chrome test_chrome.cpp)
# The page's policy: the build step's script hash and the development host's widening.
tesmar_unit_test(test_pagepolicy test_pagepolicy.cpp)
target_link_libraries(test_pagepolicy PRIVATE tesmar_pagepolicy)
