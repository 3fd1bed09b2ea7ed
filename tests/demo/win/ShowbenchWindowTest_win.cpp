// Showbench's Win32 window in this process, its control created through COM from the
// library that regsvr32 registered, against the emulated phone on a linked pair of COM
// ports; driven by the window's own messages, as a user's clicks and typing send them.
#include "ServerFixture.h"
#include "demo/GalleryItem.h"
#include "demo/Tessel_TLB.h"
#include "demo/win/DemoWindow.h"
#include "demo/win/VistafoldWindow.h"
#include "platform/TextEncoding.h"
#include "tests/demo/HeldRequests.h"
#include "tests/demo/win/FormDriver.h"
#include "tools/emulator/PhoneEmulator.h"
#include "tools/emulator/SampleGallery.h"

#include <gtest/gtest.h>

#include <ole2.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>

namespace vistafold::demo::testing {
namespace {

namespace fs = std::filesystem;
using namespace win;

constexpr Colour kRed{255, 0, 0}, kLime{0, 255, 0}, kYellow{255, 255, 0};

Colour ButtonFace()
{
    const COLORREF face = ::GetSysColor(COLOR_BTNFACE);
    return Colour{GetRValue(face), GetGValue(face), GetBValue(face)};
}

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

RECT BoundsInForm(HWND child)
{
    RECT rect{};
    ::GetWindowRect(child, &rect);
    ::MapWindowPoints(HWND_DESKTOP, ::GetParent(child), reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

std::string Describe(const RECT& r)
{
    return "{" + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom) + "}";
}

bool OneSpinEdit(HWND a, HWND b)
{
    const int ids[] = {::GetDlgCtrlID(a), ::GetDlgCtrlID(b)};
    return std::is_permutation(std::begin(ids), std::end(ids), std::begin({int{seCOMPort}, int{seCOMPortArrows}}));
}

constexpr FormControl kGalleryButtons[] = {btnReadGallery, btnDelete, btnCreateFolder, btnUpload, btnDownload};

class ShowbenchWindowTest : public tessel::testing::ServerFixture {
protected:
    void SetUp() override
    {
        ServerFixture::SetUp();
        ASSERT_TRUE(SUCCEEDED(::OleInitialize(nullptr)));
        const INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX),
                                            ICC_STANDARD_CLASSES | ICC_TREEVIEW_CLASSES | ICC_UPDOWN_CLASS};
        ::InitCommonControlsEx(&controls);
    }
    void TearDown() override
    {
        window_.reset();
        phone_.reset();
        ::RegDeleteTreeW(HKEY_CURRENT_USER, settings_key_.c_str());
        ::OleUninitialize();
        ServerFixture::TearDown();
    }

    // The phone, then the window, shown.
    void Open(emulator::EmulatorOptions options = {})
    {
        phone_ = std::make_unique<emulator::PhoneEmulator>(std::move(options));
        ShowWindow();
    }
    // The window (again), with the choices of this test's own, never the user's.
    void ShowWindow()
    {
        window_ = std::make_unique<DemoWindow>(settings_key_);
        window_->OnError = [this](const std::string& text) { errors_.push_back(text); };
        window_->Show(SW_SHOWNORMAL);
        form_ = FormDriver(window_->Handle());
    }

    // FBUS on the phone's port by its number (no port kept by name), Connect, and the tick
    // that lights the green lamp.
    bool ConnectByCable()
    {
        form_.TypeConnectionMode("FBUS");
        form_.Type(cbPort, "");
        form_.Type(seCOMPort, std::to_string(phone_->ServeAsCom(1)));
        if (!form_.Click(btnConnect))
            return false;
        return WaitFor([&] { return form_.LampColour(shOpen) == kLime && form_.Enabled(btnReadGallery); });
    }
    bool ConnectAndReadGallery()
    {
        return ConnectByCable() && form_.Click(btnReadGallery) && !form_.Tree().empty();
    }

    // Selects the node at `path` and waits until the form has shown it.
    bool Select(const std::string& path)
    {
        const auto nodes = form_.Tree();
        const auto found = nodes.find(path);
        if (found == nodes.end())
            return false;
        const auto* record = reinterpret_cast<const TGalleryItem*>(found->second.data);
        form_.Select(found->second.item);
        return WaitFor([&] {
            return window_->Form().CurrentItem() == record && form_.Text(lbCode) == std::to_string(record->Code);
        });
    }

    std::int32_t CodeOf(const std::u16string& path) const { return static_cast<std::int32_t>(*phone_->CodeOf(path)); }

