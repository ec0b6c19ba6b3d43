// The error object that failed operations answer or deliver.
#include "deliver.h"

#include "json.h"

std::string errorJSON(const Error& error) {
    JsonRecord j = JsonRecord::object();
    j["error"] = error.message;
    if (!error.code.empty()) j["code"] = error.code;
    return jsonCompact(j);
}
