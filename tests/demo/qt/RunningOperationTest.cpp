// The Showbench window while the control waits for the phone: the window's events run in
// that wait, so a user can click, and close the window. Driven through the real widgets,
// the real control (through the component layer) and the emulated phone, which holds back
// its answer to the request a case is about.
#include "demo/qt/QuitOnSignals.h"
#include "tests/demo/qt/FormFixture.h"
#include "tests/demo/HeldRequests.h"
#include "tools/emulator/EmulatedPhone.h"

#include <QtTest>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <memory>

using namespace vistafold;
using namespace vistafold::demo;
using vistafold::demo::testing::FormFixture;
using vistafold::demo::testing::HeldRequests;
using vistafold::demo::testing::Holding;
using vistafold::demo::testing::NowMs;
using vistafold::demo::testing::ReadFile;

namespace {

const char* const kButtons[] = {"btnReadGallery", "btnConnect",      "btnDisconnect", "btnDelete",
                                "btnCreateFolder", "btnUpload",      "btnDownload"};

// Every node has a record of the form's, and every record a node.
bool TreeAndRecordsAgree(FormFixture& form)
{
    std::vector<const TGalleryItem*> shown;
    for (TreeNode* node : form.window->AllNodes())
        shown.push_back(form.window->NodeItem(node));
    if (shown.size() != form.window->Form().Items().size())
        return false;
    for (const auto& record : form.window->Form().Items())
        if (std::find(shown.begin(), shown.end(), record.get()) == shown.end())
            return false;
    return true;
}

} // namespace

class RunningOperationTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<testing::SuiteEnvironment> environment_;