    const std::wstring settings_key_ =
        L"Software\\Tessel\\Showbench test " + std::to_wstring(::GetCurrentProcessId());
    std::unique_ptr<emulator::PhoneEmulator> phone_;
    std::unique_ptr<DemoWindow> window_;
    FormDriver form_{nullptr};
    MessageBoxWatcher boxes_;
    std::vector<std::string> errors_;
};

TEST_F(ShowbenchWindowTest, TheWindowHoldsTheFormsControlsAndTheHiddenControl)
{
    Open();
    HWND window = window_->Handle();
    wchar_t caption[64] = {};
    ::GetWindowTextW(window, caption, 64);
    EXPECT_STREQ(caption, L"Tessel Vistafold ActiveX Control");
    RECT client{};
    ::GetClientRect(window, &client);
    EXPECT_EQ(client.right, 699);
    EXPECT_EQ(client.bottom, 474);
    const LONG_PTR style = ::GetWindowLongPtrW(window, GWL_STYLE);
    EXPECT_TRUE((style & WS_SYSMENU) && (style & WS_MINIMIZEBOX)) << std::hex << style;
    EXPECT_TRUE((style & WS_MAXIMIZEBOX) && (style & WS_THICKFRAME)) << "it grows";

    // Every control lies inside the window and wholly inside the group it stands in, and
    // none covers another (the spin edit's arrows lie on its number's border, as the
    // system lays them).
    struct Shown {
        HWND window;
        RECT bounds;
        bool group;
    };
    std::vector<Shown> children;
    for (HWND child = ::GetWindow(window, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
        if (!::IsWindowVisible(child))
            continue;
        wchar_t kind[32] = {};
        ::GetClassNameW(child, kind, 32);
        const bool group =
            _wcsicmp(kind, L"Button") == 0 && (::GetWindowLongPtrW(child, GWL_STYLE) & BS_TYPEMASK) == BS_GROUPBOX;
        children.push_back({child, BoundsInForm(child), group});
    }
    ASSERT_GT(children.size(), 30u);
    for (const Shown& child : children) {
        const RECT& r = child.bounds;
        SCOPED_TRACE(std::to_string(::GetDlgCtrlID(child.window)) + " at " + Describe(r));
        EXPECT_TRUE(r.left >= 0 && r.top >= 0 && r.right <= 699 && r.bottom <= 474);
        for (const Shown& other : children) {
            if (&other == &child)
                continue;
            const RECT& o = other.bounds;
            RECT common{};
            const bool overlap = ::IntersectRect(&common, &r, &o) != FALSE;
            const POINT centre{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
            if (other.group && !child.group && ::PtInRect(&o, centre)) {
                EXPECT_TRUE(::EqualRect(&common, &r)) << "sticks out of the group at " << Describe(o);
            } else if (!other.group && !child.group && !OneSpinEdit(child.window, other.window)) {
                EXPECT_FALSE(overlap) << "covers " << ::GetDlgCtrlID(other.window) << " at " << Describe(o);
            }
        }
    }

    // The control: its wrapper's window at (152, 12) of the left panel, 32 x 32, hidden;
    // the control's own window fills it, and the form set Visible to false when shown.
    HWND place = form_.Child(axPhone);
    ASSERT_NE(place, nullptr);
    EXPECT_EQ(Describe(BoundsInForm(place)), Describe({152, 45, 184, 77}));
    EXPECT_FALSE(::IsWindowVisible(place));
    HWND control = window_->ControlPlace().ControlWindow();
    ASSERT_NE(control, nullptr) << "the control is not active in place";
    EXPECT_EQ(::GetParent(control), place);
    EXPECT_EQ(Describe(BoundsInForm(control)), Describe({0, 0, 32, 32}));
    EXPECT_FALSE(::GetWindowLongPtrW(control, GWL_STYLE) & WS_VISIBLE);
    EXPECT_FALSE(window_->Control().Visible());
    // The control's settings are the form's stored ones.
    EXPECT_EQ(window_->Control().ComNumber(), 0);
    EXPECT_EQ(window_->Control().ConnectionMode(), 0);
    // The wrapper's enabled state is the control's.
    for (const bool enabled : {false, true}) {
        window_->ControlPlace().SetEnabled(enabled);
        EXPECT_EQ(window_->Control().Enabled(), enabled);
        EXPECT_EQ(::IsWindowEnabled(control) != FALSE, enabled);
    }

    // Closed: red lamp; the port only for the cable, and only for exactly "FBUS".
    EXPECT_EQ(form_.LampColour(shClosed), kRed);
    EXPECT_EQ(form_.LampColour(shOpen), ButtonFace());
    EXPECT_EQ(form_.LampColour(shBusy), ButtonFace());
    EXPECT_EQ(form_.Text(cbConnMode), "IrDA");
    EXPECT_FALSE(form_.Enabled(seCOMPort));
    const struct {
        const char* typed;
        bool port;
    } modes[] = {{"FBUS", true}, {"fbus", false}, {"IrDA", false}, {"FBUS", true}, {"FBUS ", false}};
    for (const auto& mode : modes) {
        form_.TypeConnectionMode(mode.typed);
        EXPECT_EQ(form_.Enabled(seCOMPort), mode.port) << '"' << mode.typed << '"';
        EXPECT_EQ(form_.Enabled(seCOMPortArrows), mode.port) << '"' << mode.typed << '"';
    }
    // Chosen from the list: the combo box tells before its edit shows the choice.
    HWND combo = form_.Child(cbConnMode);
    ::SendMessageW(combo, CB_SETCURSEL, 0, 0);
    ::SendMessageW(window, WM_COMMAND, MAKEWPARAM(cbConnMode, CBN_SELCHANGE), reinterpret_cast<LPARAM>(combo));
    EXPECT_EQ(form_.Text(cbConnMode), "FBUS");
    EXPECT_TRUE(form_.Enabled(seCOMPort));
    // The tick keeps the gallery buttons off while nothing is connected.
    EXPECT_TRUE(WaitFor([&] {
        return std::none_of(std::begin(kGalleryButtons), std::end(kGalleryButtons),
                            [&](FormControl button) { return form_.Enabled(button); });
    }));
    EXPECT_TRUE(form_.Enabled(btnConnect));
    EXPECT_TRUE(boxes_.Boxes().empty());
}

TEST_F(ShowbenchWindowTest, ConnectReadsTheWholeGalleryIntoTheTree)
{
    Open();
    ASSERT_TRUE(ConnectByCable());
    EXPECT_EQ(form_.LampColour(shClosed), ButtonFace());
    EXPECT_EQ(window_->Control().ComNumber(), phone_->ServeAsCom(1));
    EXPECT_EQ(window_->Control().ConnectionMode(), 0);
    ASSERT_TRUE(form_.Click(btnReadGallery));

    // One node a object, under its folder, with the picture of its kind and its record.
    const auto tree = form_.Tree();
    const auto& sample = emulator::SampleGalleryObjects();
    ASSERT_EQ(tree.size(), sample.size() + 1);
    ASSERT_TRUE(tree.contains("/"));
    EXPECT_EQ(tree.at("/").image, kGalleryRootImage);
    EXPECT_EQ(reinterpret_cast<const TGalleryItem*>(tree.at("/").data)->Code, 65538);
    for (const auto& object : sample) {
        const std::string path = Utf16ToUtf8(object.path);
        SCOPED_TRACE(path);
        ASSERT_TRUE(tree.contains(path));
        const ShownNode& node = tree.at(path);
        const auto* record = reinterpret_cast<const TGalleryItem*>(node.data);
        EXPECT_EQ(record->Code, CodeOf(object.path));
        EXPECT_EQ(record->Size, static_cast<std::int32_t>(object.contents.size()));
        const bool folder = object.folder || object.contents.empty();
        EXPECT_EQ(record->IsDir, folder);
        EXPECT_EQ(node.image, folder ? kClosedFolderImage : kFileImage);
        EXPECT_EQ(node.selected_image, node.image);
    }
    EXPECT_EQ(window_->Form().Items().size(), tree.size());
    EXPECT_EQ(form_.Text(lbFreeMemory), std::to_string(window_->Control().GetFreeMemory()));

    ASSERT_TRUE(Select("/"));
    EXPECT_EQ(form_.Text(lbType), "Folder");
    EXPECT_EQ(form_.Text(lbName), "Gallery");
    EXPECT_EQ(form_.Text(lbSize), "0 bytes");
    EXPECT_EQ(form_.Text(lbCode), "65538");
    EXPECT_EQ(window_->Control().ObjectCode(), 65538);

    // A file: its size in full, its date in the system's short date and long time formats.
    const emulator::SampleObject* tone = nullptr;
    for (const auto& object : sample)
        if (object.path == u"/Tones/Beep.mid")
            tone = &object;
    ASSERT_NE(tone, nullptr);
    ASSERT_TRUE(Select("/Tones/Beep.mid"));
    EXPECT_EQ(form_.Text(lbType), "File");
    EXPECT_EQ(form_.Text(lbName), "Beep.mid");
    EXPECT_EQ(form_.Text(lbSize), std::to_string(tone->contents.size()) + " bytes");
    EXPECT_EQ(form_.Text(lbCode), std::to_string(CodeOf(u"/Tones/Beep.mid")));
    SYSTEMTIME date{};
    date.wYear = static_cast<WORD>(tone->date.year);
    date.wMonth = static_cast<WORD>(tone->date.month);
    date.wDay = static_cast<WORD>(tone->date.day);
    date.wHour = static_cast<WORD>(tone->date.hour);
    date.wMinute = static_cast<WORD>(tone->date.minute);
    date.wSecond = static_cast<WORD>(tone->date.second);
    wchar_t day[64] = {}, time[64] = {};
    ASSERT_GT(::GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &date, nullptr, day, 64), 0);
    ASSERT_GT(::GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &date, nullptr, time, 64), 0);
    const std::wstring shown = std::wstring(day) + L" " + time;
    EXPECT_EQ(form_.Text(lbDate), Utf16ToUtf8(std::u16string(shown.begin(), shown.end())));

    // A name with a character outside ASCII.
    ASSERT_TRUE(Select("/Photos/Zürich 2003"));
    EXPECT_EQ(form_.Text(lbName), "Zürich 2003");
    EXPECT_TRUE(errors_.empty()) << errors_.front();
    EXPECT_TRUE(boxes_.Boxes().empty());
}

TEST_F(ShowbenchWindowTest, TheButtonsDownloadUploadCreateFoldersAndDeleteOnThePhone)
{
    Open();
    ASSERT_TRUE(ConnectAndReadGallery());

    // Download: the selected file, byte for byte.
    const fs::path target = directory_ / "Sunset copy.bmp";
    ASSERT_TRUE(Select("/Graphics/Sunset.bmp"));
    form_.Type(edPath, target.string());
    ASSERT_TRUE(form_.Click(btnDownload));
    EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{TDemoForm::kDownloaded});
    EXPECT_EQ(ReadFile(target), *phone_->FileContents(u"/Graphics/Sunset.bmp"));

