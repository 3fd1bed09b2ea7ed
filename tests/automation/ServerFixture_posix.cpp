/*
 * Sets up each POSIX test with a fresh temporary directory and points VISTAFOLD_REGISTRY at a
 * registry file inside it. It registers the built library there by running the registration tool,
 * and then enters COM. Teardown uses dlopen with RTLD_NOLOAD and the library's own DllCanUnloadNow
 * to check that no object or lock outlives the test. It then leaves COM and removes the directory.
 * Neither library query loads the library itself.
 */
#include "ServerFixture.h"

#include <cstdlib>
#include <dlfcn.h>
#include <sys/wait.h>

namespace tessel::testing {

namespace fs = std::filesystem;

void ServerFixture::SetUp()
{
    std::string pattern = (fs::temp_directory_path() / "vistafold-server-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable buffer rather than a
    // literal.
    directory_ = ::mkdtemp(pattern.data());
    registry_ = directory_ / "registry";
    setenv("VISTAFOLD_REGISTRY", registry_.c_str(), 1);
    ASSERT_EQ(RunRegsvr(LibraryArgument()), 0);
    // Registration comes first, so a failing tool stops the test before COM is entered.
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
}

void ServerFixture::TearDown()
{
    if (LibraryLoaded()) {
        EXPECT_EQ(LibraryCanUnloadNow(), S_OK) << "an object or a lock of the library is still alive";
    }
    CoUninitialize();  // frees the libraries that agree to go
    unsetenv("VISTAFOLD_REGISTRY");
    std::error_code ignored;
    fs::remove_all(directory_, ignored);
}

std::string ServerFixture::LibraryArgument()
{
    return std::string("'") + VISTAFOLD_LIBRARY + "'";
}

int ServerFixture::RunRegsvr(const std::string& arguments)
{
    const std::string command = std::string("'") + VISTAFOLD_REGSVR + "' " + arguments + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    // A tool ended by a signal has no exit status and yields -1, which no test expects.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool ServerFixture::LibraryLoaded()
{
    // RTLD_NOLOAD returns a handle only when the library is already loaded, and it counts as one
    // more reference, so dlclose balances it.
    void* handle = ::dlopen(VISTAFOLD_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
    if (handle)
        ::dlclose(handle);
    return handle != nullptr;
}

HRESULT ServerFixture::LibraryCanUnloadNow()
{
    void* handle = ::dlopen(VISTAFOLD_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
    if (!handle)
        return S_OK;
    const auto can_unload = reinterpret_cast<HRESULT (*)()>(::dlsym(handle, "DllCanUnloadNow"));
    const HRESULT hr = can_unload ? can_unload() : E_FAIL;
    ::dlclose(handle);
    return hr;
}

ServerFixture::ApartmentRun ServerFixture::ApartmentRunSize()
{
    return {4, 3};
}

} // namespace tessel::testing
