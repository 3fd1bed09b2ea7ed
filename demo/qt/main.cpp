// Showbench: the demo host of the gallery control.
#include "demo/Tessel_TLB.h"
#include "demo/qt/DemoWindow.h"
#include "demo/qt/QtHostPump.h"
#include "demo/ShowbenchOptions.h"
#include "platform/Com.h"
#include "tools/emulator/PhoneEmulator.h"

#include <QApplication>
#include <QComboBox>

#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace vistafold;

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const demo::ShowbenchOptions options = demo::ParseShowbenchOptions(argc, argv);
    if (!options.error.empty()) {
        std::fprintf(stderr, "Showbench: %s\n%s", options.error.c_str(), demo::kShowbenchUsage);
        return 2;
    }
    if (options.help) {
        std::fputs(demo::kShowbenchUsage, stdout);
        return 0;
    }

    std::unique_ptr<emulator::PhoneEmulator> phone;
    bool infrared_points_at_phone = false;
    if (options.emulator) {
        try {
            phone = std::make_unique<emulator::PhoneEmulator>(emulator::EmulatorOptions{});
        } catch (const std::exception& e) {
            std::fprintf(stderr, "Showbench: the emulated phone did not start: %s\n", e.what());
            return 1;
        }
        ::setenv("VISTAFOLD_COM1", phone->DevicePath().c_str(), 1);
        infrared_points_at_phone = demo::PointInfraredAt(*phone);
        std::printf("Emulated phone (a 6610) on COM 1 (%s)%s\n", phone->DevicePath().c_str(),
                    infrared_points_at_phone ? " and in infrared range" : "");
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
            if (options.emulator && !infrared_points_at_phone)
                window->findChild<QComboBox*>("cbConnMode")->setEditText("FBUS");
            window->show();
            status = QApplication::exec();
            window.reset();
        }
    }
    CoUninitialize();
    return status;
}