    // Upload into the selected folder: the phone holds it, and the tree shows it there.
    const fs::path local = directory_ / "local.bin";
    const std::string bytes = "uploaded through the window\n";
    std::ofstream(local, std::ios::binary) << bytes;
    ASSERT_TRUE(Select("/Photos"));
    form_.Type(edName, "new.bin");
    form_.Type(edPath, local.string());
    ASSERT_TRUE(form_.Click(btnUpload));
    EXPECT_EQ(phone_->FileContents(u"/Photos/new.bin"), bytes);
    auto tree = form_.Tree();
    ASSERT_TRUE(tree.contains("/Photos/new.bin"));
    EXPECT_EQ(tree.at("/Photos/new.bin").image, kFileImage);
    EXPECT_EQ(reinterpret_cast<const TGalleryItem*>(tree.at("/Photos/new.bin").data)->Code, CodeOf(u"/Photos/new.bin"));
    EXPECT_EQ(form_.Text(lbFreeMemory), std::to_string(window_->Control().GetFreeMemory()));

    // A new folder under the selected one.
    ASSERT_TRUE(Select("/Photos"));
    form_.Type(edFolderName, "Holiday");
    ASSERT_TRUE(form_.Click(btnCreateFolder));
    ASSERT_TRUE(phone_->CodeOf(u"/Photos/Holiday"));
    tree = form_.Tree();
    ASSERT_TRUE(tree.contains("/Photos/Holiday"));
    EXPECT_EQ(tree.at("/Photos/Holiday").image, kClosedFolderImage);

