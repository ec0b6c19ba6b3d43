// The app's executable as the system reads it: its resources loaded from the built file (the icon group and its
// images, the manifest, the version, the page) and the runtime's loader beside it.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "version.h"
#include "wintext.h"

namespace {

// The built app, by its Wine path (the build passes the Linux one under the Z: drive).
const wchar_t* appPath() {
    // Static, so the path is converted once and the returned pointer stays valid for the rest of
    // the run; with a plain local it would dangle on return.
    static const std::wstring path = wideText(TESMAR_APP_EXE);
    return path.c_str();
}

// Maps the built executable afresh for each test and unmaps it afterwards. The tests get at icons,
// manifest and page through resource(), while the version test goes by appPath(), since the
// version functions take a file name and not a module.
class AppResources : public ::testing::Test {
protected:
    void SetUp() override {
        // Loaded as data: none of the app's code runs and its imports are not resolved, so the
        // test needs nothing else the app depends on.
        module = ::LoadLibraryExW(appPath(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(module, nullptr) << "cannot load " << TESMAR_APP_EXE << ": " << ::GetLastError();
    }
    void TearDown() override {
        // TearDown also runs when the assertion in SetUp has failed, and module is null then.
        if (module) ::FreeLibrary(module);
    }

    // Gives a copy of the resource's bytes, or an empty string when any step fails, so a missing
    // resource and an empty one look alike; callers assert on the size before they read. Name and
    // type can each be a string or a number wrapped by MAKEINTRESOURCEW.
    std::string resource(const wchar_t* name, const wchar_t* type) const {
        HRSRC found = ::FindResourceW(module, name, type);
        if (!found) return {};
        HGLOBAL loaded = ::LoadResource(module, found);
        const void* bytes = loaded ? ::LockResource(loaded) : nullptr;
        if (!bytes) return {};
        // The explicit length keeps zero bytes inside binary resources, and the copy does not
        // depend on the module staying loaded.
        return std::string(static_cast<const char*>(bytes), ::SizeofResource(module, found));
    }

    HMODULE module = nullptr;
};

#pragma pack(push, 2)
struct GroupHeader {
    WORD reserved, type, count;
};
// With two-byte packing this takes 4 + 4 + 4 + 2 = 14 bytes, as stored in the resource. Default
// alignment would pad it to 16, and every entry after the first would be read from the wrong
// offset.
struct GroupEntry {
    BYTE width, height, colours, reserved;
    WORD planes, bitCount;
    DWORD bytes;
    WORD id;
};
#pragma pack(pop)

TEST_F(AppResources, IconGroupTwoHoldsFourThirtyTwoBitSizesTheSystemCanDraw) {
    const std::string group = resource(MAKEINTRESOURCEW(2), MAKEINTRESOURCEW(14) /* RT_GROUP_ICON */);
    ASSERT_GE(group.size(), sizeof(GroupHeader));
    GroupHeader header;
    std::memcpy(&header, group.data(), sizeof header);
    EXPECT_EQ(header.reserved, 0);
    EXPECT_EQ(header.type, 1);  // icons, not cursors
    ASSERT_EQ(header.count, 4);
    // 6 + 4 * 14 = 62 bytes exactly, which also keeps the copies below inside the string.
    ASSERT_EQ(group.size(), sizeof(GroupHeader) + 4 * sizeof(GroupEntry));
    const int sizes[] = {16, 32, 48, 256};
    for (int i = 0; i < 4; ++i) {
        GroupEntry entry;
        std::memcpy(&entry, group.data() + sizeof(GroupHeader) + i * sizeof(GroupEntry), sizeof entry);
        const int size = sizes[i];
        SCOPED_TRACE("the " + std::to_string(size) + " px image");
        EXPECT_EQ(entry.width, size % 256);  // 0 stands for 256
        EXPECT_EQ(entry.height, size % 256);
        EXPECT_EQ(entry.bitCount, 32);
        EXPECT_EQ(entry.planes, 1);
        // The entry holds no pixels, only the number of the separate icon resource that does.
        const std::string image = resource(MAKEINTRESOURCEW(entry.id), MAKEINTRESOURCEW(3) /* RT_ICON */);
        ASSERT_EQ(image.size(), entry.bytes);
        // The system makes an icon of the image, at its size.
        HICON icon = ::CreateIconFromResourceEx(reinterpret_cast<BYTE*>(const_cast<char*>(image.data())),
                                                static_cast<DWORD>(image.size()), TRUE, 0x00030000, 0, 0,
                                                LR_DEFAULTCOLOR);
        ASSERT_NE(icon, nullptr);
        ICONINFO info{};
        ASSERT_TRUE(::GetIconInfo(icon, &info));
        BITMAP bitmap{};
        ::GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap);
        // The icon was made with a wanted size of 0 by 0 and without LR_DEFAULTSIZE, so it keeps
        // the image's own width.
        EXPECT_EQ(bitmap.bmWidth, size);
        // GetIconInfo hands over new bitmaps that the caller must delete; the colour one is null
        // for a monochrome icon.
        if (info.hbmColor) ::DeleteObject(info.hbmColor);
        if (info.hbmMask) ::DeleteObject(info.hbmMask);
        ::DestroyIcon(icon);
    }
    // The system picks the group's image for a size from the group itself.
    const int picked = ::LookupIconIdFromDirectoryEx(reinterpret_cast<BYTE*>(const_cast<char*>(group.data())), TRUE,
                                                     48, 48, LR_DEFAULTCOLOR);
    // Entry 2, at offset 6 + 2 * 14 = 34, is the 48 px one by the order checked above.
    GroupEntry third;
    std::memcpy(&third, group.data() + sizeof(GroupHeader) + 2 * sizeof(GroupEntry), sizeof third);
    EXPECT_EQ(picked, third.id);
}

TEST_F(AppResources, ManifestDeclaresIdentityCommonControlsSupportedSystemsAndDpiAwareness) {
    const std::string manifest = resource(MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24) /* RT_MANIFEST */);
    ASSERT_FALSE(manifest.empty());
    const char* wanted[] = {
        R"(<assemblyIdentity type="win32" name="Tesmar.Song.Manager" version="1.0.0.0" processorArchitecture="*"/>)",
        "<description>TesmarSongManager</description>",
        R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0")",
        R"(<supportedOS Id="{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"/>)",  // 7
        R"(<supportedOS Id="{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}"/>)",  // 8
        R"(<supportedOS Id="{1f676c76-80e1-4239-95bb-83d0f6d0da78}"/>)",  // 8.1
        R"(<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>)",  // 10 and 11
        R"(<dpiAware xmlns="http://schemas.microsoft.com/SMI/2005/WindowsSettings">true/PM</dpiAware>)",
        R"(<dpiAwareness xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">PerMonitorV2, PerMonitor</dpiAwareness>)",
    };
    // Plain substring searches, so spacing and attribute order in the manifest must match too.
    // EXPECT lets one run report every missing entry.
    for (const char* entry : wanted) EXPECT_NE(manifest.find(entry), std::string::npos) << "missing: " << entry;
}

TEST_F(AppResources, VersionIsTheProjects) {
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(appPath(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<char> block(size);
    ASSERT_TRUE(::GetFileVersionInfoW(appPath(), 0, size, block.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // The root block is the fixed, binary part of the version. The pointer leads into block, as do
    // the strings queried below, so block must outlive them.
    ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    // Major is the high word and minor the low one: 0x00010000 gives "1.0".
    const std::string version = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                                std::to_string(LOWORD(fixed->dwFileVersionMS));
    EXPECT_EQ(version, kAppVersion);
    EXPECT_EQ(fixed->dwFileVersionLS, 0u);
    // The key is the language 0409 (US English) followed by the code page 04B0 (1200, Unicode),
    // both in hex.
    for (const wchar_t* name : {L"\\StringFileInfo\\040904B0\\ProductVersion", L"\\StringFileInfo\\040904B0\\FileVersion"}) {
        wchar_t* text = nullptr;
        ASSERT_TRUE(::VerQueryValueW(block.data(), name, reinterpret_cast<void**>(&text), &length));
        EXPECT_EQ(utf8Text(text), kAppVersion);
    }
    wchar_t* product = nullptr;
    ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\StringFileInfo\\040904B0\\ProductName",
                                 reinterpret_cast<void**>(&product), &length));
    EXPECT_EQ(utf8Text(product), "TesmarSongManager");
}

// This resource is found by a string name, slash included, not by a number.
TEST_F(AppResources, PageIsBuiltInUnderItsName) {
    const std::string page = resource(L"ui/index.html", MAKEINTRESOURCEW(10) /* RT_RCDATA */);
    ASSERT_FALSE(page.empty());
    EXPECT_NE(page.find("Content-Security-Policy"), std::string::npos);
    EXPECT_EQ(page.find("@PAGE_SCRIPT_SHA256@"), std::string::npos) << "the policy's hash was not filled in";
}

TEST(AppFiles, TheRuntimeLoaderTravelsBesideTheExecutable) {
    std::wstring loader = appPath();
    // Keeps the folder with its trailing separator, whichever kind it is. Without a separator,
    // npos + 1 wraps to 0 and the bare file name remains.
    loader.erase(loader.find_last_of(L"\\/") + 1);
    loader += L"WebView2Loader.dll";
    std::ifstream file(loader.c_str(), std::ios::binary);
    ASSERT_TRUE(file) << "no WebView2Loader.dll beside the executable";
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The four bytes read at 0x3C end at 0x40, so the file must reach that far.
    ASSERT_GT(bytes.size(), 0x40u);
    ASSERT_EQ(bytes.substr(0, 2), "MZ");
    std::uint32_t pe = 0;
    std::memcpy(&pe, bytes.data() + 0x3C, sizeof pe);
    ASSERT_LT(pe + 6, bytes.size());
    // The length is given because a plain literal would end at its first zero byte and compare as
    // two characters.
    ASSERT_EQ(bytes.substr(pe, 4), std::string("PE\0\0", 4));
    std::uint16_t machine = 0;
    // The machine field comes right after the four-byte signature.
    std::memcpy(&machine, bytes.data() + pe + 4, sizeof machine);
    EXPECT_EQ(machine, 0x8664) << "not the x64 loader";
}

}  // namespace
