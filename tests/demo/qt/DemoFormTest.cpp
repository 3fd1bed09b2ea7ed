// The Showbench main form, driven through its real widgets, its real control (created
// through the component layer) and the emulated phone.
#include "demo/EmulatedPhones.h"
#include "gallery/GalleryMessages.h"
#include "platform/Com.h"
#include "tests/demo/qt/FormFixture.h"
#include "tools/emulator/SampleGallery.h"

#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>

using namespace vistafold;
using namespace vistafold::demo;
using vistafold::demo::testing::FormFixture;

namespace {

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::filesystem::path& path, const std::string& data)
{
    // Writes the bytes in binary mode, replacing any earlier contents; the stream is closed at the
    // end of the statement.
    std::ofstream(path, std::ios::binary) << data;
}

// Every node as "/path" -> its record, the root as "/".
std::map<QString, const TGalleryItem*> TreeByPath(DemoWindow& window)
{
    // Keys by path so that two trees can be compared with ==, node by node and record by record.
    std::map<QString, const TGalleryItem*> by_path;
    for (TreeNode* node : window.AllNodes()) {
        QString path;
        // Prepends the text of each ancestor up to the top-level item but not including it. The
        // root therefore gets an empty path, stored as "/", and its child Graphics gets
        // "/Graphics".
        for (QTreeWidgetItem* item = window.Item(node); item->parent(); item = item->parent())
            path = "/" + item->text(0) + path;
        // If two nodes had the same path, only the last record would stay.
        by_path[path.isEmpty() ? "/" : path] = window.NodeItem(node);
    }
    return by_path;
}

std::size_t RecordCount(DemoWindow& window)
{
    // The form's record count, which tests compare with the tree's size to show that nodes and
    // records stay one to one.
    return window.Form().Items().size();
}

// Each message without the reason the control gave on the lines below it.
std::vector<std::string> FirstLines(const std::vector<std::string>& messages)
{
    std::vector<std::string> lines;
    for (const std::string& message : messages)
        lines.push_back(message.substr(0, message.find('\n')));
    return lines;
}

} // namespace

// Each private slot is a test case, and a slot ending in _data supplies rows to the slot of the
// same name.
class DemoFormTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<testing::SuiteEnvironment> environment_;

