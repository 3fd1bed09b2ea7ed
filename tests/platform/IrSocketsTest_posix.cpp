// The loopback infrared neighbourhood is shared through the file system, so which folder
// may serve as one decides who can announce a "phone" to this user.
#include "platform/Exception.h"
#include "platform/IrSockets.h"
#include "tests/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace vistafold::platform {
namespace {

namespace fs = std::filesystem;

// Sets an environment variable (or removes it, for nullopt) for one scope.
class ScopedVariable {
public:
    // Keeps the variable's earlier value, if any, so the destructor can put it back.
    ScopedVariable(const char* name, std::optional<std::string> value) : name_(name)
    {
        // getenv's pointer may not outlive the setenv below, so the text is copied into before_.
        if (const char* before = std::getenv(name))
            before_ = before;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    // Restores the earlier value, or removes the variable if it had none before.
    ~ScopedVariable()
    {
        if (before_)
            ::setenv(name_, before_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    // A copy would restore the same variable twice; copying is deleted.
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    // Not owned: the name must outlive the object; the tests pass string literals.
    const char* name_;
    std::optional<std::string> before_;
};

// The owner id given by chown in the other-owner cases; the expected refusals quote it.
constexpr uid_t kAnotherUser = 65534;

struct NeighbourhoodCase {
    const char* title;
    bool named_by_user;  // VISTAFOLD_IRDA_DIR, else the default under XDG_RUNTIME_DIR
    // What the test makes at the neighbourhood's path before the call.
    enum { Missing, Folder, LinkToFolder, LinkToNothing, File, NamedPipe } kind;
    mode_t mode = 0700;          // of the folder (or the one the link names)
    bool other_owner = false;
    // A piece of text the exception's message must contain.
    const char* refusal = nullptr;  // nullptr: the folder is used
};

class Neighbourhood : public ::testing::TestWithParam<NeighbourhoodCase> {};

TEST_P(Neighbourhood, IsUsedOnlyWhenNoOtherAccountCanWriteToIt)
{
    const NeighbourhoodCase& c = GetParam();
    // chown to another owner needs the superuser, so those cases skip for other accounts.
    if (c.other_owner && ::geteuid() != 0)
        GTEST_SKIP() << "only the superuser can give a folder to another user";
    testing::TemporaryDirectory base("vf-irda-place-");
    // With XDG_RUNTIME_DIR set to base, the default neighbourhood is expected at
    // base/vistafold-irda; a named one may sit anywhere.
    const fs::path place = base.Path() / (c.named_by_user ? "chosen" : "vistafold-irda");
    const ScopedVariable named("VISTAFOLD_IRDA_DIR", c.named_by_user ? std::optional(place.string()) : std::nullopt);
    const ScopedVariable runtime("XDG_RUNTIME_DIR", base.Path().string());

    // For a link the folder is made at base/real and place becomes a link to it; in every other
    // case the folder, if any, is place itself.
    const fs::path real = c.kind == NeighbourhoodCase::LinkToFolder ? base.Path() / "real" : place;
    switch (c.kind) {
    case NeighbourhoodCase::Missing:
        break;
    case NeighbourhoodCase::Folder:
    case NeighbourhoodCase::LinkToFolder:
        // mkdir's mode is narrowed by the umask, so chmod then sets the exact bits, such as 0777
        // or 01777.
        ASSERT_EQ(::mkdir(real.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(real.c_str(), c.mode), 0);
        if (c.other_owner) {
            ASSERT_EQ(::chown(real.c_str(), kAnotherUser, kAnotherUser), 0);
        }
        if (c.kind == NeighbourhoodCase::LinkToFolder)
            fs::create_directory_symlink(real, place);
        break;
    case NeighbourhoodCase::LinkToNothing:
        // The link names base/gone, which is never made.
        fs::create_directory_symlink(base.Path() / "gone", place);
        break;
    case NeighbourhoodCase::File:
        std::ofstream(place) << "not a folder";
        break;
    case NeighbourhoodCase::NamedPipe:
        ASSERT_EQ(::mkfifo(place.c_str(), 0600), 0);
        break;
    }

    std::string used, refused;
    try {
        // A refusal comes back as an Exception and leaves used empty.
        used = TrustedIrdaNeighbourhood();
    } catch (const Exception& e) {
        refused = e.what();
    }
    if (!c.refusal) {
        EXPECT_EQ(refused, "");
        EXPECT_EQ(used, place.string());
        struct stat info {};
        ASSERT_EQ(::stat(place.c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        // 07777 keeps the sticky, set-id and permission bits; a missing folder must have been made
        // with 0700.
        EXPECT_EQ(info.st_mode & 07777, c.kind == NeighbourhoodCase::Missing ? 0700u : c.mode);
    } else {
        EXPECT_EQ(used, "");
        // Every refusal names the path followed by a space, before the reason.
        EXPECT_NE(refused.find("the infrared neighbourhood " + place.string() + " "), std::string::npos) << refused;
        EXPECT_NE(refused.find(c.refusal), std::string::npos) << refused;
    }
}

using Case = NeighbourhoodCase;
// A default place refuses any symbolic link, even to a private folder, while a named one follows
// the link and judges the folder it names. 0755 passes; only write access for the group or others
// is refused, and the sticky bit shows in the mode, as in 1777.
INSTANTIATE_TEST_SUITE_P(
    Places, Neighbourhood,
    ::testing::Values(
        Case{"default missing is made private", false, Case::Missing},
        Case{"default private", false, Case::Folder, 0700},
        Case{"default others may read", false, Case::Folder, 0755},
        Case{"default everyone may write", false, Case::Folder, 0777, false, "can be written by other users (mode 0777)"},
        Case{"default the group may write", false, Case::Folder, 0770, false, "can be written by other users (mode 0770)"},
        Case{"default of another user", false, Case::Folder, 0700, true, "belongs to another user (uid 65534)"},
        Case{"default a link to a private folder", false, Case::LinkToFolder, 0700, false, "is a symbolic link"},
        Case{"default a link to nothing", false, Case::LinkToNothing, 0700, false, "is a symbolic link"},
        Case{"default a file", false, Case::File, 0700, false, "is not a folder"},
        Case{"default a named pipe", false, Case::NamedPipe, 0700, false, "is not a folder"},
        Case{"named missing is made private", true, Case::Missing},
        Case{"named private", true, Case::Folder, 0700},
        Case{"named a link to a private folder", true, Case::LinkToFolder, 0700},
        Case{"named a link to a folder everyone may write", true, Case::LinkToFolder, 01777, false,
             "can be written by other users (mode 1777)"},
        Case{"named a link to nothing", true, Case::LinkToNothing, 0700, false, "is a symbolic link to nothing"},
        Case{"named of another user", true, Case::Folder, 0755, true, "belongs to another user (uid 65534)"},
        Case{"named a file", true, Case::File, 0700, false, "is not a folder"}),
    [](const auto& case_info) {
        // Test names take only letters, digits and underscores, so "default a file" becomes
        // default_a_file.
        std::string name = case_info.param.title;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

} // namespace
} // namespace vistafold::platform
