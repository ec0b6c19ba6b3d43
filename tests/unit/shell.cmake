# The frameless chrome's hit test (the GTK shell itself is tested under Xvfb in tests/app).
tesmar_unit_test(test_chrome test_chrome.cpp)
