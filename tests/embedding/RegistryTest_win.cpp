// What regsvr32 writes for the control, as a container's toolbox and a designer read it,
// and that regsvr32 /u takes it all away again.
#include "EmbeddingFixture.h"

#include <string>

namespace tessel::testing {
namespace {

using RegistryTest = EmbeddingTest;

// The default value (or `name`) of a key below HKEY_CLASSES_ROOT; nullopt when absent.
std::optional<std::wstring> ClassesValue(const std::wstring& key, const wchar_t* name)
{
    DWORD size = 0;
    if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), name, RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS)
        return std::nullopt;
    std::wstring value(size / sizeof(wchar_t), L'\0');
    if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), name, RRF_RT_REG_SZ, nullptr, value.data(), &size) !=
        ERROR_SUCCESS)
        return std::nullopt;
    value.resize(wcsnlen(value.c_str(), value.size()));
    return value;
}

bool ClassesKeyExists(const std::wstring& key)
{
    HKEY opened = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS)
        return false;
    RegCloseKey(opened);
    return true;
}

std::wstring Wide(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}

TEST_F(RegistryTest, RegistrationWritesWhatContainersReadAndUnregistrationTakesItAway)
{
    std::wstring library = Wide(LibraryArgument());
    library = library.substr(1, library.size() - 2);  // without its quotes
    const std::wstring clsid = L"{517E0281-FF3C-41FE-B15E-6A595DE7F61E}";
    const std::wstring libid = L"{8ACCE3C8-C4A7-4DEE-BAE8-740BDE0A2DF5}";
    const std::wstring key = L"CLSID\\" + clsid;
    const std::wstring description = L"Tessel Vistafold ActiveX Control";
    const struct {
        std::wstring key;
        const wchar_t* name;
        std::wstring value;
    } entries[] = {
        {key, nullptr, description},
        {key + L"\\InprocServer32", nullptr, library},
        {key + L"\\InprocServer32", L"ThreadingModel", L"Apartment"},
        {key + L"\\ProgID", nullptr, L"Tessel.Vistafold"},
        {key + L"\\Control", nullptr, L""},
        {key + L"\\MiscStatus", nullptr, L"0"},
        {key + L"\\MiscStatus\\1", nullptr, L"131473"},
        {key + L"\\ToolboxBitmap32", nullptr, library + L",1"},
        {key + L"\\TypeLib", nullptr, libid},
        {key + L"\\Version", nullptr, L"1.0"},
        // What it is and how it keeps its settings, for containers that list by category.
        {key + L"\\Implemented Categories\\{40FC6ED4-2438-11CF-A3DB-080036F12502}", nullptr, L""},
        {key + L"\\Implemented Categories\\{0DE86A53-2BAA-11CF-A229-00AA003D7352}", nullptr, L""},
        {key + L"\\Implemented Categories\\{0DE86A57-2BAA-11CF-A229-00AA003D7352}", nullptr, L""},
        {L"Tessel.Vistafold", nullptr, description},
        {L"Tessel.Vistafold\\CLSID", nullptr, clsid},
        {L"TypeLib\\" + libid + L"\\1.0\\0\\" + (sizeof(void*) == 8 ? L"win64" : L"win32"), nullptr, library},
    };
    for (const auto& entry : entries) {
        auto value = ClassesValue(entry.key, entry.name);
        ASSERT_TRUE(value) << "missing: " << std::string(entry.key.begin(), entry.key.end());
        // Wine names the type library's file by its long-path form.
        if (value->starts_with(L"\\\\?\\"))
            value->erase(0, 4);
        EXPECT_EQ(_wcsicmp(value->c_str(), entry.value.c_str()), 0)
            << std::string(entry.key.begin(), entry.key.end()) << " = " << std::string(value->begin(), value->end());
    }

    // The control says of itself what the registry says of it; the toolbox picture is there.
    Place();
    ComRef<IOleObject> object = Control<IOleObject>(IID_IOleObject);
    DWORD status = 0;
    ASSERT_EQ(object->GetMiscStatus(DVASPECT_CONTENT, &status), S_OK);
    EXPECT_EQ(std::to_wstring(status), *ClassesValue(key + L"\\MiscStatus\\1", nullptr));
    HMODULE resources = LoadLibraryExW(library.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(resources, nullptr);
    auto* toolbox = static_cast<HBITMAP>(LoadImageW(resources, MAKEINTRESOURCEW(1), IMAGE_BITMAP, 0, 0, 0));
    ASSERT_NE(toolbox, nullptr);
    BITMAP size{};
    GetObjectW(toolbox, sizeof size, &size);
    EXPECT_EQ(size.bmWidth, 16);
    EXPECT_EQ(size.bmHeight, 15);
    DeleteObject(toolbox);
    FreeLibrary(resources);
    object.Reset();
    LetGo();

    ASSERT_EQ(RunRegsvr("/u " + LibraryArgument()), 0);
    for (const auto& entry : entries)
        EXPECT_FALSE(ClassesKeyExists(entry.key)) << "left behind: " << std::string(entry.key.begin(), entry.key.end());
    EXPECT_FALSE(ClassesKeyExists(L"TypeLib\\" + libid));
    EXPECT_FALSE(ClassesKeyExists(key));
}

} // namespace
} // namespace tessel::testing
