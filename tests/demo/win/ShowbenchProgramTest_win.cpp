// The program Showbench.exe, started as a user starts it: with the emulated phone it
// starts, embeds the control, connects and reads the gallery, driven from here by posting
// its window's messages; without what it needs it says so in one line and ends.
#include "ServerFixture.h"
#include "platform/TextEncoding.h"
#include "tests/demo/win/FormDriver.h"
#include "tools/emulator/SampleGallery.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

namespace vistafold::demo::testing {
namespace {

using namespace win;

std::wstring Wide(const std::string& text)
{
    const std::u16string wide = Utf8ToUtf16(text);
    return std::wstring(wide.begin(), wide.end());
}

// A path of the build machine as Windows programs under Wine name it (drive Z is its root).
std::wstring WindowsPath(const std::string& path)
{
    std::wstring windows = Wide(path[0] == '/' ? "Z:" + path : path);
    std::replace(windows.begin(), windows.end(), L'/', L'\\');
    return windows;
}

// Everything written to a pipe until its writers have all gone.
class PipeReader {
public:
    PipeReader()
    {
        SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
        if (!::CreatePipe(&read_, &write_, &inherited, 0))
            throw std::runtime_error("no pipe");
        ::SetHandleInformation(read_, HANDLE_FLAG_INHERIT, 0);
    }
    ~PipeReader()
    {
        CloseWriteEnd();
        if (reader_.joinable())
            reader_.join();
        ::CloseHandle(read_);
    }
    HANDLE WriteEnd() const { return write_; }
    // Once the child has its copy: reads on another thread, so that the child never waits
    // for room in the pipe.
    void Start()
    {
        CloseWriteEnd();
        reader_ = std::thread([this] {
            char buffer[4096];
            DWORD got = 0;
            while (::ReadFile(read_, buffer, sizeof buffer, &got, nullptr) && got > 0)
                text_.append(buffer, got);
        });
    }
    std::string Text()
    {
        if (reader_.joinable())
            reader_.join();
        return text_;
    }

private:
    void CloseWriteEnd()
    {
        if (write_)
            ::CloseHandle(std::exchange(write_, nullptr));
    }
    HANDLE read_ = nullptr;
    HANDLE write_ = nullptr;
    std::thread reader_;
    std::string text_;
};

// Standard output in text mode ends its lines with CR LF.
std::string WithoutCarriageReturns(std::string text)
{
    std::erase(text, '\r');
    return text;
}

struct Finished {
    DWORD status = 0;
    std::string out, err;
};

// Showbench.exe with `arguments`, its output and errors taken in pipes.
class Showbench {
public:
    explicit Showbench(const std::string& arguments)
    {
        std::wstring command = L"\"" + WindowsPath(SHOWBENCH_PROGRAM) + L"\" " + Wide(arguments);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = nullptr;
        startup.hStdOutput = out_.WriteEnd();
        startup.hStdError = err_.WriteEnd();
        PROCESS_INFORMATION started{};
        if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &started))
            throw std::runtime_error("Showbench.exe did not start: " + std::to_string(::GetLastError()));
        ::CloseHandle(started.hThread);
        process_ = started.hProcess;
        id_ = started.dwProcessId;
        out_.Start();
        err_.Start();
    }
    ~Showbench()
    {
        if (::WaitForSingleObject(process_, 0) == WAIT_TIMEOUT)
            ::TerminateProcess(process_, 99);
        ::CloseHandle(process_);
    }
    Showbench(const Showbench&) = delete;
    Showbench& operator=(const Showbench&) = delete;