    // Delete the uploaded file: gone from the phone, the tree and the records.
    const std::size_t records = window_->Form().Items().size();
    ASSERT_TRUE(Select("/Photos/new.bin"));
    ASSERT_TRUE(form_.Click(btnDelete));
    EXPECT_FALSE(phone_->CodeOf(u"/Photos/new.bin"));
    tree = form_.Tree();
    EXPECT_FALSE(tree.contains("/Photos/new.bin"));
    EXPECT_TRUE(tree.contains("/Photos/Holiday"));
    EXPECT_EQ(window_->Form().Items().size(), records - 1);
    EXPECT_TRUE(errors_.empty()) << errors_.front();
    EXPECT_EQ(boxes_.Texts(), (std::vector<std::string>{TDemoForm::kDownloaded, "Delete \"new.bin\" from the phone?"}));
}

// What is missing is asked for in a box, in the form's words, and nothing goes to the phone.
TEST_F(ShowbenchWindowTest, MissingInputIsAskedForInABoxAndNothingIsSent)
{
    Open();
    ASSERT_TRUE(ConnectAndReadGallery());
    const struct {
        const char* name;
        const char* select;
        const char* folder_name;
        const char* file_name;
        const char* path;
        FormControl button;
        const char* message;
    } cases[] = {
        {"download without a path", "/Graphics/logo.bmp", "", "", "", btnDownload, TDemoForm::kEnterTargetPath},
        {"download with a blank path", "/Graphics/logo.bmp", "", "", " \t ", btnDownload, TDemoForm::kEnterTargetPath},
        {"upload onto a file", "/Graphics/logo.bmp", "", "a.bin", "C:\\a.bin", btnUpload,
         TDemoForm::kSelectParentFolder},
        {"upload without a name", "/Graphics", "", "  ", "C:\\a.bin", btnUpload, TDemoForm::kEnterFileName},
        {"upload without a path", "/Graphics", "", "a.bin", "", btnUpload, TDemoForm::kEnterSourcePath},
        {"folder without a name", "/Graphics", " ", "", "", btnCreateFolder, TDemoForm::kEnterFolderName},
        {"folder under a file", "/Graphics/logo.bmp", "New", "", "", btnCreateFolder, TDemoForm::kSelectParentFolder},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Select(c.select));
        form_.Type(edFolderName, c.folder_name);
        form_.Type(edName, c.file_name);
        form_.Type(edPath, c.path);
        boxes_.Clear();
        phone_->ClearReceivedMessages();
        ASSERT_TRUE(form_.Click(c.button));
        ASSERT_EQ(boxes_.Boxes().size(), 1u);
        EXPECT_EQ(boxes_.Boxes()[0].text, c.message);
        EXPECT_EQ(boxes_.Boxes()[0].caption, "Tessel Vistafold ActiveX Control");
        EXPECT_TRUE(phone_->ReceivedMessages().empty());
    }
}

