// mOpenURL and the frameless window's own commands: each passes straight on to the window.
#include "bindings.h"

// Builds bindings that call the window directly and answer at once, with no job on the runner.
// They hold a pointer to the window, not to the context, so the window must outlive them.
std::vector<Binding> windowBindings(BridgeContext& context) {
    WindowCommands* win = &context.window;
    // Takes a member pointer, so the call still dispatches virtually to the actual window.
    auto command = [win](std::string name, void (WindowCommands::*act)()) {
        return quickBinding(std::move(name), 0, [win, act](const BindingArgs&) {
            (win->*act)();
            return JsonRecord("ok");
        });
    };
    return {
        quickBinding("mOpenURL", 1,
                     [win](const BindingArgs& a) {
                         if (bridgeIsOpenableURL(a[0])) win->openURL(a[0]);
                         return JsonRecord("ok");
                     }),
        command("mWinDrag", &WindowCommands::drag),
        command("mWinMinimize", &WindowCommands::minimize),
        quickBinding("mWinMaximize", 0,
                     [win](const BindingArgs&) {
                         return JsonRecord(win->toggleMaximize() ? "maximized" : "restored");
                     }),
        quickBinding("mWinIsMaximized", 0,
                     [win](const BindingArgs&) { return JsonRecord(win->isMaximized()); }),
        command("mWinClose", &WindowCommands::close),
    };
}
