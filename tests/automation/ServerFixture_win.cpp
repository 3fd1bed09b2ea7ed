// The fixture under the system's COM runtime: the library registered by regsvr32 into the
// registry of the Wine prefix (or of Windows) and found again by its module name.
#include "ServerFixture.h"

#include <cstdlib>
#include <random>

namespace tessel::testing {

namespace fs = std::filesystem;

namespace {
std::string WindowsPath(std::string path)
{
    // A path of the build machine: Wine shows its root as drive Z.
    if (!path.empty() && path[0] == '/')
        path = "Z:" + path;
    for (char& c : path)
        if (c == '/')
            c = '\\';
    return path;
}
} // namespace

void ServerFixture::SetUp()
{
    std::random_device random;
    directory_ = fs::temp_directory_path() / ("vistafold-server-" + std::to_string(random()));
    fs::create_directories(directory_);
    ASSERT_EQ(RunRegsvr(LibraryArgument()), 0);
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
}

void ServerFixture::TearDown()
{
    if (LibraryLoaded()) {
        EXPECT_EQ(LibraryCanUnloadNow(), S_OK) << "an object or a lock of the library is still alive";
    }
    CoFreeUnusedLibraries();
    CoUninitialize();
    std::error_code ignored;
    fs::remove_all(directory_, ignored);
}

std::string ServerFixture::LibraryArgument()
{
    return "\"" + WindowsPath(VISTAFOLD_LIBRARY) + "\"";
}

int ServerFixture::RunRegsvr(const std::string& arguments)
{
    const std::string command = "regsvr32 /s " + arguments;
    return std::system(command.c_str());
}

bool ServerFixture::LibraryLoaded()
{
    return ::GetModuleHandleW(L"Vistafold.dll") != nullptr;
}

HRESULT ServerFixture::LibraryCanUnloadNow()
{
    HMODULE module = ::GetModuleHandleW(L"Vistafold.dll");
    if (!module)
        return S_OK;
    const auto can_unload = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(
        reinterpret_cast<void*>(::GetProcAddress(module, "DllCanUnloadNow")));
    return can_unload ? can_unload() : E_FAIL;
}

ServerFixture::ApartmentRun ServerFixture::ApartmentRunSize()
{
    // Under Wine two phones at once are served in time; with four, acknowledgements come
    // later than the phones wait for them.
    return {2, 1};
}

} // namespace tessel::testing