// The lamps follow State at the form's ticks: yellow and every button off while the control
// works, green again afterwards, red once disconnected; the status bar tells the phone while
// connected, the same after the transfer as before it.
TEST_F(ShowbenchWindowTest, TheLampsFollowTheControlsState)
{
    emulator::EmulatorOptions slow;
    slow.baud = 115200;  // a download of Sunset.bmp takes about a second
    Open(slow);
    EXPECT_EQ(form_.Text(sbStatus), TDemoForm::kNotConnected);
    ASSERT_TRUE(ConnectAndReadGallery());
    // The status bar's two lines: the emulated 6610, then its battery (75 % in its
    // sevenths), its signal (which such a phone reports only unasked) and the free memory.
    const std::string connected = "Connected \u00B7 6610 \u00B7 IMEI 351234567890123\r\n"
                                  "Battery 71 % \u00B7 Signal unknown \u00B7 1.4 MB free";
    EXPECT_EQ(form_.Text(sbStatus), connected);
    ASSERT_TRUE(Select("/Graphics/Sunset.bmp"));
    form_.Type(edPath, (directory_ / "sunset.bmp").string());

    // Looked at by a timer of this thread, which the control's wait keeps running, from the
    // click until the form reports the download.
    bool seen_busy = false, seen_other_lamp = false, seen_button_on = false, downloading = false;
    window_->OnMessage = [&](const std::string&) { downloading = false; };
    static std::function<void()> look;
    look = [&] {
        if (!downloading)
            return;
        if (form_.LampColour(shBusy) == kYellow) {
            seen_busy = true;
            seen_other_lamp = seen_other_lamp || form_.LampColour(shOpen) != ButtonFace() ||
                              form_.LampColour(shClosed) != ButtonFace();
        }
        for (FormControl button : {btnReadGallery, btnConnect, btnDisconnect, btnDelete, btnCreateFolder, btnUpload,
                                   btnDownload})
            seen_button_on = seen_button_on || form_.Enabled(button);
    };
    const UINT_PTR timer = ::SetTimer(nullptr, 0, 20, [](HWND, UINT, UINT_PTR, DWORD) CALLBACK { look(); });
    ASSERT_TRUE(WaitFor([&] { return form_.Enabled(btnDownload); }));
    downloading = true;
    ::SendMessageW(form_.Child(btnDownload), BM_CLICK, 0, 0);
    ::KillTimer(nullptr, timer);
    EXPECT_TRUE(seen_busy) << "the busy lamp never lit during a download of a second";
    EXPECT_FALSE(seen_other_lamp);
    EXPECT_FALSE(seen_button_on) << "a button was on while the control worked";
    EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{TDemoForm::kDownloaded});

    EXPECT_TRUE(WaitFor([&] { return form_.LampColour(shOpen) == kLime && form_.Enabled(btnDownload); }));
    EXPECT_EQ(form_.LampColour(shBusy), ButtonFace());
    EXPECT_EQ(form_.Text(sbStatus), connected);
    ASSERT_TRUE(form_.Click(btnDisconnect));
    EXPECT_TRUE(WaitFor([&] { return form_.LampColour(shClosed) == kRed; }));
    EXPECT_EQ(form_.Text(sbStatus), TDemoForm::kNotConnected);
    EXPECT_EQ(form_.LampColour(shOpen), ButtonFace());
    EXPECT_TRUE(WaitFor([&] { return !form_.Enabled(btnReadGallery) && !form_.Enabled(btnDownload); }));
    EXPECT_TRUE(form_.Enabled(btnConnect));
}

// Closed while a download waits for the phone: the download ends at its next block and
// writes nothing, the user hears why, and the window goes once the handler has returned.
TEST_F(ShowbenchWindowTest, ClosingTheWindowDuringADownloadEndsItAndThenTheWindow)
{
    emulator::EmulatorOptions slow;
    slow.baud = 115200;
    Open(slow);
    ASSERT_TRUE(ConnectAndReadGallery());
    ASSERT_TRUE(Select("/Graphics/Sunset.bmp"));
    const fs::path target = directory_ / "sunset.bmp";
    form_.Type(edPath, target.string());
    std::vector<std::string> messages;
    window_->OnMessage = [&](const std::string& text) { messages.push_back(text); };
    bool destroyed = false;
    window_->OnDestroyed = [&] { destroyed = true; };

    HWND window = window_->Handle();
    static HWND closing;
    closing = window;
    ::SetTimer(nullptr, 0, 300, [](HWND, UINT, UINT_PTR timer, DWORD) CALLBACK {
        ::KillTimer(nullptr, timer);
        ::PostMessageW(closing, WM_CLOSE, 0, 0);
    });
    ASSERT_TRUE(form_.Click(btnDownload));
    EXPECT_FALSE(destroyed) << "the window went while its handler still ran";
    EXPECT_TRUE(WaitFor([&] { return destroyed; }));
    EXPECT_FALSE(::IsWindow(window));
    EXPECT_FALSE(fs::exists(target));
    EXPECT_NE(std::find(messages.begin(), messages.end(), TDemoForm::kCancelledByClose), messages.end());
    EXPECT_EQ(std::find(messages.begin(), messages.end(), TDemoForm::kDownloaded), messages.end());
    EXPECT_TRUE(boxes_.Boxes().empty()) << "a box was shown while the window closed";
}

TEST_F(ShowbenchWindowTest, AConnectionThatFailsSaysWhyInABox)
{
    Open();
    form_.TypeConnectionMode("FBUS");
    form_.Type(seCOMPort, "16");  // a port that does not exist
    ASSERT_TRUE(form_.Click(btnConnect));
    ASSERT_EQ(boxes_.Boxes().size(), 1u);
    EXPECT_NE(boxes_.Boxes()[0].text.find("COM16"), std::string::npos) << boxes_.Boxes()[0].text;
    EXPECT_TRUE(WaitFor([&] { return form_.LampColour(shClosed) == kRed && form_.Enabled(btnConnect); }));
    EXPECT_TRUE(ConnectByCable());
    EXPECT_EQ(boxes_.Boxes().size(), 1u) << "a connection that works says nothing";
}

