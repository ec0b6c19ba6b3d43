# The bindings' host end.
tesmar_unit_test(test_bridge test_bridge.cpp)
