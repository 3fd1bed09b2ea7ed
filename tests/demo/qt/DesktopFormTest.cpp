// Showbench as a desktop program: a transfer's progress and its Cancel, the reasons of
// failures, the questions before a file is replaced or an object deleted, the port box,
// the file dialogs, keys, the tree's menu and drops, a window that grows, and choices
// kept across a restart. Driven through the real widgets, the real control (through the
// component layer) and the emulated phone.
#include "tests/demo/qt/FormFixture.h"
#include "tests/DeviceRoot.h"
#include "tests/demo/HeldRequests.h"

#include <QtTest>

#include <QMenu>
#include <QMimeData>
#include <QProgressBar>
#include <QUrl>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

using namespace vistafold;
using namespace vistafold::demo;
using vistafold::demo::testing::FormFixture;
using vistafold::demo::testing::HeldRequests;
using vistafold::demo::testing::Holding;
using vistafold::demo::testing::ReadFile;
using vistafold::demo::testing::TemporaryDirectory;

namespace {

namespace fs = std::filesystem;

void WriteFile(const fs::path& path, const std::string& contents)
{
    std::ofstream(path, std::ios::binary) << contents;
}

// The first line of a message, and whether a second (the reason) follows it.
std::string FirstLine(const std::string& text)
{
    return text.substr(0, text.find('\n'));
}
std::string Reason(const std::string& text)
{
    const auto end = text.find('\n');
    return end == std::string::npos ? std::string() : text.substr(end + 1);
}

// What the progress bar and its Cancel button showed while a transfer ran, sampled often.
struct ProgressSeen {
    bool shown = false;
    bool cancel_shown = false;
    int total = -1;
    std::vector<int> values;
};

int CountRequests(const emulator::PhoneEmulator& phone, const std::string& kind)
{
    int count = 0;
    for (const auto& message : phone.ReceivedMessages())
        count += emulator::RequestKind(message.type, message.payload) == kind;
    return count;
}

} // namespace

class DesktopFormTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<demo::testing::SuiteEnvironment> environment_;

