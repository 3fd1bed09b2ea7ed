/*
 * Gives each test a fresh emulated phone and a control wired to it. SetUp starts the server
 * fixture, then an emulator with a fixed clock serving a serial port, then a control told that
 * port's number; TearDown releases them in the reverse order. Tests call Flag for members that
 * answer only a VARIANT_BOOL, and Name for the current object's name. After GetGalleryParameters
 * or GetObjectParameters, they call Walk to list that folder's children.
 */
#pragma once
// The library driven through IVistafold against an emulated phone on a serial line of
// its own.
#include "ServerFixture.h"
#include "tools/emulator/PhoneEmulator.h"

#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace tessel::testing {

namespace fs = std::filesystem;
using vistafold::emulator::EmulatorOptions;
using vistafold::emulator::PhoneEmulator;

constexpr int kPort = 7;

class PhoneTest : public ServerFixture {
protected:
    void SetUp() override
    {
        ServerFixture::SetUp();
        EmulatorOptions options;
        options.clock = vistafold::platform::DateTimeParts{2004, 2, 29, 13, 45, 10, 0};
        phone_ = std::make_unique<PhoneEmulator>(options);
        // The control gets the number ServeAsCom returns, not kPort itself.
        const int port = phone_->ServeAsCom(kPort);
        control_ = CreateControl();
        ASSERT_EQ(control_->put_ComNumber(port), S_OK);
    }
    void TearDown() override
    {
        control_.Reset();
        phone_.reset();
        ServerFixture::TearDown();
    }

    VARIANT_BOOL Flag(HRESULT (STDMETHODCALLTYPE IVistafold::*member)(VARIANT_BOOL*))
    {
        // 5 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so an out-value left unwritten
        // fails any comparison with either.
        VARIANT_BOOL value = 5;
        EXPECT_EQ(((*control_).*member)(&value), S_OK);
        return value;
    }
    std::u16string Name()
    {
        BSTR name = nullptr;
        EXPECT_EQ(control_->get_ObjectName(&name), S_OK);
        const std::u16string text = Text(name);
        SysFreeString(name);
        return text;
    }
    // The children of the folder read last: name -> code, size and folder flag.
    struct Entry {
        LONG code, size;
        VARIANT_BOOL is_dir;
    };
    std::map<std::u16string, Entry> Walk()
    {
        std::map<std::u16string, Entry> entries;
        for (VARIANT_BOOL more = Flag(&IVistafold::GetFirst); more; more = Flag(&IVistafold::GetNext)) {
            Entry entry{};
            EXPECT_EQ(control_->get_ObjectCode(&entry.code), S_OK);
            EXPECT_EQ(control_->get_ObjectSize(&entry.size), S_OK);
            EXPECT_EQ(control_->get_IsDir(&entry.is_dir), S_OK);
            // A repeated name keeps the last entry seen.
            entries[Name()] = entry;
        }
        return entries;
    }

    std::unique_ptr<PhoneEmulator> phone_;
    ComRef<IVistafold> control_;
};

} // namespace tessel::testing
