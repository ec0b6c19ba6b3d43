// The delivery function of asynchronous operations and the error object they deliver on failure.
#pragma once

#include <functional>
#include <string>

#include "result.h"

// Hands (reqID, payload JSON text) to the page. Callable from any thread, any number of times; returns at once.
using DeliverFunc = std::function<void(const std::string& reqID, const std::string& payload)>;

// {"error": message}, or {"error": message, "code": code} when the error has a code; compact.
std::string errorJSON(const Error& error);
