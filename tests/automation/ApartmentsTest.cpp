// Controls on several threads of one process, each thread an apartment of its own, as the
// class's threading model "Apartment" promises hosts.
#include "ApartmentWork.h"
#include "ServerFixture.h"
#include "tools/emulator/PhoneEmulator.h"

#include <memory>
#include <thread>

namespace tessel::testing {
namespace {

using vistafold::emulator::EmulatorOptions;
using vistafold::emulator::PhoneEmulator;

// Thread i's phone answers on port kFirstPort + i, so three threads use ports 3, 4 and 5.
constexpr int kFirstPort = 3;

using ApartmentsTest = ServerFixture;

TEST_F(ApartmentsTest, ThreadsInApartmentsOfTheirOwnUseControlsSideBySide)
{
    const ApartmentRun run = ApartmentRunSize();
    // Every thread's phone is served before any thread starts: serving one names its port.
    std::vector<std::unique_ptr<PhoneEmulator>> phones;
    std::vector<ApartmentPhone> served;
    for (int i = 0; i < run.threads; ++i) {
        EmulatorOptions options;
        // Appending the index gives each phone its own IMEI, so OneRound fails if a control
        // reaches another thread's phone.
        options.imei = "35123456789010" + std::to_string(i);
        phones.push_back(std::make_unique<PhoneEmulator>(options));
        // The port the emulator serves on and the logo bytes it holds become what the thread sets
        // and expects.
        served.push_back({phones.back()->ServeAsCom(kFirstPort + i), std::u16string(options.imei.begin(), options.imei.end()),
                          *phones.back()->FileContents(u"/Graphics/logo.bmp")});
        std::filesystem::create_directories(directory_ / std::to_string(i));
    }

    // One slot per thread. Each is written only by its own thread and read only after every join,
    // so no lock is needed.
    std::vector<std::vector<std::string>> failures(static_cast<std::size_t>(run.threads));
    std::vector<std::thread> threads;
    for (int i = 0; i < run.threads; ++i)
        threads.emplace_back([&, i] {
            failures[static_cast<std::size_t>(i)] =
                UseControlsInOwnApartment(served[static_cast<std::size_t>(i)], directory_ / std::to_string(i), run.rounds);
        });
    for (auto& thread : threads)
        thread.join();

    for (int i = 0; i < run.threads; ++i) {
        SCOPED_TRACE("thread " + std::to_string(i));
        // The phone's counters are added to each of its thread's failures, so the message also
        // shows how much traffic that phone saw.
        const auto stats = phones[static_cast<std::size_t>(i)]->Stats();
        for (const auto& failure : failures[static_cast<std::size_t>(i)])
            ADD_FAILURE() << failure << " (the phone saw " << stats.frames_in << " frames in, " << stats.frames_out
                          << " out, " << stats.acks_in << " acknowledgements, " << stats.resends << " resends, "
                          << stats.bad_checksums << " bad checksums)";
    }
    // Holds only if no thread kept a control or anything the library holds for one after leaving
    // its apartment.
    EXPECT_EQ(LibraryCanUnloadNow(), S_OK) << "every thread released every control it made";
}

TEST_F(ApartmentsTest, AControlCalledFromAnotherThreadRefusesTheCall)
{
    ComRef<IVistafold> control = CreateControl();
    ASSERT_EQ(control->put_ComNumber(4), S_OK);
    ComRef<IPersistStreamInit> persist;
    ASSERT_EQ(control->QueryInterface(IID_IPersistStreamInit, persist.Out()), S_OK);

    // This thread enters its own apartment, so every call through the pointer made on the main
    // thread must return RPC_E_WRONG_THREAD instead of running.
    std::thread other([&] {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        LONG number = 0;
        VARIANT_BOOL opened = VARIANT_FALSE;
        EXPECT_EQ(control->get_ComNumber(&number), RPC_E_WRONG_THREAD);
        EXPECT_EQ(control->put_ComNumber(9), RPC_E_WRONG_THREAD);
        EXPECT_EQ(control->Open(&opened), RPC_E_WRONG_THREAD);
        VARIANT result;
        VariantInit(&result);
        DISPPARAMS none{nullptr, nullptr, 0, 0};
        EXPECT_EQ(control->Invoke(dispid::ComNumber, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr),
                  RPC_E_WRONG_THREAD);
        EXPECT_EQ(persist->IsDirty(), RPC_E_WRONG_THREAD);
        // Its identity is anyone's to ask for.
        ComRef<IConnectionPointContainer> container;
        // QueryInterface succeeds across threads, but FindConnectionPoint on the interface it
        // returns is refused.
        ASSERT_EQ(control->QueryInterface(IID_IConnectionPointContainer, container.Out()), S_OK);
        ComRef<IConnectionPoint> point;
        EXPECT_EQ(container->FindConnectionPoint(DIID_IVistafoldEvents, point.Put()), RPC_E_WRONG_THREAD);
        // The container is released before leaving the apartment; otherwise its ComRef would
        // release it after CoUninitialize.
        container.Reset();
        CoUninitialize();
    });
    other.join();

    LONG number = 0;
    ASSERT_EQ(control->get_ComNumber(&number), S_OK);
    EXPECT_EQ(number, 4) << "the refused write changed nothing";
    // IsDirty answers S_OK, meaning dirty, from the main thread's own write of 4, which the
    // refused write of 9 did not replace.
    EXPECT_EQ(persist->IsDirty(), S_OK);
}

} // namespace
} // namespace tessel::testing
