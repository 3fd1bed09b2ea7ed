// How alive the Showbench window stays while the control downloads from a phone at 115200
// baud: a 10 ms host timer runs during the download, and the longest gap between two of
// its ticks is what a user would see as a freeze. Target: no gap longer than one frame at
// 60 Hz (16.7 ms). Runs the real window on the offscreen platform with the library
// registered into a registry of its own.
// And how little the window costs while idle and connected: the processor time the whole
// process uses in Qt's own event loop across one status poll of the control (15 s).
// Target: under 1% of one core.
#include "demo/Tessel_TLB.h"
#include "demo/qt/DemoWindow.h"
#include "demo/qt/QtHostPump.h"
#include "platform/Com.h"
#include "tests/demo/RegisteredControl.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <QEventLoop>

#include <algorithm>
#include <ctime>
#include <filesystem>

namespace {

using namespace vistafold;

constexpr double kFrameMs = 1000.0 / 60.0;

QTreeWidgetItem* Child(QTreeWidgetItem* parent, const QString& name)
{
    for (int i = 0; parent && i < parent->childCount(); ++i)
        if (parent->child(i)->text(0) == name)
            return parent->child(i);
    return nullptr;
}

void BM_WindowDuringSlowDownload(benchmark::State& state)
{
    demo::testing::PrivateRegistry registry;
    demo::testing::TemporaryDirectory dir;
    emulator::EmulatorOptions options;
    options.baud = 115200;
    auto phone = demo::testing::StartPhoneOnCom1(options);
    CoInitialize(nullptr);
    {
        demo::QtHostPump pump;
        demo::DemoWindow window;
        // Measured from the click until the form reports the download: the message box
        // that follows is not part of the wait.
        double longest_gap_ms = 0, download_ms = 0;
        std::int64_t ticks = 0;
        bool running = false;
        QElapsedTimer since_tick;
        window.OnMessage = [&](const std::string&) {
            if (running)
                longest_gap_ms = std::max(longest_gap_ms, since_tick.nsecsElapsed() / 1e6);
            running = false;
            QTimer::singleShot(0, [] {
                if (QWidget* box = QApplication::activeModalWidget())
                    box->close();
            });
        };
        window.show();
        const auto click = [&](const char* name) {
            auto* button = window.findChild<QPushButton*>(name);
            if (!QTest::qWaitFor([button] { return button->isEnabled(); }))
                qWarning("%s stayed disabled", name);
            button->click();
        };
        window.findChild<QComboBox*>("cbConnMode")->setEditText("FBUS");
        window.findChild<QSpinBox*>("seCOMPort")->setValue(1);
        click("btnConnect");
        click("btnReadGallery");
        QTreeWidgetItem* sunset = Child(Child(window.Tree().topLevelItem(0), "Graphics"), "Sunset.bmp");
        if (!sunset) {
            state.SkipWithError("the gallery was not read");
            return;
        }
        window.Tree().setCurrentItem(sunset);
        QTest::qWait(100);
        window.findChild<QLineEdit*>("edPath")->setText(QString::fromStdString((dir.Path() / "sunset.bmp").string()));

        for (auto _ : state) {
            QElapsedTimer download;
            QTimer host_timer;
            host_timer.setTimerType(Qt::PreciseTimer);
            host_timer.setInterval(10);
            QObject::connect(&host_timer, &QTimer::timeout, [&] {
                if (!running)
                    return;
                longest_gap_ms = std::max(longest_gap_ms, since_tick.nsecsElapsed() / 1e6);
                since_tick.restart();
                ++ticks;
            });
            // A fresh download each time: replacing the one before would first ask.
            std::filesystem::remove(dir.Path() / "sunset.bmp");
            host_timer.start();
            running = true;
            since_tick.start();
            download.start();
            click("btnDownload");
            download_ms += download.nsecsElapsed() / 1e6;
        }
        state.counters["download_ms"] = download_ms / static_cast<double>(state.iterations());
        state.counters["host_ticks"] = static_cast<double>(ticks) / static_cast<double>(state.iterations());
        state.counters["longest_gap_ms"] = longest_gap_ms;
        state.counters["gap_within_frame"] = longest_gap_ms <= kFrameMs ? 1 : 0;
    }
    CoUninitialize();
}
BENCHMARK(BM_WindowDuringSlowDownload)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

double ProcessCpuMs()
{
    timespec used{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
    return static_cast<double>(used.tv_sec) * 1e3 + static_cast<double>(used.tv_nsec) / 1e6;
}

void BM_IdleConnectedWindow(benchmark::State& state)
{
    constexpr int kIdleMs = 16000;  // one status poll of the control falls inside
    demo::testing::PrivateRegistry registry;
    auto phone = demo::testing::StartPhoneOnCom1();
    CoInitialize(nullptr);
    {
        demo::QtHostPump pump;
        demo::DemoWindow window;
        window.show();
        window.findChild<QComboBox*>("cbConnMode")->setEditText("FBUS");
        window.findChild<QSpinBox*>("seCOMPort")->setValue(1);
        window.findChild<QPushButton*>("btnConnect")->click();
        if (!QTest::qWaitFor([&] { return window.findChild<QPushButton*>("btnReadGallery")->isEnabled(); })) {
            state.SkipWithError("the control did not connect");
            return;
        }
        double cpu_ms = 0;
        std::uint64_t polled_frames = 0;
        for (auto _ : state) {
            const auto frames_before = phone->Stats().frames_in;
            const double cpu_before = ProcessCpuMs();
            QEventLoop idle;  // sleeps in Qt's dispatcher as the application's own loop does
            QTimer::singleShot(kIdleMs, Qt::PreciseTimer, &idle, &QEventLoop::quit);
            idle.exec();
            cpu_ms += ProcessCpuMs() - cpu_before;
            polled_frames += phone->Stats().frames_in - frames_before;
        }
        const double iterations = static_cast<double>(state.iterations());
        state.counters["cpu_ms"] = cpu_ms / iterations;
        state.counters["cpu_percent"] = 100.0 * cpu_ms / (iterations * kIdleMs);
        state.counters["polled_frames"] = static_cast<double>(polled_frames) / iterations;
        state.counters["under_one_percent"] = cpu_ms < 0.01 * iterations * kIdleMs ? 1 : 0;
    }
    CoUninitialize();
}
BENCHMARK(BM_IdleConnectedWindow)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The windows keep their choices in a folder of the run's own, not the user's settings.
    QTemporaryDir settings;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