// The first line of a message, and what follows it (the control's reason).
std::string FirstLine(const std::string& text)
{
    return text.substr(0, text.find('\n'));
}
std::string Reason(const std::string& text)
{
    const auto end = text.find('\n');
    return end == std::string::npos ? std::string() : text.substr(end + 1);
}

int CountRequests(const emulator::PhoneEmulator& phone, const std::string& kind)
{
    int count = 0;
    for (const auto& message : phone.ReceivedMessages())
        count += emulator::RequestKind(message.type, message.payload) == kind;
    return count;
}

// What the progress bar showed while a download ran, sampled by a timer of the thread
// (the control runs the thread's messages while it waits), and the Cancel it clicked.
struct ProgressSampler {
    HWND bar = nullptr;
    HWND cancel = nullptr;
    bool click_cancel = false;
    bool shown = false, cancel_shown = false;
    int total = -1, clicked_at_request = -1;
    std::vector<int> values;
    std::shared_ptr<HeldRequests> held;
    static inline ProgressSampler* active = nullptr;

    static void CALLBACK Sample(HWND, UINT, UINT_PTR, DWORD)
    {
        ProgressSampler& s = *active;
        if (!::IsWindowVisible(s.bar))
            return;
        s.shown = true;
        s.cancel_shown = s.cancel_shown || (::IsWindowVisible(s.cancel) && ::IsWindowEnabled(s.cancel));
        s.total = static_cast<int>(::SendMessageW(s.bar, PBM_GETRANGE, FALSE, 0));
        const int value = static_cast<int>(::SendMessageW(s.bar, PBM_GETPOS, 0, 0));
        if (s.values.empty() || s.values.back() != value)
            s.values.push_back(value);
        if (s.click_cancel && s.clicked_at_request < 0 && value > 0) {
            s.clicked_at_request = s.held->seen;
            ::SendMessageW(s.cancel, BM_CLICK, 0, 0);
        }
    }
};

// While a download runs its bar counts the bytes up to the file's size beside Cancel;
// Cancel ends it at the next block with no file left, and the connection stays.
TEST_F(ShowbenchWindowTest, ADownloadShowsItsProgressAndCancelEndsIt)
{
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled" : "to the end");
        auto held = std::make_shared<HeldRequests>();
        held->kind = "GET_FILE";
        held->hold_ms = 120;
        held->only_the_first = false;
        Open(Holding(held));
        ASSERT_TRUE(ConnectAndReadGallery());
        ASSERT_TRUE(Select("/Graphics/Sunset.bmp"));
        const std::string expected = *phone_->FileContents(u"/Graphics/Sunset.bmp");
        const fs::path target = directory_ / "sunset.bmp";
        fs::remove(target);
        form_.Type(edPath, target.string());
        EXPECT_FALSE(::IsWindowVisible(form_.Child(pbProgress)) || ::IsWindowVisible(form_.Child(btnCancel)));
        boxes_.Clear();

        ProgressSampler sampler;
        sampler.bar = form_.Child(pbProgress);
        sampler.cancel = form_.Child(btnCancel);
        sampler.click_cancel = cancel;
        sampler.held = held;
        ProgressSampler::active = &sampler;
        const UINT_PTR timer = ::SetTimer(nullptr, 0, 5, &ProgressSampler::Sample);
        held->armed = true;
        ASSERT_TRUE(form_.Click(btnDownload));
        ::KillTimer(nullptr, timer);

        EXPECT_TRUE(sampler.shown && sampler.cancel_shown);
        EXPECT_EQ(sampler.total, static_cast<int>(expected.size()));
        EXPECT_TRUE(std::is_sorted(sampler.values.begin(), sampler.values.end()));
        EXPECT_TRUE(std::any_of(sampler.values.begin(), sampler.values.end(),
                                [&](int v) { return v > 0 && v < sampler.total; }));
        EXPECT_FALSE(::IsWindowVisible(form_.Child(pbProgress)) || ::IsWindowVisible(form_.Child(btnCancel)));
        ASSERT_EQ(boxes_.Boxes().size(), 1u);
        if (!cancel) {
            EXPECT_EQ(boxes_.Texts()[0], TDemoForm::kDownloaded);
            EXPECT_EQ(ReadFile(target), expected);
        } else {
            EXPECT_GT(sampler.clicked_at_request, 0);
            EXPECT_LE(held->seen, sampler.clicked_at_request + 1) << "blocks went on after Cancel";
            EXPECT_EQ(FirstLine(boxes_.Texts()[0]), TDemoForm::kNotDownloaded);
            EXPECT_FALSE(Reason(boxes_.Texts()[0]).empty());
            EXPECT_FALSE(fs::exists(target));
            EXPECT_EQ(window_->Control().State(), 1);
        }
        EXPECT_TRUE(errors_.empty()) << errors_.front();
        window_.reset();
        phone_.reset();
    }
}