private slots:
    void initTestCase() { environment_ = std::make_unique<testing::SuiteEnvironment>(); }
    void cleanupTestCase() { environment_.reset(); }

    // While the phone holds back its answer, an impatient user clicks Read Gallery and
    // Connect: every button is off, so neither starts a second operation under the running
    // one (which would pull the tree, or the link, from under it), and the busy lamp shows.
    void everyButtonIsOffWhileTheControlWaits()
    {
        testing::TemporaryDirectory dir;
        const auto local = dir.Path() / "local.bin";
        std::ofstream(local, std::ios::binary) << std::string(2500, 'u');
        const auto target = dir.Path() / "target.bin";
        const struct {
            const char* name;
            std::vector<QString> select;  // below the root; {} selects nothing
            const char* button;
            const char* held;
            int hold_ms;
            std::function<bool(FormFixture&)> done;  // the operation's effect, once it has ended
        } cases[] = {
            {"delete", {"Received files"}, "btnDelete", "DEL_FILE", 1500,
             [](FormFixture& f) { return !f.phone->CodeOf(u"/Received files") && !f.ItemAt({"Received files"}); }},
            {"download", {"Tones", "Beep.mid"}, "btnDownload", "GET_FILE", 1500,
             [&](FormFixture& f) { return ReadFile(target) == *f.phone->FileContents(u"/Tones/Beep.mid"); }},
            {"upload", {"Received files"}, "btnUpload", "SET_FILE", 1500,
             [](FormFixture& f) {
                 return f.phone->CodeOf(u"/Received files/up.bin") && f.ItemAt({"Received files", "up.bin"});
             }},
            {"create folder", {"Photos"}, "btnCreateFolder", "CREATE_FOLDER", 1500,
             [](FormFixture& f) { return f.phone->CodeOf(u"/Photos/Holiday") && f.ItemAt({"Photos", "Holiday"}); }},
            {"read gallery", {}, "btnReadGallery", "READ_FLD", 1500,
             [](FormFixture& f) { return f.ItemAt({"Photos", "Z\u00FCrich 2003", "Lake.bmp"}) != nullptr; }},
            {"connect", {}, "btnConnect", "SYS_GET", 600,
             [](FormFixture& f) { return f.window->Control().State() == 1 && f.window->AllNodes().empty(); }},
        };
        for (const auto& c : cases) {
            const auto held = std::make_shared<HeldRequests>();
            held->kind = c.held;
            held->hold_ms = c.hold_ms;
            FormFixture form(Holding(held));
            QVERIFY2(form.ConnectAndReadGallery(), c.name);
            if (!c.select.empty())
                QVERIFY2(form.Select(c.select), c.name);
            form.Type("edFolderName", "Holiday");
            form.Type("edName", "up.bin");
            const bool uploads = std::string(c.button) == "btnUpload";
            form.Type("edPath", QString::fromStdString((uploads ? local : target).string()));
            std::filesystem::remove(target);

            QStringList on_while_waiting;
            bool busy_lamp_seen = false;
            bool clicked = false;
            QTimer impatient_user;
            impatient_user.setInterval(10);
            QObject::connect(&impatient_user, &QTimer::timeout, [&] {
                // While the phone holds its answer back, the control is surely waiting.
                if (!clicked || NowMs() >= held->held_until_ms)
                    return;
                for (const char* name : kButtons)
                    if (form.Find<QPushButton>(name)->isEnabled() && !on_while_waiting.contains(name))
                        on_while_waiting << name;
                busy_lamp_seen = busy_lamp_seen || form.window->ShownLampColour(Lamp::Busy) == QColor(255, 255, 0);
                for (const char* name : {"btnReadGallery", "btnConnect"})
                    QTest::mouseClick(form.Find<QPushButton>(name), Qt::LeftButton);
            });
            auto* button = form.Find<QPushButton>(c.button);
            QVERIFY2(QTest::qWaitFor([&] { return button->isEnabled(); }), c.name);
            impatient_user.start();
            held->armed = true;
            clicked = true;
            QTest::mouseClick(button, Qt::LeftButton);
            clicked = false;
            impatient_user.stop();

            QVERIFY2(held->seen > 0, c.name);
            QVERIFY2(on_while_waiting.isEmpty(),
                     qPrintable(QString("%1: %2 on").arg(c.name, on_while_waiting.join(", "))));
            QVERIFY2(busy_lamp_seen || c.hold_ms < 1000, c.name);
            QVERIFY2(c.done(form), c.name);
            QVERIFY2(TreeAndRecordsAgree(form), c.name);
            QVERIFY2(form.errors.empty(), c.name);
            QVERIFY2(QTest::qWaitFor([&] { return form.Find<QPushButton>("btnConnect")->isEnabled(); }), c.name);
        }
    }

    // Closing the window, or a terminating signal, while a transfer or the gallery walk
    // waits for the phone ends it at its next block, says so, and leaves nothing behind: the
    // program can leave at once instead of when the transfer would have ended.
    void closingEndsTheRunningOperationAtItsNextBlock()
    {
        enum class Stop { CloseTheWindow, Terminate };
        testing::TemporaryDirectory dir;
        const auto local = dir.Path() / "local.bin";
        std::ofstream(local, std::ios::binary) << std::string(10000, 'u');
        const auto target = dir.Path() / "target.bin";
        const struct {
            const char* name;
            std::vector<QString> select;
            const char* button;
            const char* request;  // the request the operation repeats, block after block
            Stop stop;
        } cases[] = {
            {"download, window closed", {"Graphics", "Sunset.bmp"}, "btnDownload", "GET_FILE", Stop::CloseTheWindow},
            {"upload, window closed", {"Received files"}, "btnUpload", "SET_FILE", Stop::CloseTheWindow},
            {"read gallery, window closed", {}, "btnReadGallery", "READ_FLD", Stop::CloseTheWindow},
            {"download, terminated", {"Graphics", "Sunset.bmp"}, "btnDownload", "GET_FILE", Stop::Terminate},
        };
        QuitOnTerminationSignals();  // as Showbench does
        for (const auto& c : cases) {
            const auto held = std::make_shared<HeldRequests>();
            held->kind = c.request;
            held->hold_ms = 150;
            held->only_the_first = false;
            FormFixture form(Holding(held));
            QVERIFY2(form.ConnectAndReadGallery(), c.name);
            if (!c.select.empty())
                QVERIFY2(form.Select(c.select), c.name);
            form.Type("edName", "up.bin");
            const bool uploads = std::string(c.button) == "btnUpload";
            form.Type("edPath", QString::fromStdString((uploads ? local : target).string()));
            form.messages.clear();

            constexpr int kStopAtRequest = 3;
            int requests_when_stopped = 0;
            QTimer stopper;
            stopper.setInterval(5);
            QObject::connect(&stopper, &QTimer::timeout, [&] {
                if (requests_when_stopped != 0 || held->seen < kStopAtRequest)
                    return;
                requests_when_stopped = held->seen;
                if (c.stop == Stop::Terminate)
                    std::raise(SIGTERM);
                else
                    form.window->close();
            });
            stopper.start();
            held->armed = true;
            form.Click(c.button);
            stopper.stop();

            QVERIFY2(requests_when_stopped == kStopAtRequest, c.name);
            QVERIFY2(held->seen <= requests_when_stopped + 1,
                     qPrintable(QString("%1: %2 requests after the stop")
                                    .arg(c.name)
                                    .arg(held->seen - requests_when_stopped)));
            QVERIFY2(!form.window->isVisible(), c.name);
            const auto said = std::find(form.messages.begin(), form.messages.end(), TDemoForm::kCancelledByClose);
            QVERIFY2(said != form.messages.end(), c.name);
            QVERIFY2(!std::filesystem::exists(target), c.name);
            QVERIFY2(!form.phone->CodeOf(u"/Received files/up.bin"), c.name);
            QVERIFY2(form.window->Control().State() == 0, c.name);  // signed off once it had ended
        }
    }
};

QTEST_MAIN(RunningOperationTest)
#include "RunningOperationTest.moc"
