#pragma once
// Drives Showbench's window as a user does, with the window's own messages: a click is a
// BM_CLICK to the button, typing a WM_SETTEXT to the edit, a selection a TVM_SELECTITEM to
// the tree; and reads what the window shows the same way. The tree's contents and the
// lamps' pixels can only be read in the window's own process; the rest works on the
// window of another process too.
#include "demo/win/FormLayout.h"

#include <windows.h>
#include <commctrl.h>

#include <chrono>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace vistafold::demo::testing {

using win::FormControl;

// What the tree shows of a node.
struct ShownNode {
    HTREEITEM item = nullptr;
    int image = -1;
    int selected_image = -1;
    LPARAM data = 0;  // the node's record
};

struct Colour {
    BYTE red = 0, green = 0, blue = 0;
    friend bool operator==(const Colour&, const Colour&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Colour& colour)
    {
        return out << '(' << int{colour.red} << ',' << int{colour.green} << ',' << int{colour.blue} << ')';
    }
};

// Dispatches the thread's messages until `done` holds or `timeout` has passed; whether
// it holds. Sleeps between messages.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(20));

class FormDriver {
public:
    explicit FormDriver(HWND form) : form_(form) {}

    HWND Form() const { return form_; }
    HWND Child(FormControl id) const { return ::GetDlgItem(form_, id); }
    std::string Text(FormControl id) const;  // what the control shows, as UTF-8
    bool Enabled(FormControl id) const { return ::IsWindowEnabled(Child(id)) != FALSE; }

    // Types into an edit (or the spin edit's number) all at once.
    void Type(FormControl edit, const std::string& text) const;
    // Types over what the connection mode's edit holds, key by key as a user does.
    void TypeConnectionMode(const std::string& text) const;
    // Waits until the button is on (the form's timer turns the gallery buttons off while
    // the control is busy, and on again up to 500 ms after it is done), then clicks it:
    // sent, the click's handler has run when this returns; posted, it runs later (for a
    // window of another process). False when the button stayed off.
    bool Click(FormControl button) const;
    bool PostClick(FormControl button) const;

    // In the window's process: every node by its path of names ("/" the root,
    // "/Graphics/logo.bmp").
    std::map<std::string, ShownNode> Tree() const;
    // Selects the node as a user does; the form hears of it once the selection settles.
    void Select(HTREEITEM item) const;
    // A lamp's colour where it is drawn, read back from its painting.
    Colour LampColour(FormControl lamp) const;

private:
    HWND form_;
};

// The message boxes the thread shows while the object lives: each is read (its text and
// icon) and closed as soon as it shows; a question is answered with `answer_yes`.
class MessageBoxWatcher {
public:
    MessageBoxWatcher();
    ~MessageBoxWatcher();
    MessageBoxWatcher(const MessageBoxWatcher&) = delete;
    MessageBoxWatcher& operator=(const MessageBoxWatcher&) = delete;

    struct Box {
        std::string caption;
        std::string text;
    };
    const std::vector<Box>& Boxes() const { return boxes_; }
    std::vector<std::string> Texts() const;
    void Clear() { boxes_.clear(); }
    bool answer_yes = true;

private:
    static void CALLBACK Look(HWND, UINT, UINT_PTR, DWORD);
    UINT_PTR timer_ = 0;
    std::vector<Box> boxes_;
};

} // namespace vistafold::demo::testing