// A failure says why, in the control's words, on the line below what failed.
TEST_F(ShowbenchWindowTest, FailuresSayWhy)
{
    const fs::path target = directory_ / "sunset.bmp";
    const struct {
        const char* name;
        std::function<bool()> act;
        std::string first_line;
        std::string mentions;
    } cases[] = {
        {"refused delete",
         [&] {
             if (!ConnectAndReadGallery() || !Select("/Tones"))  // not empty: the phone refuses
                 return false;
             boxes_.Clear();
             return form_.Click(btnDelete) && phone_->CodeOf(u"/Tones") && form_.Tree().contains("/Tones");
         },
         TDemoForm::kNotDeleted, ""},
        {"missing port",
         [&] {
             form_.TypeConnectionMode("FBUS");
             form_.Type(cbPort, "COM42");
             return form_.Click(btnConnect) && window_->Control().State() == 0;
         },
         "", "COM42"},
        {"lost phone",
         [&] {
             if (!ConnectAndReadGallery() || !Select("/Graphics/Sunset.bmp"))
                 return false;
             form_.Type(edPath, target.string());
             phone_->Configure([](emulator::EmulatorOptions& o) { o.stop_after_requests = 3; });
             return form_.Click(btnDownload) && !fs::exists(target);
         },
         TDemoForm::kNotDownloaded, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Open();
        ASSERT_TRUE(c.act());
        std::vector<std::string> texts = boxes_.Texts();
        std::erase_if(texts, [](const std::string& text) { return text.starts_with("Delete "); });  // the question
        ASSERT_EQ(texts.size(), 1u);
        if (!c.first_line.empty()) {
            EXPECT_EQ(FirstLine(texts[0]), c.first_line);
            EXPECT_FALSE(Reason(texts[0]).empty()) << texts[0];
        }
        EXPECT_NE(texts[0].find(c.mentions), std::string::npos) << texts[0];
        EXPECT_TRUE(errors_.empty()) << errors_.front();
        window_.reset();
        phone_.reset();
        boxes_.Clear();
    }
}

// Download asks before it replaces a file, Delete before it deletes; No leaves all as it
// was and asks the phone nothing.
TEST_F(ShowbenchWindowTest, ReplacingAndDeletingAskFirst)
{
    const fs::path target = directory_ / "Beep.mid";
    for (const FormControl button : {btnDownload, btnDelete}) {
        for (const bool yes : {false, true}) {
            SCOPED_TRACE(std::string(button == btnDownload ? "replace" : "delete") + (yes ? ": yes" : ": no"));
            Open();
            ASSERT_TRUE(ConnectAndReadGallery());
            ASSERT_TRUE(Select("/Tones/Beep.mid"));
            const std::string beep = *phone_->FileContents(u"/Tones/Beep.mid");
            std::ofstream(target, std::ios::binary) << "what was there";
            form_.Type(edPath, target.string());
            boxes_.Clear();
            boxes_.answer_yes = yes;
            phone_->ClearReceivedMessages();
            ASSERT_TRUE(form_.Click(button));
            ASSERT_FALSE(boxes_.Texts().empty());
            if (button == btnDownload) {
                EXPECT_NE(boxes_.Texts()[0].find(target.string()), std::string::npos) << boxes_.Texts()[0];
                EXPECT_EQ(ReadFile(target), yes ? beep : "what was there");
                EXPECT_EQ(CountRequests(*phone_, "GET_FILE") > 0, yes);
                EXPECT_EQ(boxes_.Texts().size(), yes ? 2u : 1u);  // and "File downloaded successfully."
            } else {
                EXPECT_EQ(boxes_.Texts()[0], "Delete \"Beep.mid\" from the phone?");
                EXPECT_EQ(phone_->CodeOf(u"/Tones/Beep.mid").has_value(), !yes);
                EXPECT_EQ(form_.Tree().contains("/Tones/Beep.mid"), !yes);
                EXPECT_EQ(CountRequests(*phone_, "DEL_FILE") > 0, yes);
                EXPECT_EQ(boxes_.Texts().size(), 1u);
            }
            window_.reset();
            phone_.reset();
        }
    }
    boxes_.answer_yes = true;
}

// The mode, the port by name and the COM number come back after a restart, and the port is
// the one Connect opens.
TEST_F(ShowbenchWindowTest, ChoicesComeBackAfterARestart)
{
    Open();
    const std::string port = "COM" + std::to_string(phone_->ServeAsCom(1));
    form_.TypeConnectionMode("FBUS");
    form_.Type(cbPort, port);
    form_.Type(seCOMPort, "5");
    bool destroyed = false;
    window_->OnDestroyed = [&] { destroyed = true; };
    ::SendMessageW(window_->Handle(), WM_CLOSE, 0, 0);
    ASSERT_TRUE(WaitFor([&] { return destroyed; }));
    window_.reset();

    ShowWindow();
    EXPECT_EQ(form_.Text(cbConnMode), "FBUS");
    EXPECT_EQ(form_.Text(cbPort), port);
    EXPECT_EQ(form_.Text(seCOMPort), "5");
    EXPECT_TRUE(form_.Enabled(cbPort) && form_.Enabled(seCOMPort));
    ASSERT_TRUE(form_.Click(btnConnect));
    EXPECT_TRUE(WaitFor([&] { return form_.LampColour(shOpen) == kLime; }));
    EXPECT_EQ(window_->Control().PortName(), Utf8ToUtf16(port));
    EXPECT_TRUE(boxes_.Boxes().empty());
}

// The window opens at the form's size and grows: the tree takes the room, the form's groups
// keep their size at the right edge, the status bar stays under the tree.
TEST_F(ShowbenchWindowTest, TheWindowGrowsAndTheTreeTakesTheRoom)
{
    Open();
    HWND window = window_->Handle();
    EXPECT_EQ(Describe(BoundsInForm(form_.Child(tvFileList))), Describe({0, 33, 281, 438}));
    EXPECT_EQ(Describe(BoundsInForm(form_.Child(sbStatus))), Describe({0, 438, 281, 474}));
    const RECT connect = BoundsInForm(form_.Child(btnConnect));
    RECT frame{};
    ::GetWindowRect(window, &frame);
    ::SetWindowPos(window, nullptr, 0, 0, frame.right - frame.left + 301, frame.bottom - frame.top + 226,
                   SWP_NOMOVE | SWP_NOZORDER);
    RECT client{};
    ::GetClientRect(window, &client);
    ASSERT_EQ(client.right, 1000);
    ASSERT_EQ(client.bottom, 700);
    EXPECT_EQ(Describe(BoundsInForm(form_.Child(tvFileList))), Describe({0, 33, 582, 664}));
    EXPECT_EQ(Describe(BoundsInForm(form_.Child(sbStatus))), Describe({0, 664, 582, 700}));
    RECT moved = connect;
    ::OffsetRect(&moved, 301, 0);
    EXPECT_EQ(Describe(BoundsInForm(form_.Child(btnConnect))), Describe(moved));

    // Never smaller than the form.
    ::SetWindowPos(window, nullptr, 0, 0, 300, 200, SWP_NOMOVE | SWP_NOZORDER);
    MINMAXINFO limits{};
    ::SendMessageW(window, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
    EXPECT_EQ(limits.ptMinTrackSize.x, frame.right - frame.left);
    EXPECT_EQ(limits.ptMinTrackSize.y, frame.bottom - frame.top);
}

// Files dropped from the desktop onto a folder's node go to the phone under their names;
// Del on the tree deletes the selected node after asking, F5 reads the gallery anew.
TEST_F(ShowbenchWindowTest, DroppedFilesGoToTheFolderDelDeletesAndF5Reads)
{
    Open();
    ASSERT_TRUE(ConnectAndReadGallery());
    const fs::path one = directory_ / "one.bin", two = directory_ / "two.bin";
    std::ofstream(one, std::ios::binary) << std::string(1500, '1');
    std::ofstream(two, std::ios::binary) << std::string(700, '2');

    // What the shell hands a window that takes dropped files: the point and the paths.
    HTREEITEM folder = form_.Tree().at("/Received files").item;
    ::SendMessageW(form_.Child(tvFileList), TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(folder));
    RECT row{};
    std::memcpy(&row, &folder, sizeof folder);  // TVM_GETITEMRECT takes the node where the rectangle goes
    ASSERT_TRUE(::SendMessageW(form_.Child(tvFileList), TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(&row)));
    POINT at{(row.left + row.right) / 2, (row.top + row.bottom) / 2};
    ::MapWindowPoints(form_.Child(tvFileList), window_->Handle(), &at, 1);
    std::wstring paths;
    for (const fs::path& path : {one, two})
        paths += path.wstring() + L'\0';
    paths += L'\0';
    HGLOBAL memory = ::GlobalAlloc(GHND, sizeof(DROPFILES) + paths.size() * sizeof(wchar_t));
    auto* drop = static_cast<DROPFILES*>(::GlobalLock(memory));
    drop->pFiles = sizeof(DROPFILES);
    drop->pt = at;
    drop->fWide = TRUE;
    std::memcpy(drop + 1, paths.data(), paths.size() * sizeof(wchar_t));
    ::GlobalUnlock(memory);
    ::SendMessageW(window_->Handle(), WM_DROPFILES, reinterpret_cast<WPARAM>(memory), 0);
    EXPECT_EQ(phone_->FileContents(u"/Received files/one.bin"), ReadFile(one));
    EXPECT_EQ(phone_->FileContents(u"/Received files/two.bin"), ReadFile(two));
    const auto tree = form_.Tree();
    EXPECT_TRUE(tree.contains("/Received files/one.bin") && tree.contains("/Received files/two.bin"));

    ASSERT_TRUE(Select("/Tones/Beep.mid"));
    boxes_.Clear();
    ::SendMessageW(form_.Child(tvFileList), WM_KEYDOWN, VK_DELETE, 0);
    EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{"Delete \"Beep.mid\" from the phone?"});
    EXPECT_FALSE(phone_->CodeOf(u"/Tones/Beep.mid"));
    EXPECT_FALSE(form_.Tree().contains("/Tones/Beep.mid"));

    ASSERT_TRUE(WaitFor([&] { return form_.Enabled(btnReadGallery); }));
    phone_->ClearReceivedMessages();
    const std::size_t records = window_->Form().Items().size();
    ::SendMessageW(form_.Child(tvFileList), WM_KEYDOWN, VK_F5, 0);
    EXPECT_GT(CountRequests(*phone_, "READ_FLD"), 0);
    EXPECT_TRUE(form_.Tree().contains("/Photos/Zürich 2003/Lake.bmp"));
    EXPECT_EQ(window_->Form().Items().size(), records);
    EXPECT_TRUE(errors_.empty()) << errors_.front();
}

} // namespace
} // namespace vistafold::demo::testing
