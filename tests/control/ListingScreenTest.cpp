// Folder listings screened into a tree: what a lying phone lists is left out, and what an
// honest one lists stays, however often a host reads it.
#include "control/ListingScreen.h"

#include <gtest/gtest.h>

#include <numeric>

namespace vistafold {
namespace {

// The code the screen is built with; every tree in these cases hangs from it unless a folder is
// read directly by its code.
constexpr std::uint32_t kRoot = 0x00010002;
// A to D are reached by listing the root first, while X and Y are read by their codes without any
// listing naming them beforehand.
constexpr std::uint32_t A = 0x10, B = 0x11, C = 0x12, D = 0x13, X = 0x20, Y = 0x21;

// One action on the screen; kind decides which of the fields below the test loop reads.
struct Step {
    enum Kind { List, Remove, Create } kind = List;
    std::uint32_t folder = 0;
    std::vector<std::uint32_t> listed;  // List: what the phone lists; Create: the new code
    std::vector<std::uint32_t> kept;    // List: what the object list keeps
    const char* note = "";              // List: a part of the note, "" for none
};

struct ScreenCase {
    const char* name;
    std::vector<Step> steps;
};

Step Removed(std::uint32_t code)
{
    return {Step::Remove, code, {}, {}, ""};
}

Step Created(std::uint32_t folder, std::uint32_t code)
{
    return {Step::Create, folder, {code}, {}, ""};
}

Step List(std::uint32_t folder, std::vector<std::uint32_t> listed, std::vector<std::uint32_t> kept,
          const char* note = "")
{
    return {Step::List, folder, std::move(listed), std::move(kept), note};
}

// Each case runs on a fresh screen, step by step. For example, in "two folders naming each other"
// the root lists A and A lists B, so when B lists A and C, A is dropped as an object another
// folder lists, and only C is kept.
const ScreenCase kCases[] = {
    {"an honest tree stays whole on every read",
     {List(kRoot, {A, B}, {A, B}), List(A, {C}, {C}), List(kRoot, {A, B}, {A, B}), List(A, {C}, {C})}},
    {"a folder that lists itself", {List(kRoot, {A}, {A}), List(A, {A, B}, {B}, "lists the folder itself")}},
    {"a folder that lists the root", {List(kRoot, {A}, {A}), List(A, {kRoot, B}, {B}, "the root folder")}},
    {"two folders naming each other",
     {List(kRoot, {A}, {A}), List(A, {B}, {B}), List(B, {A, C}, {C}, "1 object another folder lists")}},
    {"two folders read by their codes naming each other",
     {List(X, {Y}, {Y}), List(Y, {X}, {}, "1 folder it is inside")}},
    {"an object in two folders", {List(kRoot, {A, B}, {A, B}), List(A, {C}, {C}), List(B, {C, D}, {D})}},
    {"an object listed twice", {List(kRoot, {A, B, A}, {A, B}, "1 object a second time")}},
    {"an object read by its code, then listed", {List(X, {}, {}), List(kRoot, {X}, {X}), List(X, {Y}, {Y})}},
    {"an object that moved to another folder",
     {List(kRoot, {A, B}, {A, B}), List(A, {C}, {C}), List(A, {}, {}), List(B, {C}, {C})}},
    {"what was inside a folder that went is forgotten with it",
     {List(kRoot, {A}, {A}), List(A, {B}, {B}), List(B, {C}, {C}), List(kRoot, {}, {}), List(X, {C}, {C})}},
    {"a deleted object's code used again elsewhere",
     {List(kRoot, {A, B}, {A, B}), List(A, {C}, {C}), Removed(C), List(B, {C}, {C})}},
    {"a created object belongs to its folder",
     {List(kRoot, {A, B}, {A, B}), Created(B, D), List(B, {D}, {D}),
      List(A, {D}, {}, "1 object another folder lists")}},
};

// Lets gtest print a case by its name instead of dumping the struct's bytes.
void PrintTo(const ScreenCase& c, std::ostream* out)
{
    *out << c.name;
}

class ListingScreenCase : public ::testing::TestWithParam<ScreenCase> {};

TEST_P(ListingScreenCase, KeepsATree)
{
    ListingScreen screen(kRoot);
    for (std::size_t i = 0; i < GetParam().steps.size(); ++i) {
        const Step& step = GetParam().steps[i];
        SCOPED_TRACE("step " + std::to_string(i + 1));
        switch (step.kind) {
        case Step::Remove: screen.Removed(step.folder); break;
        case Step::Create: screen.Created(step.folder, step.listed.front()); break;
        case Step::List: {
            // Screen prunes the vector in place and returns the note, so the step's own list is
            // copied to keep it for the comparison below.
            std::vector<std::uint32_t> children = step.listed;
            const std::string note = screen.Screen(step.folder, children);
            EXPECT_EQ(children, step.kept);
            // Any listing that loses an entry must explain why. With an empty step.note, find("")
            // returns 0, so such a step only checks that some note was given.
            if (step.kept == step.listed) {
                EXPECT_EQ(note, "");
            } else {
                EXPECT_NE(note, "") << "what is left out is said";
                EXPECT_NE(note.find(step.note), std::string::npos) << note;
            }
            break;
        }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Listings, ListingScreenCase, ::testing::ValuesIn(kCases));

TEST(ListingScreen, KeepsTrackOfAtMostItsLimitAndMakesRoomAgainForWhatGoes)
{
    ListingScreen screen(kRoot);
    // Consecutive codes from 0x70000000, which is 500 more than the limit allows.
    std::vector<std::uint32_t> huge(ListingScreen::kMostObjects + 500);
    std::iota(huge.begin(), huge.end(), 0x70000000u);
    std::vector<std::uint32_t> listing = huge;
    const std::string note = screen.Screen(kRoot, listing);
    // The root counts toward the limit, so of kMostObjects + 500 listed only kMostObjects - 1 are
    // kept and 501 are dropped, the number the note reports.
    EXPECT_EQ(listing.size(), ListingScreen::kMostObjects - 1) << "the root is one of them";
    EXPECT_NE(note.find("501 objects beyond the 10000"), std::string::npos) << note;
    EXPECT_EQ(screen.KnownObjects(), ListingScreen::kMostObjects);

    std::vector<std::uint32_t> more{0x00010003};
    // A child listing a new code while the screen is full: it is left out rather than pushing out
    // an object already known.
    screen.Screen(0x70000000, more);
    EXPECT_TRUE(more.empty()) << "no room for anything new";

    std::vector<std::uint32_t> honest{0x00010003, 0x00010004};
    // Listing the root again with two new codes forgets the old children it no longer lists,
    // leaving the root and these two, 3 known in all.
    screen.Screen(kRoot, honest);
    EXPECT_EQ(honest.size(), 2u) << "what the root no longer lists makes room";
    EXPECT_EQ(screen.KnownObjects(), 3u);
}

} // namespace
} // namespace vistafold
