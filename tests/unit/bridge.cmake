# The bindings' host end; needs the whole host behind it.
if(TARGET tesmar_stores AND TARGET tesmar_music AND TARGET tesmar_audio)
  tesmar_unit_test(test_bridge test_bridge.cpp)
endif()
