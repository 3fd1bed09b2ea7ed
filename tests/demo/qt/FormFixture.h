#pragma once
// Drives the real Showbench window: the control created through the component layer from
// the registered library, on the offscreen platform, against an emulated phone on COM 1.
#include "demo/Tessel_TLB.h"
#include "demo/qt/DemoWindow.h"
#include "demo/qt/QtHostPump.h"
#include "demo/qt/VistafoldWidget.h"
#include "tests/demo/RegisteredControl.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QSettings>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vistafold::demo::testing {

inline const QColor kLime(0, 255, 0);

// What every window of a suite needs, for the suite's whole run: the library registered in
// a registry of its own, COM on this thread, and Qt lent to the control's waits. Torn down
// in the reverse order.
class SuiteEnvironment {
public:
    SuiteEnvironment()
    {
        CoInitialize(nullptr);
        pump_ = std::make_unique<QtHostPump>();
    }
    ~SuiteEnvironment()
    {
        pump_.reset();
        CoUninitialize();
    }
    SuiteEnvironment(const SuiteEnvironment&) = delete;
    SuiteEnvironment& operator=(const SuiteEnvironment&) = delete;

private:
    PrivateRegistry registry_;  // first: CoInitialize must find the registration
    std::unique_ptr<QtHostPump> pump_;
};

// The window keeps the user's choices in its settings: each fixture has a folder of its
// own for them (never the user's), or the one `settings` names, which a restart shares.
class FormFixture {
public:
    explicit FormFixture(emulator::EmulatorOptions options = {}, const std::filesystem::path& settings = {})
        : phone(StartPhoneOnCom1(std::move(options))), window(MakeWindow(settings.empty() ? settings_.Path() : settings))
    {
        window->OnQuestion = [this](const std::string& text) {
            questions.push_back(text);
            QTimer::singleShot(0, [this] {
                if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                    box->button(answer ? QMessageBox::Yes : QMessageBox::No)->click();
            });
        };
        window->OnFileDialog = [this](FileDialog purpose) {
            dialogs.push_back(purpose);
            QTimer::singleShot(0, [this] {
                auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
                if (!dialog)
                    return;
                if (chosen_file.isEmpty()) {
                    dialog->reject();
                } else {
                    dialog->selectFile(chosen_file);
                    static_cast<QDialog*>(dialog)->accept();  // public as a dialog's
                }
            });
        };
        window->OnMessage = [this](const std::string& text) {
            messages.push_back(text);
            CloseModalBoxSoon();
        };
        window->OnError = [this](const std::string& text) {
            errors.push_back(text);
            CloseModalBoxSoon();
        };
        window->show();
    }

    template <typename Widget>
    Widget* Find(const char* name) const
    {
        auto* widget = window->findChild<Widget*>(name);
        if (!widget)
            qFatal("no widget %s", name);
        return widget;
    }
    QString Label(const char* name) const { return Find<QLabel>(name)->text(); }
    void Type(const char* edit, const QString& text) { Find<QLineEdit>(edit)->setText(text); }
    // As a user would: once the button is on. The form's timer turns the gallery buttons
    // off while the control is busy and on again up to 500 ms after it is done.
    void Click(const char* name)
    {
        auto* button = Find<QPushButton>(name);
        if (!QTest::qWaitFor([button] { return button->isEnabled(); }))
            qWarning("%s stayed disabled", name);
        QTest::mouseClick(button, Qt::LeftButton);
    }

    // Connects over the cable on COM 1 (no port kept by name) and waits for the tick that
    // lights the lamp.
    bool ConnectByCable()
    {
        Find<QComboBox>("cbConnMode")->setEditText("FBUS");
        Find<QComboBox>("cbPort")->setEditText("");
        Find<QSpinBox>("seCOMPort")->setValue(1);
        Click("btnConnect");
        return QTest::qWaitFor([this] {
            return window->ShownLampColour(Lamp::Open) == kLime && Find<QPushButton>("btnReadGallery")->isEnabled();
        });
    }

    bool ConnectAndReadGallery()
    {
        if (!ConnectByCable())
            return false;
        Click("btnReadGallery");
        return window->Tree().topLevelItemCount() == 1;
    }

    // The node at a path of names below the root, "Gallery" itself for {}.
    QTreeWidgetItem* ItemAt(const std::vector<QString>& names) const
    {
        QTreeWidgetItem* item = window->Tree().topLevelItem(0);
        for (const QString& name : names) {
            QTreeWidgetItem* found = nullptr;
            for (int i = 0; item && i < item->childCount(); ++i)
                if (item->child(i)->text(0) == name)
                    found = item->child(i);
            item = found;
        }
        return item;
    }

    // Selects the node and waits until the form has shown its parameters.
    bool Select(const std::vector<QString>& names)
    {
        QTreeWidgetItem* item = ItemAt(names);
        if (!item)
            return false;
        window->Tree().setCurrentItem(nullptr);  // a new selection even of the same node
        window->Tree().setCurrentItem(item);
        const TGalleryItem* record = window->NodeItem(window->Node(item));
        const QString code = QString::number(record->Code);
        return QTest::qWaitFor([&] { return Label("lbCode") == code && window->Form().CurrentItem() == record; });
    }

    std::vector<std::uint8_t> GalleryRequestTypes() const
    {
        std::vector<std::uint8_t> types;
        for (const auto& message : phone->ReceivedMessages())
            if (message.type == 0x6D)
                types.push_back(message.type);
        return types;
    }

private:
    TemporaryDirectory settings_;  // first: the window reads it when it is made

public:
    std::unique_ptr<emulator::PhoneEmulator> phone;
    std::unique_ptr<DemoWindow> window;
    std::vector<std::string> messages;
    std::vector<std::string> errors;
    std::vector<std::string> questions;
    bool answer = true;              // what the user answers to every question
    std::vector<FileDialog> dialogs;
    QString chosen_file;             // what the user picks in a file dialog; empty: cancels it

private:
    static std::unique_ptr<DemoWindow> MakeWindow(const std::filesystem::path& settings)
    {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(settings.string()));
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromStdString(settings.string()));
        return std::make_unique<DemoWindow>();
    }

    static void CloseModalBoxSoon()
    {
        QTimer::singleShot(0, [] {
            if (QWidget* box = QApplication::activeModalWidget())
                box->close();
        });
    }
};

} // namespace vistafold::demo::testing
