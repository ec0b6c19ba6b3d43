# Outbound HTTP (the shared libcurl transport) and the deployment values it is pointed at.
add_library(tesmar_http STATIC httpclient.cpp deployment.cpp)
target_link_libraries(tesmar_http PUBLIC tesmar_base CURL::libcurl)
# deployment_values.h comes from cmake/deployment.cmake.
target_include_directories(tesmar_http PRIVATE ${TESMAR_GENERATED_DIR})
