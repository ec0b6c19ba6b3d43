// Random UUIDs from libuuid.
#include "uuid.h"

#include <uuid/uuid.h>

std::string newUUID() {
    uuid_t raw;
    uuid_generate_random(raw);
    char text[37];
    uuid_unparse_lower(raw, text);
    return text;
}
