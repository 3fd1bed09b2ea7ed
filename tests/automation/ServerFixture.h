#pragma once
// A registry of the test's own with the built library registered by vistafold-regsvr,
// the COM runtime entered, and at the end a check that every object was released.
#include "OleText.h"
#include "automation/ComRef.h"
#include "automation/Tessel_TLB.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace tessel::testing {

class ServerFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs the registration tool (vistafold-regsvr here, regsvr32 on Windows) with
    // `arguments`; its exit status.
    static int RunRegsvr(const std::string& arguments);
    // The built library as the registration tool names it.
    static std::string LibraryArgument();
    // A new control created through COM by its class identifier.
    ComRef<IVistafold> CreateControl();
    // Whether the library is loaded in this process now.
    static bool LibraryLoaded();
    // DllCanUnloadNow of the loaded library.
    static HRESULT LibraryCanUnloadNow();

    // How many threads, each in its own apartment with a phone of its own, a test of
    // several apartments runs here, and how many rounds each: fewer under Wine, whose
    // serial lines are fewer.
    struct ApartmentRun {
        int threads;
        int rounds;
    };
    static ApartmentRun ApartmentRunSize();

    std::filesystem::path directory_;
    std::filesystem::path registry_;
};

} // namespace tessel::testing
