// Showbench's Read Gallery against a phone that lies about its gallery: the fill ends,
// with every object of the phone's lists in the tree once at most, however the lists loop.
#include "control/ListingScreen.h"
#include "platform/Com.h"
#include "tests/HostileRuns.h"
#include "tests/demo/qt/FormFixture.h"

#include <QtTest>

#include <set>

using namespace vistafold;
using namespace vistafold::demo;
using vistafold::demo::testing::FormFixture;

Q_DECLARE_METATYPE(vistafold::emulator::Lie)

class HostilePhoneTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<demo::testing::SuiteEnvironment> environment_;

    static void ReadGalleryEnds(emulator::EmulatorOptions options)
    {
        FormFixture form(std::move(options));
        QVERIFY(form.ConnectByCable());
        form.Click("btnReadGallery");
        // The click returns once the fill is done; every object once, the root too.
        std::set<std::int32_t> codes;
        for (TreeNode* node : form.window->AllNodes())
            QVERIFY2(codes.insert(form.window->NodeItem(node)->Code).second, "an object twice in the tree");
        QVERIFY(codes.size() > 1);
        QVERIFY(codes.size() <= ListingScreen::kMostObjects);
        QCOMPARE(form.window->Form().Items().size(), codes.size());
        QCOMPARE(form.window->Control().State(), 1);
    }

private slots:
    void initTestCase() { environment_ = std::make_unique<demo::testing::SuiteEnvironment>(); }
    void cleanupTestCase() { environment_.reset(); }

    void readGalleryEndsWhateverTheListsSay_data()
    {
        QTest::addColumn<emulator::Lie>("lie");
        QTest::newRow("a folder that lists itself") << emulator::Lie::SelfChild;
        QTest::newRow("two folders naming each other") << emulator::Lie::MutualFolders;
        QTest::newRow("folders of made-up children") << emulator::Lie::HugeFolder;
    }
    void readGalleryEndsWhateverTheListsSay()
    {
        QFETCH(emulator::Lie, lie);
        emulator::EmulatorOptions options;
        options.lies = {lie};
        ReadGalleryEnds(options);
    }

    void seededRunOfEveryLieEnds()
    {
        for (const std::uint32_t seed : vistafold::testing::HostileSeeds()) {
            qInfo("seed %u", seed);
            ReadGalleryEnds(vistafold::testing::HostileOptions(seed));
            if (QTest::currentTestFailed())
                return;
        }
    }
};

QTEST_MAIN(HostilePhoneTest)
#include "HostilePhoneTest.moc"
