// The page and the icons from the executable's resources (resources_win.rc.in), which the system maps with
// the image: the views stay valid for the life of the process. No state.
#include "resources.h"

#include <windows.h>

namespace {

std::string_view resource(const wchar_t* name) {
    HRSRC found = ::FindResourceW(nullptr, name, MAKEINTRESOURCEW(10) /* RT_RCDATA */);
    if (found == nullptr) return {};
    HGLOBAL loaded = ::LoadResource(nullptr, found);
    const void* bytes = loaded != nullptr ? ::LockResource(loaded) : nullptr;
    if (bytes == nullptr) return {};
    return std::string_view(static_cast<const char*>(bytes), ::SizeofResource(nullptr, found));
}

}  // namespace

std::string_view builtinPage() { return resource(L"ui/index.html"); }

std::vector<std::string_view> builtinIcons() {
    return {resource(L"TESMAR_ICON16"), resource(L"TESMAR_ICON32"), resource(L"TESMAR_ICON48"),
            resource(L"TESMAR_ICON256")};
}