private slots:
    void initTestCase() { environment_ = std::make_unique<demo::testing::SuiteEnvironment>(); }
    void cleanupTestCase() { environment_.reset(); }

    // While a transfer runs, its bar counts the bytes up to the file's size beside a
    // Cancel button; both go when it ends. Cancel ends it at the next block, with nothing
    // left of it on disk or on the phone, and the connection stays.
    void aTransferShowsItsProgressAndCancelEndsIt()
    {
        TemporaryDirectory dir;
        const auto local = dir.Path() / "local.bin";
        WriteFile(local, std::string(12000, 'u'));
        const auto target = dir.Path() / "target.bin";
        const struct {
            const char* name;
            bool uploads;
            bool cancel;
        } cases[] = {
            {"download", false, false},
            {"download, cancelled", false, true},
            {"upload", true, false},
            {"upload, cancelled", true, true},
        };
        for (const auto& c : cases) {
            const auto held = std::make_shared<HeldRequests>();
            held->kind = c.uploads ? "SET_FILE" : "GET_FILE";
            held->hold_ms = 120;
            held->only_the_first = false;
            FormFixture form(Holding(held));
            QVERIFY2(form.ConnectAndReadGallery(), c.name);
            QVERIFY2(form.Select(c.uploads ? std::vector<QString>{"Received files"}
                                           : std::vector<QString>{"Graphics", "Sunset.bmp"}),
                     c.name);
            const std::string expected = c.uploads ? ReadFile(local) : *form.phone->FileContents(u"/Graphics/Sunset.bmp");
            form.Type("edName", "up.bin");
            form.Type("edPath", QString::fromStdString((c.uploads ? local : target).string()));
            fs::remove(target);  // the case before wrote it
            auto* bar = form.Find<QProgressBar>("pbProgress");
            auto* cancel = form.Find<QPushButton>("btnCancel");
            QVERIFY2(!bar->isVisible() && !cancel->isVisible(), c.name);

            ProgressSeen seen;
            int requests_at_cancel = -1;
            QTimer watcher;
            watcher.setInterval(5);
            QObject::connect(&watcher, &QTimer::timeout, [&] {
                if (!bar->isVisible())
                    return;
                seen.shown = true;
                seen.cancel_shown = seen.cancel_shown || (cancel->isVisible() && cancel->isEnabled());
                seen.total = bar->maximum();
                if (seen.values.empty() || seen.values.back() != bar->value())
                    seen.values.push_back(bar->value());
                if (c.cancel && requests_at_cancel < 0 && bar->value() > 0) {
                    requests_at_cancel = held->seen;
                    QTest::mouseClick(cancel, Qt::LeftButton);
                }
            });
            watcher.start();
            held->armed = true;
            form.Click(c.uploads ? "btnUpload" : "btnDownload");
            watcher.stop();

            QVERIFY2(seen.shown && seen.cancel_shown, c.name);
            QVERIFY2(seen.total == static_cast<int>(expected.size()), c.name);
            QVERIFY2(std::is_sorted(seen.values.begin(), seen.values.end()), c.name);
            QVERIFY2(std::any_of(seen.values.begin(), seen.values.end(),
                                 [&](int v) { return v > 0 && v < seen.total; }),
                     c.name);
            QVERIFY2(!bar->isVisible() && !cancel->isVisible(), c.name);
            QVERIFY2(form.questions.empty(), c.name);  // nothing there to replace
            const std::optional<std::string> sent = form.phone->FileContents(u"/Received files/up.bin");
            if (!c.cancel) {
                QVERIFY2(c.uploads ? sent == expected : ReadFile(target) == expected, c.name);
                QVERIFY2(form.messages == (c.uploads ? std::vector<std::string>{}
                                                     : std::vector<std::string>{TDemoForm::kDownloaded}),
                         c.name);
                continue;
            }
            QVERIFY2(requests_at_cancel > 0, c.name);
            QVERIFY2(held->seen <= requests_at_cancel + 1,
                     qPrintable(QString("%1: %2 blocks after Cancel").arg(c.name).arg(held->seen - requests_at_cancel)));
            QVERIFY2(!fs::exists(target) && !sent && !form.ItemAt({"Received files", "up.bin"}), c.name);
            QVERIFY2(form.messages.size() == 1, c.name);
            QVERIFY2(FirstLine(form.messages[0]) == (c.uploads ? TDemoForm::kNotUploaded : TDemoForm::kNotDownloaded),
                     form.messages[0].c_str());
            QVERIFY2(!Reason(form.messages[0]).empty(), c.name);
            QVERIFY2(form.errors.empty(), c.name);
            QVERIFY2(form.window->Control().State() == 1, c.name);  // cancelled, still connected
            QVERIFY2(QTest::qWaitFor([&] { return form.Find<QPushButton>("btnDownload")->isEnabled(); }), c.name);
        }
    }

    // A failure says why, in the control's words, on the line below what failed.
    void failuresSayWhy()
    {
        TemporaryDirectory dir;
        const auto target = dir.Path() / "target.bin";
        const QString missing_port = QString::fromStdString((dir.Path() / "ttyUSB9").string());
        const struct {
            const char* name;
            std::function<bool(FormFixture&)> act;
            std::string first_line;
            QString reason_mentions;  // empty: any reason
        } cases[] = {
            {"refused delete",
             [](FormFixture& f) {
                 if (!f.ConnectAndReadGallery() || !f.Select({"Tones"}))  // not empty: the phone refuses
                     return false;
                 f.Click("btnDelete");
                 return f.phone->CodeOf(u"/Tones").has_value() && f.ItemAt({"Tones"}) != nullptr;
             },
             TDemoForm::kNotDeleted, ""},
            {"missing port",
             [&](FormFixture& f) {
                 f.Find<QComboBox>("cbConnMode")->setEditText("FBUS");
                 f.Find<QComboBox>("cbPort")->setEditText(missing_port);
                 f.Click("btnConnect");
                 return f.window->Control().State() == 0;
             },
             "", missing_port},
            {"lost phone",
             [&](FormFixture& f) {
                 if (!f.ConnectAndReadGallery() || !f.Select({"Graphics", "Sunset.bmp"}))
                     return false;
                 f.Type("edPath", QString::fromStdString(target.string()));
                 f.phone->Configure([](emulator::EmulatorOptions& o) { o.stop_after_requests = 3; });
                 f.Click("btnDownload");
                 return !fs::exists(target);
             },
             TDemoForm::kNotDownloaded, ""},
        };
        for (const auto& c : cases) {
            FormFixture form;
            QVERIFY2(c.act(form), c.name);
            QVERIFY2(form.messages.size() == 1, c.name);
            const std::string& message = form.messages[0];
            if (!c.first_line.empty()) {
                QVERIFY2(FirstLine(message) == c.first_line, message.c_str());
                QVERIFY2(!Reason(message).empty(), message.c_str());
            }
            QVERIFY2(QString::fromStdString(message).contains(c.reason_mentions), message.c_str());
            QVERIFY2(form.errors.empty(), c.name);
        }
    }

    // Download asks before it replaces a file, Delete before it deletes; No leaves
    // everything as it was and asks the phone nothing.
    void replacingAndDeletingAskFirst()
    {
        TemporaryDirectory dir;
        const auto target = dir.Path() / "Beep.mid";
        const struct {
            const char* name;
            const char* button;
            bool answer;
        } cases[] = {
            {"replace: no", "btnDownload", false},
            {"replace: yes", "btnDownload", true},
            {"delete: no", "btnDelete", false},
            {"delete: yes", "btnDelete", true},
        };
        for (const auto& c : cases) {
            FormFixture form;
            QVERIFY2(form.ConnectAndReadGallery(), c.name);
            QVERIFY2(form.Select({"Tones", "Beep.mid"}), c.name);
            const std::string beep = *form.phone->FileContents(u"/Tones/Beep.mid");
            WriteFile(target, "what was there");
            form.Type("edPath", QString::fromStdString(target.string()));
            form.answer = c.answer;
            form.phone->ClearReceivedMessages();
            form.Click(c.button);
            QVERIFY2(form.questions.size() == 1, c.name);
            const bool downloads = std::string(c.button) == "btnDownload";
            QVERIFY2(QString::fromStdString(form.questions[0]).contains(downloads ? target.c_str() : "Beep.mid"), c.name);
            if (downloads) {
                QVERIFY2(ReadFile(target) == (c.answer ? beep : "what was there"), c.name);
                QVERIFY2((CountRequests(*form.phone, "GET_FILE") > 0) == c.answer, c.name);
                QVERIFY2(form.messages == (c.answer ? std::vector<std::string>{TDemoForm::kDownloaded}
                                                    : std::vector<std::string>{}),
                         c.name);
            } else {
                QVERIFY2(form.phone->CodeOf(u"/Tones/Beep.mid").has_value() == !c.answer, c.name);
                QVERIFY2((form.ItemAt({"Tones", "Beep.mid"}) != nullptr) == !c.answer, c.name);
                QVERIFY2((CountRequests(*form.phone, "DEL_FILE") > 0) == c.answer, c.name);
                QVERIFY2(form.messages.empty(), c.name);
            }
        }
    }

    // The mode, the port, the COM number and the folder of the file dialogs come back
    // after a restart, and the port is the one Connect opens.
    void choicesComeBackAfterARestart()
    {
        TemporaryDirectory settings, dir;
        const auto picture = dir.Path() / "picture.bmp";
        WriteFile(picture, "BM");
        const QString port = QString::fromStdString((dir.Path() / "phone").string());
        {
            FormFixture first({}, settings.Path());
            first.Find<QComboBox>("cbConnMode")->setEditText("FBUS");
            first.Find<QComboBox>("cbPort")->setEditText(port);
            first.Find<QSpinBox>("seCOMPort")->setValue(5);
            first.chosen_file = QString::fromStdString(picture.string());
            first.Click("btnBrowse");  // nothing selected: a file to send
            QCOMPARE(first.dialogs, std::vector<FileDialog>{FileDialog::Open});
            QCOMPARE(first.Find<QLineEdit>("edPath")->text(), first.chosen_file);
            QCOMPARE(first.Find<QLineEdit>("edName")->text(), QString("picture.bmp"));
            first.window->close();
        }
        FormFixture second({}, settings.Path());
        QCOMPARE(second.Find<QComboBox>("cbConnMode")->currentText(), QString("FBUS"));
        QCOMPARE(second.Find<QComboBox>("cbPort")->currentText(), port);
        QVERIFY(second.Find<QComboBox>("cbPort")->isEnabled());
        QCOMPARE(second.Find<QSpinBox>("seCOMPort")->value(), 5);
        fs::create_symlink(second.phone->DevicePath(), port.toStdString());  // the cable, where it was
        second.Click("btnConnect");
        QVERIFY(QTest::qWaitFor([&] { return second.window->ShownLampColour(Lamp::Open) == demo::testing::kLime; }));
        QCOMPARE(second.window->Control().PortName(), port.toStdU16String());
        QVERIFY(second.messages.empty());

        QString opened_in;
        second.window->OnFileDialog = [&](FileDialog) {
            QTimer::singleShot(0, [&] {
                if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
                    opened_in = dialog->directory().absolutePath();
                    dialog->reject();
                }
            });
        };
        second.Click("btnBrowse");
        QCOMPARE(opened_in, QString::fromStdString(dir.Path().string()));
        QCOMPARE(second.Find<QLineEdit>("edPath")->text(), QString());  // cancelled: nothing changes
    }

    // The port box offers the serial devices found, as `vistafold ports` lists them (a
    // device once, by its stable name), anew each time it opens; picking one connects there.
    void thePortBoxOffersTheSerialDevicesFound()
    {
        FormFixture form;
        vistafold::testing::DeviceRoot devices;
        const std::string stable = "/dev/serial/by-id/usb-Nokia_DKU-5-if00-port0";
        devices.Link(stable, "../../ttyUSB0");
        devices.Link("/dev/ttyUSB0", form.phone->DevicePath());
        form.Find<QComboBox>("cbConnMode")->setEditText("FBUS");
        auto* port = form.Find<QComboBox>("cbPort");
        QVERIFY(port->isEnabled());
        port->showPopup();
        port->hidePopup();
        QStringList offered;
        for (int i = 0; i < port->count(); ++i)
            offered << port->itemText(i);
        QCOMPARE(offered, QStringList{QString::fromStdString(devices.At(stable))});
        port->setCurrentIndex(0);
        form.Find<QSpinBox>("seCOMPort")->setValue(16);  // the name wins over the number
        form.Click("btnConnect");
        QVERIFY(QTest::qWaitFor([&] { return form.window->ShownLampColour(Lamp::Open) == demo::testing::kLime; }));
        QCOMPARE(form.window->Control().PortName(), QString::fromStdString(devices.At(stable)).toStdU16String());
        QVERIFY(form.messages.empty());
    }

    // Browse beside the path: with a phone's file selected it asks where the download
    // goes, proposing the file's name.
    void browseForADownloadProposesTheFilesName()
    {
        TemporaryDirectory dir;
        FormFixture form;
        QVERIFY(form.ConnectAndReadGallery());
        QVERIFY(form.Select({"Tones", "Beep.mid"}));
        QString proposed;
        form.window->OnFileDialog = [&](FileDialog purpose) {
            form.dialogs.push_back(purpose);
            QTimer::singleShot(0, [&] {
                auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
                if (!dialog)
                    return;
                proposed = dialog->selectedFiles().value(0);
                dialog->setDirectory(QString::fromStdString(dir.Path().string()));
                dialog->selectFile("Beep.mid");
                static_cast<QDialog*>(dialog)->accept();
            });
        };
        form.Click("btnBrowse");
        QCOMPARE(form.dialogs, std::vector<FileDialog>{FileDialog::Save});
        QVERIFY2(proposed.endsWith("/Beep.mid"), qPrintable(proposed));
        QCOMPARE(form.Find<QLineEdit>("edPath")->text(), QString::fromStdString((dir.Path() / "Beep.mid").string()));
    }

    // The window opens at the form's size and grows; the tree takes the room, the form's
    // groups keep their size at the right, the status bar stays under the tree.
    void theWindowGrowsAndTheTreeTakesTheRoom()
    {
        FormFixture form;
        QCOMPARE(form.window->size(), QSize(699, 474));
        QCOMPARE(form.window->minimumSize(), QSize(699, 474));
        QTreeWidget& tree = form.window->Tree();
        auto* connect = form.Find<QPushButton>("btnConnect");
        auto* status = form.Find<QLabel>("sbStatus");
        const QRect tree_before(tree.mapTo(form.window.get(), QPoint()), tree.size());
        const QPoint connect_before = connect->mapTo(form.window.get(), QPoint());
        QCOMPARE(tree_before, QRect(0, 33, 281, 405));

        form.window->resize(1000, 700);
        QVERIFY(QTest::qWaitFor([&] { return form.window->size() == QSize(1000, 700); }));
        QCOMPARE(QRect(tree.mapTo(form.window.get(), QPoint()), tree.size()), QRect(0, 33, 582, 631));
        QCOMPARE(connect->mapTo(form.window.get(), QPoint()), connect_before + QPoint(301, 0));
        QCOMPARE(connect->size(), QSize(84, 25));
        QCOMPARE(status->mapTo(form.window.get(), QPoint()), QPoint(0, 664));
        QCOMPARE(status->width(), 582);
    }

    // The status bar says whether a phone is connected, which one, its battery and signal,
    // and how much room its gallery has; it stays so at the timer's ticks, and says nothing
    // of that phone once it is disconnected.
    void theStatusBarShowsThePhoneItsLevelsAndTheFreeMemory()
    {
        FormFixture form;
        QCOMPARE(form.Label("sbStatus"), QString(TDemoForm::kNotConnected));
        QVERIFY(form.ConnectByCable());
        // The emulated 6610: 75 % battery in its sevenths, a signal it reports only unasked,
        // 1,500,000 bytes free.
        const QString connected = QString::fromUtf8(
            "Connected \u00B7 6610 \u00B7 IMEI 351234567890123\n"
            "Battery 71 % \u00B7 Signal unknown \u00B7 1.4 MB free");
        QCOMPARE(form.Label("sbStatus"), connected);
        QTest::qWait(600);  // a tick of the form's timer, which composes it anew
        QCOMPARE(form.Label("sbStatus"), connected);
        form.Click("btnDisconnect");
        QVERIFY(QTest::qWaitFor([&] { return form.Label("sbStatus") == TDemoForm::kNotConnected; }));
    }

    // Del on the tree deletes (after asking), F5 reads the gallery anew; the tree's menu
    // offers what fits the node, and its Download asks where the file goes.
    void keysAndTheTreesMenu()
    {
        TemporaryDirectory dir;
        FormFixture form;
        QVERIFY(form.ConnectAndReadGallery());
        form.window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.window.get()));
        QTreeWidget& tree = form.window->Tree();

        QVERIFY(form.Select({"Tones", "Beep.mid"}));
        tree.setFocus();
        QTest::keyClick(&tree, Qt::Key_Delete);
        QCOMPARE(form.questions.size(), std::size_t(1));
        QVERIFY(!form.phone->CodeOf(u"/Tones/Beep.mid"));
        QVERIFY(!form.ItemAt({"Tones", "Beep.mid"}));

        form.phone->ClearReceivedMessages();
        QVERIFY(QTest::qWaitFor([&] { return form.Find<QPushButton>("btnReadGallery")->isEnabled(); }));
        form.window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.window.get()));
        QTest::keyClick(tree.focusWidget() ? tree.focusWidget() : &tree, Qt::Key_F5);
        QVERIFY(CountRequests(*form.phone, "READ_FLD") > 0);
        QVERIFY(form.ItemAt({"Photos", "Z\u00FCrich 2003", "Lake.bmp"}));
        form.ItemAt({})->setExpanded(true);
        form.ItemAt({"Graphics"})->setExpanded(true);

        const struct {
            std::vector<QString> node;
            QStringList actions;
        } menus[] = {
            {{"Photos"}, {"Upload file here...", "Delete", "", "Read Gallery"}},
            {{"Graphics", "logo.bmp"}, {"Download...", "Delete", "", "Read Gallery"}},
        };
        const auto target = dir.Path() / "logo.bmp";
        for (const auto& m : menus) {
            QTreeWidgetItem* item = form.ItemAt(m.node);
            QVERIFY(item);
            QStringList shown;
            form.chosen_file = QString::fromStdString(target.string());
            QTimer::singleShot(50, [&] {
                auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                if (!menu)
                    return;
                for (QAction* action : menu->actions())
                    shown << action->text();
                // Download goes on to its dialog; the folder's menu is left unused.
                QAction* first = menu->actions().value(0);
                if (first && first->text() == "Download...")
                    first->trigger();
                menu->close();
            });
            emit tree.customContextMenuRequested(tree.visualItemRect(item).center());
            QCOMPARE(shown, m.actions);
        }
        QVERIFY(QTest::qWaitFor([&] { return fs::exists(target); }));
        QCOMPARE(ReadFile(target), *form.phone->FileContents(u"/Graphics/logo.bmp"));
    }

    // Files dropped from the desktop onto a folder go to the phone under their names; a
    // file's node dragged out becomes a file where it is dropped.
    void filesDropOntoAFolderAndDragOut()
    {
        TemporaryDirectory dir;
        const auto one = dir.Path() / "one.bin", two = dir.Path() / "two.bin";
        WriteFile(one, std::string(1500, '1'));
        WriteFile(two, std::string(700, '2'));
        FormFixture form;
        QVERIFY(form.ConnectAndReadGallery());
        QTreeWidget& tree = form.window->Tree();
        QWidget* viewport = tree.viewport();
        form.ItemAt({})->setExpanded(true);
        form.ItemAt({"Tones"})->setExpanded(true);
        const QPoint at = tree.visualItemRect(form.ItemAt({"Received files"})).center();
        QMimeData files;
        files.setUrls({QUrl::fromLocalFile(QString::fromStdString(one.string())),
                       QUrl::fromLocalFile(QString::fromStdString(two.string()))});
        QDragEnterEvent enter(at, Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &enter);
        QVERIFY(enter.isAccepted());
        QDragMoveEvent move(at, Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &move);
        QVERIFY(move.isAccepted());
        QDropEvent drop(at, Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &drop);
        QVERIFY(drop.isAccepted());
        QVERIFY(QTest::qWaitFor([&] { return form.ItemAt({"Received files", "two.bin"}) != nullptr; }));
        QCOMPARE(form.phone->FileContents(u"/Received files/one.bin"), std::optional<std::string>(ReadFile(one)));
        QCOMPARE(form.phone->FileContents(u"/Received files/two.bin"), std::optional<std::string>(ReadFile(two)));
        QVERIFY(form.ItemAt({"Received files", "one.bin"}));

        // A file's node is no place for a drop.
        const QPoint on_file = tree.visualItemRect(form.ItemAt({"Tones", "Beep.mid"})).center();
        QDragMoveEvent onto_file(on_file, Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &onto_file);
        QVERIFY(!onto_file.isAccepted());

        const auto out = dir.Path() / "out";
        fs::create_directory(out);
        QTreeWidgetItem* beep = form.ItemAt({"Tones", "Beep.mid"});
        const std::string written = form.window->Form().DownloadInto(form.window->Node(beep), out.string());
        QCOMPARE(written, (out / "Beep.mid").string());
        QCOMPARE(ReadFile(out / "Beep.mid"), *form.phone->FileContents(u"/Tones/Beep.mid"));
        QVERIFY(form.messages.empty() && form.errors.empty());
    }
};

QTEST_MAIN(DesktopFormTest)
#include "DesktopFormTest.moc"
