# The bindings' host end.
tesmar_unit_test(test_bridge test_bridge.cpp)
# The runner of the asynchronous bindings.
tesmar_unit_test(test_runner test_runner.cpp)
