// The host end of the page's bindings: the table of the bound functions, the decoding of a call's
// arguments, and the script text that hands an asynchronous result to the page. Owns no state: the table
// captures the context it is built with. Each group of bindings lives in a file of its own (bindings_*.cpp)
// and speaks to its domain module through typed functions; only this folder knows the answers' shapes.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "json.h"
#include "result.h"
#include "runner.h"

// The window commands the page's chrome calls. The app carries them out on its window; the development host
// simulates them. Called on the window thread only.
class WindowCommands {
public:
    virtual ~WindowCommands() = default;
    // Starts the window manager's move from the pointer's last press.
    virtual void drag() = 0;
    virtual void minimize() = 0;
    // Maximises a restored window or restores a maximised one; true when the window ends up maximised.
    virtual bool toggleMaximize() = 0;
    virtual bool isMaximized() = 0;
    // Asks the window to close, as the system's close button would; the process then ends with status 0.
    virtual void close() = 0;
    // Opens an address with the desktop's default handler. Given only addresses that bridgeIsOpenableURL
    // accepts.
    virtual void openURL(const std::string& address) = 0;
};

// One bound host function: its name in the page, how many text arguments it takes, and the function that
// answers (a JSON string, or a JSON boolean for mWinIsMaximized). Asynchronous ones answer "ok" at once and
// deliver later through the delivery function the table was built with.
struct Binding {
    std::string name;
    std::size_t argCount = 0;
    std::function<JsonRecord(const std::vector<std::string>& args)> call;
};

// What the bindings work with; both must outlive the table.
struct BridgeContext {
    AsyncRunner& runner;     // every asynchronous binding's job runs here
    WindowCommands& window;  // the chrome's commands
};

// The bindings in registration order: the page's first nineteen, then the library's two.
std::vector<Binding> bridgeBindings(BridgeContext& context);

// The rejection reasons of the binding mechanism.
inline constexpr const char* kArgumentsMismatch = "function arguments mismatch";
inline constexpr const char* kArgumentNotText = "function argument is not text";

// Decodes a call's arguments (a JSON array) into `count` texts: null counts as empty text. An array of
// another length is rejected with kArgumentsMismatch, an element that is neither a string nor null with
// kArgumentNotText, text that is not a JSON array with kArgumentsMismatch.
Result<std::vector<std::string>> bridgeDecodeArgs(std::string_view argsJSON, std::size_t count);

// Runs one call: decodes the arguments and calls the binding. The answer is compact JSON text (a string
// literal, or true/false); the error is the rejection reason. Window thread.
Result<std::string> bridgeInvoke(const Binding& binding, std::string_view argsJSON);

// The exact script that delivers `payload` under `reqID`:
// window.__deliver(<reqID literal>,<payload literal>);  for a final payload, and
// window.__deliver(<reqID literal>,<payload literal>,"progress");  for a progress report.
std::string bridgeDeliveryScript(const std::string& reqID, const std::string& payload,
                                 DeliveryKind kind = DeliveryKind::Final);

// Whether mOpenURL may open the address: it must begin with "http://" or "https://".
bool bridgeIsOpenableURL(std::string_view address);