    // The program's main window once it shows, or nullptr.
    HWND Window()
    {
        HWND found = nullptr;
        WaitFor([&] {
            found = FindWindowOfProcess();
            return found != nullptr || ::WaitForSingleObject(process_, 0) == WAIT_OBJECT_0;
        });
        return found;
    }
    std::optional<Finished> Wait(DWORD milliseconds = 30000)
    {
        if (::WaitForSingleObject(process_, milliseconds) != WAIT_OBJECT_0)
            return std::nullopt;
        Finished finished;
        ::GetExitCodeProcess(process_, &finished.status);
        finished.out = WithoutCarriageReturns(out_.Text());
        finished.err = WithoutCarriageReturns(err_.Text());
        return finished;
    }

private:
    HWND FindWindowOfProcess() const
    {
        struct Search {
            DWORD id;
            HWND found;
        } search{id_, nullptr};
        ::EnumWindows(
            [](HWND window, LPARAM data) CALLBACK -> BOOL {
                auto& s = *reinterpret_cast<Search*>(data);
                DWORD owner = 0;
                ::GetWindowThreadProcessId(window, &owner);
                wchar_t caption[64] = {};
                ::GetWindowTextW(window, caption, 64);
                if (owner == s.id && ::IsWindowVisible(window) && std::wstring(caption) == L"Tessel Vistafold ActiveX Control") {
                    s.found = window;
                    return FALSE;
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&search));
        return search.found;
    }

    PipeReader out_, err_;
    HANDLE process_ = nullptr;
    DWORD id_ = 0;
};

// Sets an environment variable (or takes it away, for nullptr) for the programs started
// meanwhile.
class ScopedVariable {
public:
    ScopedVariable(const wchar_t* name, const wchar_t* value) : name_(name)
    {
        wchar_t before[512];
        const DWORD length = ::GetEnvironmentVariableW(name, before, 512);
        if (length > 0 && length < 512)
            before_ = before;
        ::SetEnvironmentVariableW(name, value);
    }
    ~ScopedVariable() { ::SetEnvironmentVariableW(name_, before_ ? before_->c_str() : nullptr); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const wchar_t* name_;
    std::optional<std::wstring> before_;
};

std::size_t Lines(const std::string& text)
{
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

using ShowbenchProgramTest = tessel::testing::ServerFixture;

TEST_F(ShowbenchProgramTest, WithTheEmulatorItStartsEmbedsTheControlConnectsAndReadsTheGallery)
{
    Showbench showbench("--emulator");
    HWND window = showbench.Window();
    ASSERT_NE(window, nullptr) << "no window showed";
    FormDriver form(window);

    // The control, embedded in its wrapper's window in the form.
    HWND place = form.Child(axPhone);
    ASSERT_NE(place, nullptr);
    HWND control = ::GetWindow(place, GW_CHILD);
    ASSERT_NE(control, nullptr) << "no control is active in the wrapper's window";
    RECT bounds{};
    ::GetClientRect(control, &bounds);
    EXPECT_EQ(bounds.right, 32);
    EXPECT_EQ(bounds.bottom, 32);

    // The emulated phone's port is chosen; the first tick turns the gallery buttons off.
    EXPECT_EQ(form.Text(cbConnMode), "FBUS");
    const std::string port = form.Text(seCOMPort);
    EXPECT_TRUE(form.Enabled(seCOMPort));
    ASSERT_TRUE(WaitFor([&] { return !form.Enabled(btnReadGallery); }));
    ASSERT_TRUE(form.PostClick(btnConnect));
    ASSERT_TRUE(form.PostClick(btnReadGallery)) << "the connection was not opened";
    HWND tree = form.Child(tvFileList);
    const auto objects = emulator::SampleGalleryObjects().size() + 1;
    EXPECT_TRUE(WaitFor([&] { return static_cast<std::size_t>(::SendMessageW(tree, TVM_GETCOUNT, 0, 0)) == objects; }))
        << ::SendMessageW(tree, TVM_GETCOUNT, 0, 0) << " nodes; free memory \"" << form.Text(lbFreeMemory)
        << "\"; Read Gallery " << (form.Enabled(btnReadGallery) ? "on" : "off") << ", Connect "
        << (form.Enabled(btnConnect) ? "on" : "off");
    // Done once it shows the free memory and its buttons come back.
    EXPECT_TRUE(WaitFor([&] { return !form.Text(lbFreeMemory).empty() && form.Enabled(btnReadGallery); }));

    ::PostMessageW(window, WM_CLOSE, 0, 0);
    const auto finished = showbench.Wait();
    ASSERT_TRUE(finished) << "Showbench did not end after its window was closed";
    SCOPED_TRACE("Showbench said: " + finished->out + finished->err);
    EXPECT_EQ(finished->status, 0u);
    EXPECT_EQ(finished->out, "Emulated phone (a 6610) on COM " + port + ": click Connect, then Read Gallery\n");
    EXPECT_EQ(finished->err, "");
}

// What stops it before the window shows: said in words, and the exit status tells.
TEST_F(ShowbenchProgramTest, WhatItLacksAtTheStartIsSaidAndItEnds)
{
    const struct {
        const char* name;
        const char* arguments;
        const wchar_t* emulator_lines;
        DWORD status;
        std::vector<std::string> said;
        std::size_t lines;
    } cases[] = {
        {"the emulator without linked ports", "--emulator", nullptr, 1, {"VISTAFOLD_EMULATOR_LINES", "9:10"}, 1},
        {"the emulator on ports that are no serial ports", "--emulator", L"50:51", 1,
         {"the emulated phone did not start", "COM50"}, 1},
        {"an unknown argument", "--colour", L"9:10", 2, {"unknown argument \"--colour\"", "Usage: Showbench"}, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ScopedVariable lines(L"VISTAFOLD_EMULATOR_LINES", c.emulator_lines);
        Showbench showbench(c.arguments);
        const auto finished = showbench.Wait();
        ASSERT_TRUE(finished);
        EXPECT_EQ(finished->status, c.status);
        for (const std::string& words : c.said)
            EXPECT_NE(finished->err.find(words), std::string::npos) << finished->err;
        EXPECT_EQ(Lines(finished->err), c.lines) << finished->err;
        EXPECT_EQ(finished->out, "");
    }
}

// Runs alone (RUN_SERIAL): the registration is the whole prefix's.
TEST_F(ShowbenchProgramTest, AnUnregisteredClassSaysHowToRegisterIt)
{
    ASSERT_EQ(RunRegsvr("/u " + LibraryArgument()), 0);
    Showbench showbench("");
    const auto finished = showbench.Wait();
    EXPECT_EQ(RunRegsvr(LibraryArgument()), 0);
    ASSERT_TRUE(finished);
    EXPECT_EQ(finished->status, 1u);
    EXPECT_EQ(Lines(finished->err), 1u) << finished->err;
    EXPECT_NE(finished->err.find("not registered"), std::string::npos) << finished->err;
    EXPECT_NE(finished->err.find("regsvr32"), std::string::npos) << finished->err;
    EXPECT_NE(finished->err.find("Vistafold.dll"), std::string::npos) << finished->err;
}

} // namespace
} // namespace vistafold::demo::testing