private slots:
    // One SuiteEnvironment is built before the first case and destroyed after the last, so every
    // FormFixture shares it.
    void initTestCase() { environment_ = std::make_unique<testing::SuiteEnvironment>(); }
    void cleanupTestCase() { environment_.reset(); }

    void startsClosedWithTheComPortOnlyForTheCable()
    {
        FormFixture form;
        QCOMPARE(form.window->windowTitle(), QString("Tessel Vistafold ActiveX Control"));
        QCOMPARE(form.window->size(), QSize(699, 474));
        QCOMPARE(form.window->ShownLampColour(Lamp::Closed), QColor(255, 0, 0));
        QVERIFY(!form.window->ControlWidget().isVisible());
        QVERIFY(!form.window->Control().Visible());  // the form hid the control when shown
        auto* mode = form.Find<QComboBox>("cbConnMode");
        auto* port = form.Find<QSpinBox>("seCOMPort");
        QCOMPARE(mode->currentText(), QString("IrDA"));
        // The port spin box is enabled only while the mode text is exactly "FBUS"; IrDA, the
        // starting mode, leaves it off.
        QVERIFY(!port->isEnabled());
        mode->setEditText("FBUS");
        QVERIFY(port->isEnabled());
        mode->setEditText("fbus");  // only the exact text counts
        QVERIFY(!port->isEnabled());
        // Closed: the tick keeps the gallery buttons off.
        QVERIFY(QTest::qWaitFor([&] { return !form.Find<QPushButton>("btnReadGallery")->isEnabled(); }));
        QVERIFY(!form.Find<QPushButton>("btnDelete")->isEnabled());
    }

    void connectSetsThePortOnlyForTheCable_data()
    {
        QTest::addColumn<QString>("mode_text");
        QTest::addColumn<int>("expected_mode");
        QTest::addColumn<int>("expected_port");
        // With FBUS, Connect writes mode 0 and the spin box port 4. With any other text it writes
        // only mode 2, so the port keeps the 9 set before. "Cable" shows that no other text is
        // treated as a cable.
        QTest::newRow("FBUS sets port and cable mode") << "FBUS" << 0 << 4;
        QTest::newRow("IrDA sets only the infrared mode") << "IrDA" << 2 << 9;
        QTest::newRow("any other text counts as infrared") << "Cable" << 2 << 9;
    }

    void connectSetsThePortOnlyForTheCable()
    {
        QFETCH(QString, mode_text);
        QFETCH(int, expected_mode);
        QFETCH(int, expected_port);
        FormFixture form;
        // Port 9 and mode 1 are written first, so each row can tell which values Connect wrote.
        form.window->Control().SetComNumber(9);
        form.window->Control().SetConnectionMode(1);
        form.Find<QComboBox>("cbConnMode")->setEditText(mode_text);
        form.Find<QSpinBox>("seCOMPort")->setValue(4);
        form.Click("btnConnect");
        QCOMPARE(form.window->Control().ConnectionMode(), expected_mode);
        QCOMPARE(form.window->Control().ComNumber(), expected_port);
        // Connect is enabled again afterwards, whether or not a phone answered.
        QVERIFY(form.Find<QPushButton>("btnConnect")->isEnabled());
    }

    // What the control says about a connection that failed reaches the user in a box.
    void aConnectionThatFailsSaysWhyInAMessage()
    {
        // COM 2 is mapped to /dev/null, which the control refuses as not a serial port. The one
        // message names the port, the path, the cable and the result.
        qputenv("VISTAFOLD_COM2", "/dev/null");
        FormFixture form;
        form.Find<QComboBox>("cbConnMode")->setEditText("FBUS");
        form.Find<QSpinBox>("seCOMPort")->setValue(2);
        form.Click("btnConnect");
        QCOMPARE(form.messages, std::vector<std::string>{"COM2 (/dev/null, DAU-9P cable): /dev/null is not a serial "
                                                         "port (result 20)"});
        QVERIFY(form.ConnectByCable());  // on COM 1 the phone answers, and nothing more is said
        // Still one message: the successful connect on COM 1 adds none.
        QCOMPARE(form.messages.size(), std::size_t(1));
        // The mapping is removed so that later cases see no COM 2.
        qunsetenv("VISTAFOLD_COM2");
    }

    void readGalleryFillsTheWholeTreeLevelByLevel()
    {
        FormFixture form;
        QVERIFY(form.ConnectAndReadGallery());
        QTreeWidgetItem* root = form.ItemAt({});
        QCOMPARE(root->text(0), QString("Gallery"));
        QCOMPARE(form.window->NodeImage(form.window->Node(root)), int(kGalleryRootImage));

        // Every object of the phone under its folder, with its kind and size.
        const auto tree = TreeByPath(*form.window);
        const auto& sample = emulator::SampleGalleryObjects();
        // One path per sample object plus the root, so no object is left out or shown twice.
        QCOMPARE(tree.size(), sample.size() + 1);
        for (const auto& object : sample) {
            const QString path = QString::fromStdU16String(object.path);
            QVERIFY2(tree.count(path), qPrintable(path));
            const TGalleryItem* record = tree.at(path);
            QCOMPARE(record->Code, std::int32_t(*form.phone->CodeOf(object.path)));
            QCOMPARE(record->Size, std::int32_t(object.contents.size()));
            // An object counts as a folder when the sample marks it as one or when its contents
            // are empty, and the node's image follows IsDir.
            QCOMPARE(record->IsDir, object.folder || object.contents.empty());
            const int image = record->IsDir ? kClosedFolderImage : kFileImage;
            QCOMPARE(form.window->NodeImage(form.window->Node(form.ItemAt({}))), int(kGalleryRootImage));
            for (TreeNode* node : form.window->AllNodes())
                if (form.window->NodeItem(node) == record)
                    QCOMPARE(form.window->NodeImage(node), image);
        }
        // Records and tree nodes must match one to one after the fill.
        QCOMPARE(RecordCount(*form.window), tree.size());
        // The label must show the same free memory the control reports.
        QCOMPARE(form.Label("lbFreeMemory"), QString::number(form.window->Control().GetFreeMemory()));

        QVERIFY(form.Select({}));
        QCOMPARE(form.Label("lbType"), QString("Folder"));
        QCOMPARE(form.Label("lbName"), QString("Gallery"));
        QCOMPARE(form.Label("lbSize"), QString("0 bytes"));
        // Selecting the root also makes its code, 65538, the control's current object.
        QCOMPARE(form.Label("lbCode"), QString("65538"));
        QCOMPARE(form.window->Control().ObjectCode(), 65538);

        QVERIFY(form.Select({"Tones", "Beep.mid"}));
        QCOMPARE(form.Label("lbType"), QString("File"));
        QCOMPARE(form.Label("lbName"), QString("Beep.mid"));
        QVERIFY(form.Label("lbDate").contains(':'));  // 09:20: the time is shown
        QVERIFY(form.Select({"Graphics"}));
        QVERIFY(form.Label("lbDate").contains(':'));  // 09:00
    }

    // One read a object, as `vistafold tree /` does; and the root shows its own date, not
    // that of whatever the control read before.
    void readGalleryReadsEachObjectOnceAndDatesTheRoot()
    {
        FormFixture form;
        QVERIFY(form.ConnectByCable());
        // Counting READ_FLD requests from before the click leaves only the fill's own reads: one
        // per sample object plus one for the root.
        const auto reads_before = form.phone->Stats().requests_by_kind["READ_FLD"];
        form.Click("btnReadGallery");
        QCOMPARE(form.phone->Stats().requests_by_kind["READ_FLD"] - reads_before,
                 std::uint64_t(emulator::SampleGalleryObjects().size() + 1));

        // The root record must carry the date GetGalleryParameters gives, which is not zero,
        // rather than the date of an object read earlier.
        const TGalleryItem* root = TreeByPath(*form.window).at("/");
        auto& control = form.window->Control();
        QVERIFY(control.GetGalleryParameters());
        QVERIFY(control.ObjectDate() != 0);
        QCOMPARE(root->Date, control.ObjectDate());
    }

    // Delete, Download, Upload and Create folder act on the node the user selected, whatever
    // the control's current object has become since, and on nothing when none is selected.
    void theButtonsActOnTheSelectedNodeOnly()
    {
        ::vistafold::demo::testing::TemporaryDirectory dir;
        const auto local = dir.Path() / "local.bin";
        WriteFile(local, "uploaded");
        const auto target = dir.Path() / "target.bin";
        // Each case reads the gallery, selects, and may first move the control's current object
        // with another button. It then clicks the button under test and checks that only the
        // listed messages came and that neither the phone nor the tree lost anything.
        const struct {
            const char* name;
            std::vector<QString> select;  // {} selects nothing
            const char* before;           // what moves the control's current object first, or nullptr
            const char* button;
            std::vector<std::string> messages;
        } cases[] = {
            // The new folder is the control's current object; the selection is still the
            // folder it went into, which the phone refuses to delete now that it is not empty.
            {"delete after a new folder", {"Received files"}, "btnCreateFolder", "btnDelete", {TDemoForm::kNotDeleted}},
            {"download after an upload", {"Received files"}, "btnUpload", "btnDownload", {TDemoForm::kNotDownloaded}},
            {"download with nothing selected", {}, nullptr, "btnDownload", {}},
            {"delete with nothing selected", {}, nullptr, "btnDelete", {}},
            {"upload with nothing selected", {}, nullptr, "btnUpload", {TDemoForm::kSelectParentFolder}},
            {"new folder with nothing selected", {}, nullptr, "btnCreateFolder", {TDemoForm::kSelectParentFolder}},
        };
        for (const auto& c : cases) {
            FormFixture form;
            QVERIFY2(form.ConnectAndReadGallery(), c.name);
            // With nothing selected the tree must have no current item, so the button has no node
            // to act on.
            if (c.select.empty())
                QVERIFY2(!form.window->Tree().currentItem(), c.name);
            else
                QVERIFY2(form.Select(c.select), c.name);
            form.Type("edFolderName", "Holiday");
            form.Type("edName", "up.bin");
            form.Type("edPath", QString::fromStdString(local.string()));
            // The before button runs while edPath still names local.bin, so Upload sends up.bin
            // and Create folder makes Holiday under Received files.
            if (c.before)
                form.Click(c.before);
            // The snapshot is taken after the before step, so the objects that step made count as
            // existing and must survive the click too.
            const auto tree_before = TreeByPath(*form.window);
            std::vector<std::u16string> objects_before;
            for (const auto& object : emulator::SampleGalleryObjects())
                objects_before.push_back(object.path);
            for (const char16_t* made : {u"/Received files/Holiday", u"/Received files/up.bin"})
                if (form.phone->CodeOf(made))
                    objects_before.push_back(made);

            // The path now names a file that must never be written, so a download that went ahead
            // would show as an existing file.
            form.Type("edPath", QString::fromStdString(target.string()));
            form.messages.clear();
            form.Click(c.button);
            // Only first lines are compared, so whatever reason the control adds below a message
            // does not matter.
            QVERIFY2(FirstLines(form.messages) == c.messages, c.name);
            QVERIFY2(!std::filesystem::exists(target), c.name);
            for (const auto& path : objects_before)
                QVERIFY2(form.phone->CodeOf(path),
                         qPrintable(QString("%1: %2 is gone").arg(c.name, QString::fromStdU16String(path))));
            // The tree must be exactly as it was before the click, with no branch added or
            // removed.
            QVERIFY2(TreeByPath(*form.window) == tree_before, c.name);
            QVERIFY2(form.errors.empty(), c.name);
        }
    }

    // The tree holds the codes of the phone connected before; on the next they mean other
    // objects, or nothing.
    void reconnectingForgetsTheTree()
    {
        FormFixture form;
        QVERIFY(form.ConnectAndReadGallery());
        QVERIFY(form.Select({"Tones", "Beep.mid"}));
        // A second connect empties the tree, the records and the labels, because the old codes may
        // name other objects, or none, on the new connection.
        QVERIFY(form.ConnectByCable());
        QCOMPARE(form.window->Tree().topLevelItemCount(), 0);
        QCOMPARE(RecordCount(*form.window), std::size_t(0));
        QCOMPARE(form.Label("lbCode"), QString());
        QCOMPARE(form.Label("lbName"), QString());
        form.Type("edPath", "/tmp/never-written");
        form.messages.clear();
        // With nothing selected, Download says nothing and writes nothing.
        form.Click("btnDownload");
        QVERIFY(form.messages.empty());
    }

    void irdaConnectsToTheEmulatorsInfraredPhoneAndReadsItsGallery()
    {
        // The neighbourhood variable is saved so the case can check that EmulatedPhones leaves it
        // as it found it.
        const char* const neighbourhood_before = std::getenv("VISTAFOLD_IRDA_DIR");
        std::string own_neighbourhood;
        {
            EmulatedPhones phones;  // as Showbench --emulator starts them
            own_neighbourhood = phones.Neighbourhood();
            FormFixture form;
            QCOMPARE(form.Find<QComboBox>("cbConnMode")->currentText(), QString("IrDA"));
            form.Click("btnConnect");
            // Waits until the open lamp is lime and Read Gallery is enabled, both of which the
            // tick sets.
            QVERIFY(QTest::qWaitFor([&] {
                return form.window->ShownLampColour(Lamp::Open) == testing::kLime
                       && form.Find<QPushButton>("btnReadGallery")->isEnabled();
            }));
            QCOMPARE(form.window->Control().ConnectionMode(), 2);
            form.Click("btnReadGallery");

            const auto tree = TreeByPath(*form.window);
            QCOMPARE(tree.size(), emulator::SampleGalleryObjects().size() + 1);
            for (const auto& object : emulator::SampleGalleryObjects()) {
                const QString path = QString::fromStdU16String(object.path);
                QVERIFY2(tree.count(path), qPrintable(path));
                // Codes must be those of the infrared phone, showing that the gallery came from
                // it.
                QCOMPARE(tree.at(path)->Code, std::int32_t(*phones.Infrared().CodeOf(object.path)));
            }
            QVERIFY(phones.Infrared().Connected());
            QVERIFY(form.phone->ReceivedMessages().empty());  // nothing went over the cable
        }
        // The private neighbourhood is gone, and the process sees the one it saw before.
        QVERIFY(!std::filesystem::exists(own_neighbourhood));
        const char* const neighbourhood_after = std::getenv("VISTAFOLD_IRDA_DIR");
        // Only whether the variable exists is compared, not its value.
        QCOMPARE(neighbourhood_after == nullptr, neighbourhood_before == nullptr);
    }

    void readGalleryWhileClosedKeepsTheTree()
    {
        FormFixture form;
        QVERIFY(form.ConnectAndReadGallery());
        const auto before = TreeByPath(*form.window);
        form.Click("btnDisconnect");
        QCOMPARE(form.window->Control().State(), 0);
        form.window->Form().btnReadGalleryClick();  // the button itself is off by now
        QVERIFY(TreeByPath(*form.window) == before);
        QCOMPARE(RecordCount(*form.window), before.size());
    }

    void aFolderWhoseListingFailsGetsNoChildrenAndTheFillGoesOn()
    {
        // The phone keeps silent on every read of "/Tones": as an entry of the root, and
        // when its own listing is asked for.
        auto tones_reads = std::make_shared<std::atomic<int>>(0);
        auto tones_code = std::make_shared<std::atomic<std::uint32_t>>(0);
        emulator::EmulatorOptions options;
        options.ignore_request = [tones_reads, tones_code](std::uint8_t type, const std::string& payload) {
            const std::uint32_t code = tones_code->load();
            const bool tones = type == 0x6D && code != 0 && payload == ReadObjectRequest(code);
            if (tones)
                ++*tones_reads;
            return tones;
        };
        FormFixture form(options);
        // The code is known only once the form's phone has started, so it is stored here, before
        // connecting.
        tones_code->store(*form.phone->CodeOf(u"/Tones"));
        QVERIFY(form.ConnectAndReadGallery());
        // At least two reads were silenced: one as an entry of the root and one for the folder's
        // own listing.
        QVERIFY(tones_reads->load() >= 2);
        // A failed entry read leaves the control's current object as it was but for its
        // code (Tones shows the name of the entry before it): nodes are known by their code.
        const auto node_of = [&](const std::u16string& path) -> QTreeWidgetItem* {
            for (TreeNode* node : form.window->AllNodes())
                if (form.window->NodeItem(node)->Code == std::int32_t(*form.phone->CodeOf(path)))
                    return form.window->Item(node);
            return nullptr;
        };
        // Tones is found by code, because its name may be that of the entry before it.
        QTreeWidgetItem* tones = node_of(u"/Tones");
        QVERIFY(tones);
        QCOMPARE(tones->childCount(), 0);
        QVERIFY(node_of(u"/Graphics/logo.bmp"));
        QVERIFY(node_of(u"/Photos/Z\u00FCrich 2003/Lake.bmp"));  // a level after Tones
        // The fill went on past the silent folder, and the connection stays open.
        QCOMPARE(form.window->Control().State(), 1);
    }

    void aLargeFileShowsItsFullSize()
    {
        ::vistafold::demo::testing::TemporaryDirectory gallery;
        std::filesystem::create_directory(gallery.Path() / "Sounds");
        // 70000 bytes is more than 65535, so the label must show a size wider than 16 bits.
        WriteFile(gallery.Path() / "Sounds" / "long.amr", std::string(70000, 'x'));
        emulator::EmulatorOptions options;
        options.gallery_dir = gallery.Path().string();
        FormFixture form(options);
        QVERIFY(form.ConnectAndReadGallery());
        QVERIFY(form.Select({"Sounds", "long.amr"}));
        QCOMPARE(form.Label("lbSize"), QString("70000 bytes"));
        QCOMPARE(form.Label("lbType"), QString("File"));
    }

    void deletingAFolderRemovesItsBranchAndRecords()
    {
        FormFixture form;
        QVERIFY(form.ConnectAndReadGallery());
        const std::size_t records = RecordCount(*form.window);
        // Behind the form's back the folder's contents go, so that the phone lets it go too;
        // the tree still shows them.
        auto& control = form.window->Control();
        // Lake.bmp goes first, because the phone refuses to delete a folder that is not empty (see
        // aRefusedDeleteChangesNothing).
        QVERIFY(control.DeleteObject(std::int32_t(*form.phone->CodeOf(u"/Photos/Z\u00FCrich 2003/Lake.bmp"))));
        QVERIFY(control.DeleteObject(std::int32_t(*form.phone->CodeOf(u"/Photos/Z\u00FCrich 2003"))));
        form.window->Tree().expandAll();
        QVERIFY(form.Select({"Photos"}));
        const std::int32_t photos = form.window->Form().CurrentItem()->Code;

        form.Click("btnDelete");
        QVERIFY(!form.phone->CodeOf(u"/Photos"));
        QVERIFY(!form.ItemAt({"Photos"}));
        // Three records go: Photos, Zürich 2003 and Lake.bmp, even though the last two were
        // already gone from the phone.
        QCOMPARE(RecordCount(*form.window), records - 3);
        for (const auto& record : form.window->Form().Items())
            QVERIFY(record->Code != photos && record->Name != "Lake.bmp" && record->Name != "Z\u00FCrich 2003");
        // No node may be left pointing at a record that was removed.
        for (TreeNode* node : form.window->AllNodes())
            QVERIFY(form.window->NodeItem(node) != nullptr);
        QVERIFY(form.errors.empty());
    }

    void aRefusedDeleteChangesNothing()
    {
        FormFixture form;
        QVERIFY(form.ConnectAndReadGallery());
        QVERIFY(form.Select({"Tones"}));  // not empty: the phone refuses
        const auto before = TreeByPath(*form.window);
        form.Click("btnDelete");
        QVERIFY(form.phone->CodeOf(u"/Tones"));
        QVERIFY(TreeByPath(*form.window) == before);
        QCOMPARE(RecordCount(*form.window), before.size());
        QCOMPARE(FirstLines(form.messages), std::vector<std::string>{TDemoForm::kNotDeleted});
    }

    void inputChecksShowTheirMessageAndSendNothing_data()
    {
        QTest::addColumn<QString>("select");  // a path below the root, "" for the root
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("folder_name");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("message");
        QTest::newRow("upload into a file") << "Tones/Beep.mid" << "btnUpload" << "" << "x.bin" << "/tmp/x.bin"
                                            << TDemoForm::kSelectParentFolder;
        // A name of whitespace only counts as no name.
        QTest::newRow("upload without a name") << "Tones" << "btnUpload" << "" << " \t" << "/tmp/x.bin"
                                               << TDemoForm::kEnterFileName;
        QTest::newRow("upload without a path") << "Tones" << "btnUpload" << "" << "x.bin" << "  "
                                               << TDemoForm::kEnterSourcePath;
        QTest::newRow("download without a path") << "Tones/Beep.mid" << "btnDownload" << "" << "" << ""
                                                 << TDemoForm::kEnterTargetPath;
        QTest::newRow("download to a blank path") << "Tones/Beep.mid" << "btnDownload" << "" << "" << "   "
                                                  << TDemoForm::kEnterTargetPath;
        QTest::newRow("folder without a name") << "Tones" << "btnCreateFolder" << " " << "" << ""
                                               << TDemoForm::kEnterFolderName;
        QTest::newRow("folder in a file") << "Tones/Beep.mid" << "btnCreateFolder" << "New" << "" << ""
                                          << TDemoForm::kSelectParentFolder;
    }

    void inputChecksShowTheirMessageAndSendNothing()
    {
        QFETCH(QString, select);
        QFETCH(QString, button);
        QFETCH(QString, folder_name);
        QFETCH(QString, name);
        QFETCH(QString, path);
        QFETCH(QString, message);
        FormFixture form;
        QVERIFY(form.ConnectAndReadGallery());
        std::vector<QString> names;
        // The select column is split on '/', so "" gives no names and selects the root.
        for (const QString& part : select.split('/', Qt::SkipEmptyParts))
            names.push_back(part);
        QVERIFY(form.Select(names));
        const auto before = TreeByPath(*form.window);
        form.Type("edFolderName", folder_name);
        form.Type("edName", name);
        form.Type("edPath", path);
        // Received messages are cleared so that GalleryRequestTypes sees only what the click sent.
        form.phone->ClearReceivedMessages();
        form.Click(qPrintable(button));
        QCOMPARE(form.messages, std::vector<std::string>{message.toStdString()});
        QVERIFY(form.GalleryRequestTypes().empty());
        QVERIFY(TreeByPath(*form.window) == before);
    }

    void uploadAddsTheFileUnderTheFolderAndDownloadBringsItBack()
    {
        ::vistafold::demo::testing::TemporaryDirectory dir;
        std::string every_byte;
        // 1024 bytes, each byte value four times, so that a byte changed on the way up or back
        // would show.
        for (int i = 0; i < 256 * 4; ++i)
            every_byte.push_back(static_cast<char>(i));
        WriteFile(dir.Path() / "local.bin", every_byte);
        FormFixture form;
        QVERIFY(form.ConnectAndReadGallery());
        QVERIFY(form.Select({"Received files"}));
        const std::size_t records = RecordCount(*form.window);
        form.Type("edName", "sent.bin");
        form.Type("edPath", QString::fromStdString((dir.Path() / "local.bin").string()));
        form.Click("btnUpload");
        QCOMPARE(form.phone->FileContents(u"/Received files/sent.bin"), std::optional<std::string>(every_byte));
        QTreeWidgetItem* sent = form.ItemAt({"Received files", "sent.bin"});
        QVERIFY(sent);
        QCOMPARE(form.window->NodeImage(form.window->Node(sent)), int(kFileImage));
        // The parent folder is expanded to show the new file.
        QVERIFY(form.ItemAt({"Received files"})->isExpanded());
        QCOMPARE(RecordCount(*form.window), records + 1);
        // The new file becomes the current record, with the size that was uploaded.
        QCOMPARE(form.window->Form().CurrentItem()->Size, std::int32_t(every_byte.size()));
        QVERIFY(form.Find<QPushButton>("btnUpload")->isEnabled());

        QVERIFY(form.Select({"Received files", "sent.bin"}));
        const auto back = dir.Path() / "back.bin";
        form.Type("edPath", QString::fromStdString(back.string()));
        form.Click("btnDownload");
        QCOMPARE(form.messages, std::vector<std::string>{TDemoForm::kDownloaded});
        QCOMPARE(ReadFile(back), every_byte);
        QVERIFY(form.Find<QPushButton>("btnDownload")->isEnabled());
    }

    void aDownloadThatFailsSaysSoAndWritesNothing()
    {
        ::vistafold::demo::testing::TemporaryDirectory dir;
        FormFixture form;
        QVERIFY(form.ConnectAndReadGallery());
        QVERIFY(form.Select({"Photos"}));  // a folder cannot be downloaded
        const auto target = dir.Path() / "photos";
        form.Type("edPath", QString::fromStdString(target.string()));
        form.Click("btnDownload");
        QCOMPARE(FirstLines(form.messages), std::vector<std::string>{TDemoForm::kNotDownloaded});
        QVERIFY(form.messages[0] != TDemoForm::kNotDownloaded);  // the reason follows
        QVERIFY(!std::filesystem::exists(target));
    }

    void createFolderAddsAClosedFolderUnderTheSelectedOne()
    {
        FormFixture form;
        QVERIFY(form.ConnectAndReadGallery());
        QVERIFY(form.Select({"Photos"}));
        form.Type("edFolderName", "Holiday");
        form.Click("btnCreateFolder");
        QVERIFY(form.phone->CodeOf(u"/Photos/Holiday"));
        QTreeWidgetItem* holiday = form.ItemAt({"Photos", "Holiday"});
        QVERIFY(holiday);
        // A new folder starts with the closed folder image.
        QCOMPARE(form.window->NodeImage(form.window->Node(holiday)), int(kClosedFolderImage));
        QCOMPARE(form.window->NodeItem(form.window->Node(holiday))->Code,
                 std::int32_t(*form.phone->CodeOf(u"/Photos/Holiday")));
        QVERIFY(form.ItemAt({"Photos"})->isExpanded());

        // A name the phone already has is refused: nothing is added, and the message says why.
        const auto before = TreeByPath(*form.window);
        QVERIFY(form.Select({"Photos"}));
        // edFolderName still holds Holiday from before, so the same name is sent again.
        form.Click("btnCreateFolder");
        QVERIFY(TreeByPath(*form.window) == before);
        QCOMPARE(FirstLines(form.messages), std::vector<std::string>{TDemoForm::kFolderNotCreated});
    }

    void foldersShowOpenWhileExpandedUnlessEmpty()
    {
        FormFixture form;
        QVERIFY(form.ConnectAndReadGallery());
        auto* window = form.window.get();
        QTreeWidgetItem* photos = form.ItemAt({"Photos"});
        QTreeWidgetItem* received = form.ItemAt({"Received files"});  // empty
        QTreeWidgetItem* root = form.ItemAt({});
        // Collapsing and re-expanding the root runs the expand handling, which must keep the
        // root's own image.
        root->setExpanded(false);
        root->setExpanded(true);
        photos->setExpanded(true);
        received->setExpanded(true);
        QCOMPARE(window->NodeImage(window->Node(root)), int(kGalleryRootImage));
        QCOMPARE(window->NodeImage(window->Node(photos)), int(kOpenFolderImage));
        // Received files is empty, so it keeps the closed image even while expanded.
        QCOMPARE(window->NodeImage(window->Node(received)), int(kClosedFolderImage));
        photos->setExpanded(false);
        QCOMPARE(window->NodeImage(window->Node(photos)), int(kClosedFolderImage));
        // The comparison puts a file after a closed folder (1) but before an open one (-1), and
        // equal images compare 0.
        QCOMPARE(TDemoForm::tvFileListCompare(kFileImage, kClosedFolderImage), 1);
        QCOMPARE(TDemoForm::tvFileListCompare(kFileImage, kOpenFolderImage), -1);
        QCOMPARE(TDemoForm::tvFileListCompare(kFileImage, kFileImage), 0);
    }

    void withoutARegistrationTheProgramSaysHowToRegisterAndFails()
    {
        ::vistafold::demo::testing::TemporaryDirectory dir;
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The registry is a file in an empty directory, so the program finds nothing registered.
        environment.insert("VISTAFOLD_REGISTRY", QString::fromStdString((dir.Path() / "empty").string()));
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        program.setProcessEnvironment(environment);
        program.start(SHOWBENCH_PROGRAM, {"--emulator"});
        QVERIFY(program.waitForFinished(30000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 1);
        QStringList said;
        for (const QString& line : QString::fromLocal8Bit(program.readAllStandardError()).split('\n'))
            if (line.startsWith("Showbench:"))
                said << line;
        // Exactly one "Showbench:" line reaches stderr, and it must name the registration tool and
        // the library.
        QCOMPARE(said.size(), 1);
        QVERIFY2(said[0].contains("not registered") && said[0].contains(VISTAFOLD_REGSVR)
                     && said[0].contains(VISTAFOLD_LIBRARY),
                 qPrintable(said[0]));
    }

    void theProgramsEmulatedPhonesLeaveWithItOnATerminatingSignal()
    {
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();  // the registered library
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        program.setProcessEnvironment(environment);
        program.start(SHOWBENCH_PROGRAM, {"--emulator"});
        QVERIFY(program.waitForReadyRead(30000));
        const QString said = QString::fromLocal8Bit(program.readLine()).trimmed();
        // The first line announces the infrared phone with its neighbourhood directory in
        // parentheses, and the capture takes that path.
        const QRegularExpression announced(R"(one in infrared range \((.+)\)$)");
        const auto match = announced.match(said);
        QVERIFY2(match.hasMatch(), qPrintable(said));
        const std::filesystem::path neighbourhood = match.captured(1).toStdString();
        QVERIFY(std::filesystem::is_directory(neighbourhood));
        QVERIFY(!std::filesystem::is_empty(neighbourhood));  // the phone is announced there

        // On Unix, terminate sends SIGTERM. The program must still exit normally with 0 and take
        // the neighbourhood directory with it.
        program.terminate();
        QVERIFY(program.waitForFinished(30000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QVERIFY(!std::filesystem::exists(neighbourhood));
    }

    void aFailingControlCallIsShownAndItsButtonComesBack()
    {
        testing::PrivateRegistry refusing_registry(false);
        QVERIFY(testing::RegisterClassLibrary(VISTAFOLD_REFUSING_LIBRARY));
        FormFixture form;  // showing the form writes Visible, which this control refuses
        const std::string locked = "the property is locked";
        // The refused Visible write reached the form's error list while the form was being shown.
        QVERIFY(std::find(form.errors.begin(), form.errors.end(), locked) != form.errors.end());
        form.errors.clear();
        form.Find<QComboBox>("cbConnMode")->setEditText("FBUS");
        auto* connect = form.Find<QPushButton>("btnConnect");
        QTest::mouseClick(connect, Qt::LeftButton);
        QVERIFY(std::find(form.errors.begin(), form.errors.end(), locked) != form.errors.end());
        // After the refused call the Connect button is enabled again.
        QVERIFY(connect->isEnabled());
        form.errors.clear();
        QTest::mouseClick(form.Find<QPushButton>("btnDisconnect"), Qt::LeftButton);  // reads State: refused
        QVERIFY(!form.errors.empty());
        // The Disconnect button also comes back after its State read is refused.
        QVERIFY(form.Find<QPushButton>("btnDisconnect")->isEnabled());
    }

    // A tick whose State read fails shows the failure, and the lamps go on being refreshed.
    void aTickThatFailsStillRestartsTheTimer()
    {
        testing::PrivateRegistry refusing_registry(false);
        QVERIFY(testing::RegisterClassLibrary(VISTAFOLD_REFUSING_LIBRARY));
        FormFixture form;
        form.errors.clear();  // what showing the form said
        // Three errors within 4 seconds show that the timer kept firing after its first failing
        // tick.
        QVERIFY(QTest::qWaitFor([&] { return form.errors.size() >= 3; }, 4000));
    }

    // Without a display: the usage, and a wrong argument, come before Qt needs one.
    void theUsageNeedsNoDisplay_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<int>("exit_code");
        QTest::addColumn<QString>("said");
        QTest::newRow("--help") << "--help" << 0 << "Usage: Showbench";
        QTest::newRow("-h") << "-h" << 0 << "Usage: Showbench";
        QTest::newRow("a wrong argument") << "--bogus" << 2 << "unknown argument \"--bogus\"";
    }

    void theUsageNeedsNoDisplay()
    {
        QFETCH(QString, argument);
        QFETCH(int, exit_code);
        QFETCH(QString, said);
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // With every display variable removed, Qt cannot open a display, so the expected output
        // shows the argument was handled before Qt needed one.
        for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
            environment.remove(name);
        program.setProcessEnvironment(environment);
        program.start(SHOWBENCH_PROGRAM, {argument});
        QVERIFY(program.waitForFinished(30000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), exit_code);
        // Usage and errors may go to either stream, so both are searched.
        const QString output = QString::fromLocal8Bit(program.readAllStandardOutput() + program.readAllStandardError());
        QVERIFY2(output.contains(said), qPrintable(output));
    }

    void disablingTheControlsPlaceDisablesTheControl()
    {
        FormFixture form;
        QVERIFY(form.window->Control().Enabled());
        form.window->ControlWidget().setEnabled(false);
        // The control's Enabled follows its widget's enabled state.
        QVERIFY(!form.window->Control().Enabled());
        form.window->ControlWidget().setEnabled(true);
        QVERIFY(form.window->Control().Enabled());
        form.window->ControlWidget().parentWidget()->setEnabled(false);  // the panel it sits on
        // Disabling the panel the widget sits on disables the control too.
        QVERIFY(!form.window->Control().Enabled());
    }
};

QTEST_MAIN(DemoFormTest)
#include "DemoFormTest.moc"
