// The registry file of the COM layer and activation through it.
#include "platform/Com.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the trailing six X characters in place. That is why the pattern is a
        // writable std::string, and why directory_ is taken from the returned buffer.
        std::string pattern = (fs::temp_directory_path() / "vistafold-registry-XXXXXX").string();
        directory_ = ::mkdtemp(pattern.data());
        // The "sub" directory does not exist yet. The first write succeeds and the file can be
        // read afterwards, so the registry layer must create missing parent directories itself.
        file_ = directory_ / "sub" / "registry";
        // The last argument 1 overwrites any value already set, so every registry call in the test
        // goes to this temporary file.
        setenv("VISTAFOLD_REGISTRY", file_.c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("VISTAFOLD_REGISTRY");
        // Removes the registry file and its "sub" directory together with the temporary directory.
        fs::remove_all(directory_);
    }

    // The byte count includes the terminating zero unit at two bytes per char16_t. For example,
    // u"a" is passed as (1 + 1) * 2 = 4 bytes.
    static LSTATUS SetText(const char16_t* key, const char16_t* name, const std::u16string& value)
    {
        return RegSetKeyValueW(HKEY_CLASSES_ROOT, key, name, REG_SZ, value.c_str(),
                               static_cast<DWORD>((value.size() + 1) * 2));
    }
    // Reads a REG_SZ value into a 256-unit buffer, so size starts at 512 bytes. On any failure it
    // returns an empty string, so callers that need the reason pass status.
    static std::u16string GetText(const char16_t* key, const char16_t* name, LSTATUS* status = nullptr)
    {
        char16_t buffer[256] = {};
        DWORD size = sizeof buffer;
        const LSTATUS result = RegGetValueW(HKEY_CLASSES_ROOT, key, name, RRF_RT_REG_SZ, nullptr, buffer, &size);
        if (status)
            *status = result;
        return result == ERROR_SUCCESS ? std::u16string(buffer) : std::u16string();
    }

    fs::path directory_;
    fs::path file_;
};

