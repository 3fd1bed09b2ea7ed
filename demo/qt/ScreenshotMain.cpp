// showbench-screenshot FILE: starts the emulated phone, opens the Showbench window on the
// display it is given (Xvfb for the README), connects by cable, reads the gallery, selects
// a picture and saves what the screen shows of the window as a PNG.
#include "demo/Tessel_TLB.h"
#include "demo/ShowbenchOptions.h"
#include "demo/qt/DemoWindow.h"
#include "demo/qt/QtHostPump.h"
#include "platform/Com.h"
#include "tools/emulator/PhoneEmulator.h"

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTimer>
#include <QTreeWidget>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

using namespace vistafold;

namespace {

QTreeWidgetItem* Child(QTreeWidgetItem* parent, const QString& name)
{
    for (int i = 0; parent && i < parent->childCount(); ++i)
        if (parent->child(i)->text(0) == name)
            return parent->child(i);
    return nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "Usage: showbench-screenshot FILE.png\n");
        return 2;
    }
    const QString target = QString::fromLocal8Bit(argv[1]);
    emulator::PhoneEmulator phone(emulator::EmulatorOptions{});
    ::setenv("VISTAFOLD_COM1", phone.DevicePath().c_str(), 1);

    CoInitialize(nullptr);
    int status = 1;
    {
        demo::QtHostPump pump;
        std::unique_ptr<demo::DemoWindow> window;
        try {
            window = std::make_unique<demo::DemoWindow>();
        } catch (const demo::EOleException& e) {
            std::fprintf(stderr, "showbench-screenshot: %s\n", demo::ControlCreationAdvice(e).c_str());
        }
        if (window) {
            window->show();
            window->findChild<QComboBox*>("cbConnMode")->setEditText("FBUS");
            window->findChild<QSpinBox*>("seCOMPort")->setValue(1);
            window->findChild<QPushButton*>("btnConnect")->click();

            // Each step waits for the form's timer to have caught up with the one before.
            QTimer steps;
            steps.setInterval(100);
            int step = 0;
            QObject::connect(&steps, &QTimer::timeout, [&] {
                auto* read = window->findChild<QPushButton*>("btnReadGallery");
                auto& tree = window->Tree();
                if (step == 0 && read->isEnabled()) {
                    read->click();
                    tree.topLevelItem(0)->setExpanded(true);
                    QTreeWidgetItem* graphics = Child(tree.topLevelItem(0), "Graphics");
                    Child(tree.topLevelItem(0), "Photos")->setExpanded(true);
                    graphics->setExpanded(true);
                    tree.setCurrentItem(Child(graphics, "Sunset.bmp"));
                    step = 1;
                } else if (step >= 1 && ++step == 6) {
                    steps.stop();
                    const QPixmap shot = window->screen()->grabWindow(window->winId());
                    status = shot.save(target, "PNG") ? 0 : 1;
                    if (status != 0)
                        std::fprintf(stderr, "showbench-screenshot: could not write %s\n", argv[1]);
                    QApplication::quit();
                }
            });
            steps.start();
            QTimer::singleShot(30000, [] {
                std::fprintf(stderr, "showbench-screenshot: the window did not get there in 30 s\n");
                QApplication::exit(1);
            });
            if (QApplication::exec() != 0)
                status = 1;
            window.reset();
        }
    }
    CoUninitialize();
    return status;
}
