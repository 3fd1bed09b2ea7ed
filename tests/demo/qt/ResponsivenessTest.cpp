// The window stays alive while the control waits for a slow phone: timers, the form's
// lamp refresh and repaints run during a download. And the control stays alive while the
// window is idle: its status poll notices a phone that has gone.
#include "platform/Com.h"
#include "tests/demo/qt/FormFixture.h"

#include <QElapsedTimer>
#include <QtTest>

#include <fstream>

using namespace vistafold;
using namespace vistafold::demo;
using vistafold::demo::testing::FormFixture;

class ResponsivenessTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<testing::SuiteEnvironment> environment_;

private slots:
    void initTestCase() { environment_ = std::make_unique<testing::SuiteEnvironment>(); }
    void cleanupTestCase() { environment_.reset(); }

    void timersKeepTickingWhileADownloadWaitsForTheLine()
    {
        testing::TemporaryDirectory dir;
        emulator::EmulatorOptions options;
        options.baud = 115200;
        FormFixture form(options);
        QVERIFY(form.ConnectAndReadGallery());
        QVERIFY(form.Select({"Graphics", "Sunset.bmp"}));  // about 9 KB: most of a second on the line
        const auto target = dir.Path() / "sunset.bmp";
        form.Type("edPath", QString::fromStdString(target.string()));

        // A host timer, the form's own refresh (the busy lamp) and a repaint, all seen while
        // the click is still inside the control's call.
        int ticks = 0;
        bool busy_lamp_seen = false;
        bool repainted = false;
        bool download_running = false;
        QTimer host_timer;
        host_timer.setInterval(20);
        QObject::connect(&host_timer, &QTimer::timeout, [&] {
            if (!download_running)
                return;
            ++ticks;
            busy_lamp_seen = busy_lamp_seen || form.window->ShownLampColour(Lamp::Busy) == QColor(255, 255, 0);
            if (ticks == 3) {
                form.Find<QLabel>("lbName")->setText("repainted");
                form.Find<QLabel>("lbName")->repaint();
                repainted = true;
            }
        });
        host_timer.start();
        QElapsedTimer elapsed;
        elapsed.start();
        download_running = true;
        form.Click("btnDownload");
        download_running = false;
        const qint64 took_ms = elapsed.elapsed();

        QCOMPARE(form.messages, std::vector<std::string>{TDemoForm::kDownloaded});
        std::ifstream in(target, std::ios::binary);
        QCOMPARE(std::string(std::istreambuf_iterator<char>(in), {}), *form.phone->FileContents(u"/Graphics/Sunset.bmp"));
        QVERIFY2(took_ms > 500, "the line was not slow enough to show anything");
        QVERIFY2(ticks >= took_ms / 20 / 4, qPrintable(QString("%1 ticks in %2 ms").arg(ticks).arg(took_ms)));
        QVERIFY(busy_lamp_seen);
        QVERIFY(repainted);
        QVERIFY(!form.Find<QPushButton>("btnDownload")->isEnabled() || form.window->Control().State() == 1);
    }

    void anIdleWindowNoticesAPhoneThatWentAway()
    {
        FormFixture form;
        QVERIFY(form.ConnectByCable());
        form.phone->Configure([](emulator::EmulatorOptions& options) { options.stop_after_requests = 0; });
        const auto frames_before = form.phone->Stats().frames_in;

        // No click from here on: only the control's own status timer (every 15 s) can find
        // out, by asking the phone for its IMEI and getting no answer.
        QVERIFY(QTest::qWaitFor([&] { return form.window->ShownLampColour(Lamp::Closed) == QColor(255, 0, 0); },
                                40000));
        QCOMPARE(form.window->Control().State(), 0);
        QVERIFY(form.phone->Stats().frames_in > frames_before);  // it asked, and went on asking
        QVERIFY(!form.Find<QPushButton>("btnReadGallery")->isEnabled());
    }
};

QTEST_MAIN(ResponsivenessTest)
#include "ResponsivenessTest.moc"