// Keys and value names match without regard to letter case. The key header in the file keeps the
// spelling of the first write, "CLSID\\{A}\\InprocServer32".
TEST_F(RegistryTest, StoresTextAndNumbersAsReadableTextIgnoringLetterCase)
{
    ASSERT_EQ(SetText(u"CLSID\\{A}\\InprocServer32", nullptr, u"/usr/lib/libVistafold.so"), ERROR_SUCCESS);
    // The value holds a quote and a backslash. The file text expected below shows them escaped as
    // \" and \\.
    ASSERT_EQ(SetText(u"CLSID\\{A}\\InprocServer32", u"ThreadingModel", u"Apart\"ment\\"), ERROR_SUCCESS);
    // 131473 is 0x20191, so the file must show it as dword:00020191, eight hexadecimal digits with
    // leading zeros.
    const DWORD status = 131473;
    ASSERT_EQ(RegSetKeyValueW(HKEY_CLASSES_ROOT, u"clsid\\{a}", u"Misc", REG_DWORD, &status, 4), ERROR_SUCCESS);

    EXPECT_EQ(GetText(u"CLSID\\{a}\\INPROCSERVER32", nullptr), u"/usr/lib/libVistafold.so");
    EXPECT_EQ(GetText(u"CLSID\\{A}\\InprocServer32", u"threadingmodel"), u"Apart\"ment\\");
    DWORD number = 0, size = sizeof number, type = 0;
    ASSERT_EQ(RegGetValueW(HKEY_CLASSES_ROOT, u"CLSID\\{A}", u"MISC", RRF_RT_REG_DWORD, &type, &number, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(number, status);

    const std::string text = ReadFile(file_);
    // The default value is written as @= directly under its bracketed key header, each value line
    // ends in a newline, and named values follow in order.
    EXPECT_NE(text.find("[HKEY_CLASSES_ROOT\\CLSID\\{A}\\InprocServer32]\n@=\"/usr/lib/libVistafold.so\"\n"
                        "\"ThreadingModel\"=\"Apart\\\"ment\\\\\"\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\"Misc\"=dword:00020191"), std::string::npos) << text;
}

TEST_F(RegistryTest, ReportsMissingValuesWrongTypesAndShortBuffers)
{
    // A GUID in braces is 38 characters, 39 units with the terminator. The short-buffer check
    // below relies on this length.
    ASSERT_EQ(SetText(u"Tessel.Vistafold\\CLSID", nullptr, u"{517E0281-FF3C-41FE-B15E-6A595DE7F61E}"),
              ERROR_SUCCESS);
    LSTATUS status = 0;
    GetText(u"Tessel.Vistafold\\CLSID", u"Other", &status);
    EXPECT_EQ(status, ERROR_FILE_NOT_FOUND);
    // A key that does not exist gives the same status as a missing value in a key that does.
    GetText(u"Tessel.Other", nullptr, &status);
    EXPECT_EQ(status, ERROR_FILE_NOT_FOUND);

    DWORD number = 0, size = sizeof number;
    // The stored value is text, so a request for REG_DWORD only is refused with
    // ERROR_UNSUPPORTED_TYPE rather than converted.
    EXPECT_EQ(RegGetValueW(HKEY_CLASSES_ROOT, u"Tessel.Vistafold\\CLSID", nullptr, RRF_RT_REG_DWORD, nullptr, &number,
                           &size),
              ERROR_UNSUPPORTED_TYPE);

    // Four units are 8 bytes, far below the 78 bytes the stored text needs.
    char16_t small[4];
    size = sizeof small;
    EXPECT_EQ(RegGetValueW(HKEY_CLASSES_ROOT, u"Tessel.Vistafold\\CLSID", nullptr, RRF_RT_REG_SZ, nullptr, small,
                           &size),
              ERROR_MORE_DATA);
    // On ERROR_MORE_DATA, size is overwritten with the required size: 39 units * 2 = 78 bytes.
    EXPECT_EQ(size, 39u * 2) << "the size needed, terminator included";

    // A REG_DWORD given fewer bytes than a DWORD holds is refused.
    EXPECT_EQ(RegSetKeyValueW(HKEY_CLASSES_ROOT, u"Key", u"Number", REG_DWORD, &number, 2), ERROR_INVALID_PARAMETER);
    // A key path holding a newline is refused with ERROR_INVALID_PARAMETER instead of being
    // written.
    EXPECT_EQ(SetText(u"Bad\nKey", nullptr, u"x"), ERROR_INVALID_PARAMETER);
}

TEST_F(RegistryTest, DeletingATreeRemovesItsKeysAndLeavesItsNeighbours)
{
    ASSERT_EQ(SetText(u"CLSID\\{A}\\InprocServer32", nullptr, u"a"), ERROR_SUCCESS);
    ASSERT_EQ(SetText(u"CLSID\\{A}\\MiscStatus\\1", nullptr, u"131473"), ERROR_SUCCESS);
    // "{A}X" starts with the same text as "CLSID\\{A}" but is a different key. Deletion must match
    // whole path components, not a string prefix.
    ASSERT_EQ(SetText(u"CLSID\\{A}X", nullptr, u"neighbour"), ERROR_SUCCESS);

    // The lower-case path removes the tree written as "CLSID\\{A}", so deletion also matches
    // without regard to case.
    ASSERT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, u"clsid\\{a}"), ERROR_SUCCESS);
    LSTATUS status = 0;
    GetText(u"CLSID\\{A}\\MiscStatus\\1", nullptr, &status);
    EXPECT_EQ(status, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(GetText(u"CLSID\\{A}X", nullptr), u"neighbour");
    // No header ends in "{A}]", so the key {A} is gone along with both of its subkeys. The
    // neighbour's header ends in "{A}X]" and does not match.
    EXPECT_EQ(ReadFile(file_).find("{A}]"), std::string::npos);
    // Deleting a tree that no longer exists reports ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, u"CLSID\\{A}"), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, ADamagedFileIsNeitherReadNorOverwritten)
{
    fs::create_directories(file_.parent_path());
    // The same header line starts each damaged file, so each refusal comes from the lines after
    // it.
    const std::string header = "; Vistafold registry, version 1\n";
    for (const std::string damage : {
             "[HKEY_CLASSES_ROOT\\X]\n@=\"unterminated\n",
             "@=\"a value before any key\"\n",
             "[HKEY_CLASSES_ROOT\\\\X]\n@=\"a key with an empty name in its path\"\n",
             "[HKEY_CLASSES_ROOT\\X\\]\n@=\"and at its end\"\n",
             "[HKEY_CLASSES_ROOT\\X]\n\"Number\"=dword:123\n",
         }) {
        SCOPED_TRACE(damage);
        const std::string damaged = header + damage;
        // The temporary ofstream truncates the file, writes it and closes it at the end of the
        // statement, before the registry reads it.
        std::ofstream(file_, std::ios::binary) << damaged;
        LSTATUS status = 0;
        GetText(u"X", nullptr, &status);
        EXPECT_EQ(status, ERROR_BADDB);
        // A write under an unrelated key is refused too, and the file's bytes are checked
        // afterwards to be unchanged.
        EXPECT_EQ(SetText(u"Y", nullptr, u"y"), ERROR_BADDB);
        EXPECT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, u"X"), ERROR_BADDB);
        EXPECT_EQ(ReadFile(file_), damaged);
    }
}

