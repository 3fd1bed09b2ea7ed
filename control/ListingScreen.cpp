/*
 * Keeps track of which folder each known object code sits in and what each folder last listed, so
 * that gallery listings can be screened before they are used. Screen takes a folder's fresh
 * listing, forgets whatever dropped out of it along with everything known below, and then keeps
 * only codes that fit a tree without loops. It returns a note naming what it left out. Removed and
 * Created update the same two maps as objects are deleted or made, and Clear empties both.
 */
#include "control/ListingScreen.h"

#include <algorithm>
#include <unordered_set>

namespace vistafold {
namespace {

// Picks the word by count, so Count(1, "object", "objects") gives "1 object" and Count(3, ...)
// gives "3 objects".
std::string Count(std::size_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

} // namespace

void ListingScreen::Clear()
{
    folder_of_.clear();
    listing_of_.clear();
}

// Overwrites any folder recorded before; std::nullopt marks a code that is known but that no
// listing has placed yet.
void ListingScreen::Know(std::uint32_t code, std::optional<std::uint32_t> folder)
{
    folder_of_[code] = folder;
}

bool ListingScreen::IsOnPathTo(std::uint32_t folder, std::uint32_t code) const
{
    // The folders of known objects never form a loop; the step count only guards that.
    std::uint32_t at = folder;
    // Walks up from folder through recorded parents; if the bound runs out, a loop exists and the
    // answer is true, so the object gets left out.
    for (std::size_t steps = 0; steps <= folder_of_.size(); ++steps) {
        if (at == code)
            return true;
        const auto known = folder_of_.find(at);
        if (known == folder_of_.end() || !known->second)
            return false;
        at = *known->second;
    }
    return true;
}

// Depth-first with an explicit stack; a listed child is followed only while folder_of_ still
// places it under next, so an object since moved elsewhere keeps its record.
void ListingScreen::ForgetBranch(std::uint32_t code)
{
    std::vector<std::uint32_t> gone{code};
    while (!gone.empty()) {
        const std::uint32_t next = gone.back();
        gone.pop_back();
        folder_of_.erase(next);
        const auto listing = listing_of_.find(next);
        if (listing == listing_of_.end())
            continue;
        for (const std::uint32_t child : listing->second) {
            const auto known = folder_of_.find(child);
            if (known != folder_of_.end() && known->second == next)
                gone.push_back(child);
        }
        listing_of_.erase(listing);
    }
}

std::string ListingScreen::Screen(std::uint32_t folder, std::vector<std::uint32_t>& children)
{
    // A folder listed before anything placed it is recorded without a parent, so it counts toward
    // kMostObjects.
    if (!folder_of_.contains(folder))
        Know(folder, std::nullopt);
    // What the folder listed before and lists no more has gone from it, with everything
    // known inside it.
    if (const auto before = listing_of_.find(folder); before != listing_of_.end()) {
        // The old listing is taken out of listing_of_ before ForgetBranch erases entries there;
        // the new one is stored after the loop.
        const std::vector<std::uint32_t> listed = std::move(before->second);
        listing_of_.erase(before);
        const std::unordered_set<std::uint32_t> now(children.begin(), children.end());
        for (const std::uint32_t code : listed) {
            const auto known = folder_of_.find(code);
            if (!now.contains(code) && known != folder_of_.end() && known->second == folder)
                ForgetBranch(code);
        }
    }

    std::size_t itself = 0, root = 0, outer = 0, elsewhere = 0, twice = 0, beyond = 0;
    std::vector<std::uint32_t> kept;
    std::unordered_set<std::uint32_t> kept_codes;
    for (const std::uint32_t code : children) {
        if (code == folder) {
            ++itself;
            continue;
        }
        if (code == root_) {
            ++root;
            continue;
        }
        if (kept_codes.contains(code)) {
            ++twice;
            continue;
        }
        if (const auto known = folder_of_.find(code); known != folder_of_.end()) {
            if (known->second && *known->second != folder) {
                ++elsewhere;
                continue;
            }
            if (!known->second) {
                // Read by its code before any folder listed it: it may be a folder this one is inside.
                if (IsOnPathTo(folder, code)) {
                    ++outer;
                    continue;
                }
                // An object read by its code before any listing takes this folder as its parent
                // once it is shown not to be above it.
                known->second = folder;
            }
        } else {
            // The limit counts every known code, folders included, so an unknown code past it is
            // dropped.
            if (folder_of_.size() >= kMostObjects) {
                ++beyond;
                continue;
            }
            Know(code, folder);
        }
        kept.push_back(code);
        kept_codes.insert(code);
    }
    // The caller's vector is rewritten to the kept codes, in listed order, each at its first
    // occurrence.
    children = kept;
    listing_of_[folder] = std::move(kept);

    std::vector<std::string> left_out;
    if (itself != 0)
        left_out.push_back("the folder itself");
    if (root != 0)
        left_out.push_back("the root folder");
    if (outer != 0)
        left_out.push_back(Count(outer, "folder it is inside", "folders it is inside"));
    if (elsewhere != 0)
        left_out.push_back(Count(elsewhere, "object another folder lists", "objects other folders list"));
    if (twice != 0)
        left_out.push_back(Count(twice, "object a second time", "objects a second time"));
    if (beyond != 0)
        left_out.push_back(Count(beyond, "object", "objects") + " beyond the " + std::to_string(kMostObjects) +
                           " the control keeps track of");
    if (left_out.empty())
        return {};
    // With root and twice set to 1 and 2, folder 5 gives "object 5 lists the root folder and 2
    // objects a second time; left out".
    std::string note = "object " + std::to_string(folder) + " lists ";
    for (std::size_t i = 0; i < left_out.size(); ++i)
        note += (i == 0 ? "" : i + 1 == left_out.size() ? " and " : ", ") + left_out[i];
    return note + "; left out";
}

void ListingScreen::Removed(std::uint32_t code)
{
    if (const auto known = folder_of_.find(code); known != folder_of_.end() && known->second) {
        const auto listing = listing_of_.find(*known->second);
        if (listing != listing_of_.end())
            std::erase(listing->second, code);
    }
    // Runs even when the code had no recorded parent, so its known subtree is forgotten either
    // way.
    ForgetBranch(code);
}

void ListingScreen::Created(std::uint32_t folder, std::uint32_t code)
{
    // A code equal to its folder, the root, or a folder above it would form a loop and is not
    // recorded.
    if (code == folder || code == root_ || IsOnPathTo(folder, code))
        return;
    if (folder_of_.contains(code))
        Removed(code);  // the phone gave a code it had used before to the new object
    // At the limit the new object stays unknown, and a later Screen of its folder counts it as
    // beyond.
    if (folder_of_.size() >= kMostObjects)
        return;
    if (!folder_of_.contains(folder))
        Know(folder, std::nullopt);
    Know(code, folder);
    if (const auto listing = listing_of_.find(folder); listing != listing_of_.end())
        listing->second.push_back(code);
}

} // namespace vistafold
