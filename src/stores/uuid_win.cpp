// Random UUIDs from the system's RPC runtime (UuidCreate makes version 4 ones).
#include "uuid.h"

#include <windows.h>
#include <rpc.h>

#include <cstdio>

std::string newUUID() {
    UUID raw{};
    ::UuidCreate(&raw);
    char text[37];
    std::snprintf(text, sizeof text, "%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                  static_cast<unsigned long>(raw.Data1), raw.Data2, raw.Data3, raw.Data4[0], raw.Data4[1],
                  raw.Data4[2], raw.Data4[3], raw.Data4[4], raw.Data4[5], raw.Data4[6], raw.Data4[7]);
    return text;
}
