// Showbench: the demo host of the gallery control.
#include "demo/EmulatedPhones.h"
#include "demo/Tessel_TLB.h"
#include "demo/qt/DemoWindow.h"
#include "demo/qt/QtHostPump.h"
#include "demo/qt/QuitOnSignals.h"
#include "demo/ShowbenchOptions.h"
#include "platform/Com.h"

#include <QApplication>

#include <cstdio>
#include <memory>

using namespace vistafold;

int main(int argc, char** argv)
{
    // Before Qt starts: the usage and a wrong argument need no display.
    const demo::ShowbenchOptions options = demo::ParseShowbenchOptions(argc, argv);
    if (!options.error.empty()) {
        std::fprintf(stderr, "Showbench: %s\n%s", options.error.c_str(), demo::kShowbenchUsage);
        return 2;
    }
    if (options.help) {
        std::fputs(demo::kShowbenchUsage, stdout);
        return 0;
    }
    QApplication app(argc, argv);

    demo::QuitOnTerminationSignals();  // so that Ctrl-C too takes the control and the phones down
    std::unique_ptr<demo::EmulatedPhones> phones;
    if (options.emulator) {
        try {
            phones = std::make_unique<demo::EmulatedPhones>();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "Showbench: the emulated phones did not start: %s\n", e.what());
            return 1;
        }
        std::printf("Emulated phones (6610s): one on COM 1 (%s), one in infrared range (%s)\n",
                    phones->Cable().DevicePath().c_str(), phones->Neighbourhood().c_str());
        std::fflush(stdout);
    }

    CoInitialize(nullptr);
    int status = 1;
    {
        demo::QtHostPump pump;
        std::unique_ptr<demo::DemoWindow> window;
        try {
            window = std::make_unique<demo::DemoWindow>();
        } catch (const demo::EOleException& e) {
            std::fprintf(stderr, "Showbench: %s\n", demo::ControlCreationAdvice(e).c_str());
        }
        if (window) {
            if (phones)
                window->SetPortText("");  // COM 1 is the emulated phone's, whatever port was kept
            window->show();
            status = QApplication::exec();
            window.reset();
        }
    }
    CoUninitialize();
    return status;
}