TEST_F(RegistryTest, SubkeysThatNameNoKeyAreRefusedAndChangeNothing)
{
    ASSERT_EQ(SetText(u"CLSID\\{A}\\InprocServer32", nullptr, u"a"), ERROR_SUCCESS);
    const std::string before = ReadFile(file_);
    // Each once reduced to the root or to another key; deleting "\" deleted every class.
    for (const char16_t* subkey : {u"\\", u"\\\\", u"\\CLSID", u"CLSID\\", u"CLSID\\\\{A}", u"Bad\nKey", u"A[1]"}) {
        // Narrows each char16_t to char for the trace message. The paths here are ASCII, newline
        // included.
        SCOPED_TRACE(std::string(subkey, subkey + std::char_traits<char16_t>::length(subkey)));
        // A leading, trailing or doubled backslash gives an empty path component, a newline breaks
        // the line-based file, and brackets frame key headers. Delete, write and read refuse each
        // of these alike.
        EXPECT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, subkey), ERROR_INVALID_PARAMETER);
        EXPECT_EQ(SetText(subkey, nullptr, u"x"), ERROR_INVALID_PARAMETER);
        LSTATUS status = 0;
        GetText(subkey, nullptr, &status);
        EXPECT_EQ(status, ERROR_INVALID_PARAMETER);
    }
    // Nothing was written by any refused call: the file is byte for byte as before.
    EXPECT_EQ(ReadFile(file_), before);
    EXPECT_EQ(GetText(u"CLSID\\{A}\\InprocServer32", nullptr), u"a");
}

// Three threads each write 20 REG_DWORD values into their own key of one file at the same time.
// All 60 values must be readable afterwards, so no write may drop another thread's.
TEST_F(RegistryTest, WritersOnSeveralThreadsLoseNothing)
{
    std::vector<std::thread> writers;
    for (int writer = 0; writer < 3; ++writer) {
        writers.emplace_back([writer] {
            for (int i = 0; i < 20; ++i) {
                // Writers 0, 1 and 2 use KeyA, KeyB and KeyC, and steps 0 to 19 use the names Va
                // to Vt.
                const std::u16string key = u"Key" + std::u16string(1, static_cast<char16_t>(u'A' + writer));
                const std::u16string name = u"V" + std::u16string(1, static_cast<char16_t>(u'a' + i));
                // Each value encodes its writer and step: writer 2 at step 5 writes 205.
                const DWORD value = static_cast<DWORD>(writer * 100 + i);
                EXPECT_EQ(RegSetKeyValueW(HKEY_CLASSES_ROOT, key.c_str(), name.c_str(), REG_DWORD, &value, 4),
                          ERROR_SUCCESS);
            }
        });
    }
    for (auto& writer : writers)
        writer.join();
    for (int writer = 0; writer < 3; ++writer) {
        for (int i = 0; i < 20; ++i) {
            const std::u16string key = u"Key" + std::u16string(1, static_cast<char16_t>(u'A' + writer));
            const std::u16string name = u"V" + std::u16string(1, static_cast<char16_t>(u'a' + i));
            DWORD value = 0, size = 4;
            // RRF_RT_ANY accepts the stored REG_DWORD, and size 4 fits it exactly.
            ASSERT_EQ(RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), name.c_str(), RRF_RT_ANY, nullptr, &value, &size),
                      ERROR_SUCCESS);
            EXPECT_EQ(value, static_cast<DWORD>(writer * 100 + i));
        }
    }
}

// With VISTAFOLD_REGISTRY unset, the file is placed at $XDG_CONFIG_HOME/vistafold/registry, and
// its directories are created.
TEST_F(RegistryTest, TheFileLivesUnderTheConfigurationHomeWithoutItsOwnVariable)
{
    unsetenv("VISTAFOLD_REGISTRY");
    const char* previous = std::getenv("XDG_CONFIG_HOME");
    // The value is copied because the pointer from getenv may not survive the setenv that follows.
    // It is restored at the end, since the environment is shared by every test in the process.
    const std::string saved = previous ? previous : "";
    setenv("XDG_CONFIG_HOME", directory_.c_str(), 1);
    EXPECT_EQ(SetText(u"Somewhere", nullptr, u"here"), ERROR_SUCCESS);
    EXPECT_TRUE(fs::exists(directory_ / "vistafold" / "registry"));
    if (previous)
        setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
}

