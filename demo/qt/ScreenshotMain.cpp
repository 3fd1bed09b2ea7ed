// showbench-screenshot [--during-download] FILE: starts the emulated phone, opens the
// Showbench window on the display it is given (Xvfb for the README), connects by cable,
// reads the gallery, selects a picture and saves what the screen shows of the window as a
// PNG; with --during-download, once a third of the picture's download has arrived, with
// the progress bar (the phone then sends at 19200 baud, so that there is time to see it).
#include "demo/Tessel_TLB.h"
#include "demo/ShowbenchOptions.h"
#include "demo/qt/DemoWindow.h"
#include "demo/qt/QtHostPump.h"
#include "platform/Com.h"
#include "tools/emulator/PhoneEmulator.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QScreen>
#include <QSettings>
#include <QSpinBox>
#include <QTimer>
#include <QTreeWidget>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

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
    const bool during_download = argc == 3 && std::string(argv[1]) == "--during-download";
    if (argc != 2 && !during_download) {
        std::fprintf(stderr, "Usage: showbench-screenshot [--during-download] FILE.png\n");
        return 2;
    }
    const char* const file = argv[argc - 1];
    const QString target = QString::fromLocal8Bit(file);
    emulator::EmulatorOptions options;
    if (during_download)
        options.baud = 19200;
    emulator::PhoneEmulator phone(options);
    // The window's choices go to a folder of the run's own, not the user's settings.
    QTemporaryDir settings;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    const QString download_target = QDir(settings.path()).filePath("Sunset.bmp");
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

            // The download's last word, cancelled, is not waited for.
            window->OnMessage = [](const std::string&) {
                QTimer::singleShot(0, [] {
                    if (QWidget* box = QApplication::activeModalWidget())
                        box->close();
                });
            };
            // Each step waits for the form's timer to have caught up with the one before.
            QTimer steps;
            const std::function<void()> take_shot = [&] {
                const QPixmap shot = window->screen()->grabWindow(window->winId());
                status = shot.save(target, "PNG") ? 0 : 1;
                if (status != 0)
                    std::fprintf(stderr, "showbench-screenshot: could not write %s\n", file);
            };
            QTimer watcher;
            watcher.setInterval(50);
            QObject::connect(&watcher, &QTimer::timeout, [&] {
                auto* bar = window->findChild<QProgressBar*>("pbProgress");
                if (bar->isVisible() && bar->maximum() > 0 && bar->value() * 3 >= bar->maximum()) {
                    watcher.stop();
                    take_shot();
                    window->findChild<QPushButton*>("btnCancel")->click();
                }
            });
            // Not a divisor of the form's 500 ms: a step due at the same moment as the form's
            // tick would run inside the tick's event processing, and a download started there
            // runs with the form's timer stopped, its lamps left as they were.
            steps.setInterval(90);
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
                } else if (step >= 1 && step < 6 && ++step == 6) {
                    if (!during_download) {
                        steps.stop();
                        take_shot();
                        QApplication::quit();
                        return;
                    }
                    window->findChild<QLineEdit*>("edPath")->setText(download_target);
                    // The download runs the window's events until the shot has been taken and
                    // Cancel has ended it; a timer does not fire again while it runs, so
                    // another one watches the bar.
                    watcher.start();
                    window->findChild<QPushButton*>("btnDownload")->click();
                    watcher.stop();
                    steps.stop();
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
            // Releasing the control runs events: no step may find the window going.
            steps.stop();
            watcher.stop();
            window.reset();
        }
    }
    CoUninitialize();
    return status;
}