// The machine's registry lies under the user's: what the user's file holds wins, what it
// does not hold is read from the machine's, and the user's changes stay in the user's file.
TEST_F(RegistryTest, TheUsersRegistryLayersOverTheMachines)
{
    // The machine's file is kept in its own subdirectory of the test directory, so TearDown
    // removes it too.
    const fs::path machine = directory_ / "machine" / "registry";
    const char* before = std::getenv("VISTAFOLD_SYSTEM_REGISTRY");
    const std::string saved = before ? before : "";
    setenv("VISTAFOLD_SYSTEM_REGISTRY", machine.c_str(), 1);
    // Written as the machine's registration tool writes it: the machine's file as its own.
    setenv("VISTAFOLD_REGISTRY", machine.c_str(), 1);
    ASSERT_EQ(SetText(u"Tessel.Shared\\CLSID", nullptr, u"{machine}"), ERROR_SUCCESS);
    ASSERT_EQ(SetText(u"Tessel.Both\\CLSID", nullptr, u"{machine}"), ERROR_SUCCESS);
    ASSERT_EQ(SetText(u"Tessel.Both\\CLSID", u"Extra", u"only the machine's"), ERROR_SUCCESS);
    // The user's write spells the key in lower case. It still overrides the machine's default
    // value, so matching across the two files also ignores case.
    setenv("VISTAFOLD_REGISTRY", file_.c_str(), 1);
    ASSERT_EQ(SetText(u"tessel.both\\clsid", nullptr, u"{user}"), ERROR_SUCCESS);

    EXPECT_EQ(GetText(u"Tessel.Shared\\CLSID", nullptr), u"{machine}");
    EXPECT_EQ(GetText(u"Tessel.Both\\CLSID", nullptr), u"{user}");
    EXPECT_EQ(GetText(u"Tessel.Both\\CLSID", u"Extra"), u"only the machine's");
    // The user cannot take away what the machine holds; only the machine's tool can.
    EXPECT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, u"Tessel.Shared"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(GetText(u"Tessel.Shared\\CLSID", nullptr), u"{machine}");
    // The user's file holds no "machine" text, so neither the machine's values nor the refused
    // delete were copied into it.
    EXPECT_EQ(ReadFile(file_).find("machine"), std::string::npos) << ReadFile(file_);

    // A damaged machine's file is reported, as a damaged user's file is.
    std::ofstream(machine, std::ios::binary) << "; Vistafold registry, version 1\n[HKEY_CLASSES_ROOT\\X\n";
    LSTATUS status = 0;
    // The default value sought is also in the user's file, yet the read fails. The machine's file
    // is therefore parsed on this read, and its damage is reported.
    GetText(u"Tessel.Both\\CLSID", nullptr, &status);
    EXPECT_EQ(status, ERROR_BADDB);

    // Restores the variable as it was before the test, or removes it if it was unset.
    if (before)
        setenv("VISTAFOLD_SYSTEM_REGISTRY", saved.c_str(), 1);
    else
        unsetenv("VISTAFOLD_SYSTEM_REGISTRY");
}

TEST_F(RegistryTest, ActivationFailsClearlyForWhatIsNotThere)
{
    const CLSID unknown = {0x12345678, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}};
    // A non-null start value makes the clearing of the output on failure visible.
    void* object = reinterpret_cast<void*>(1);
    // Activation before CoInitialize fails with CO_E_NOTINITIALIZED, before any lookup of the
    // class.
    EXPECT_EQ(CoCreateInstance(unknown, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object), CO_E_NOTINITIALIZED);
    EXPECT_EQ(object, nullptr);

    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    EXPECT_EQ(CoCreateInstance(unknown, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object), REGDB_E_CLASSNOTREG);
    // This is the text form of unknown: Data1 as eight hex digits, zero Data2 and Data3, the first
    // two bytes 01 02 as the fourth group, and the other six bytes as the last group.
    ASSERT_EQ(SetText(u"CLSID\\{12345678-0000-0000-0102-030405060708}\\InprocServer32", nullptr,
                      (directory_ / "missing.so").u16string()),
              ERROR_SUCCESS);
    // A registered InprocServer32 path to a library that does not exist gives CO_E_DLLNOTFOUND,
    // which is distinct from an unregistered class.
    EXPECT_EQ(CoCreateInstance(unknown, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object), CO_E_DLLNOTFOUND);
    EXPECT_EQ(object, nullptr);

    CLSID found{};
    // An unknown ProgID gives CO_E_CLASSSTRING. After registration, the lower-case lookup finds
    // it, so ProgIDs also match without regard to case.
    EXPECT_EQ(CLSIDFromProgID(u"Tessel.Nothing", &found), CO_E_CLASSSTRING);
    ASSERT_EQ(SetText(u"Tessel.Something\\CLSID", nullptr, u"{12345678-0000-0000-0102-030405060708}"), ERROR_SUCCESS);
    ASSERT_EQ(CLSIDFromProgID(u"tessel.something", &found), S_OK);
    EXPECT_TRUE(IsEqualCLSID(found, unknown));
    CoUninitialize();
}

} // namespace
