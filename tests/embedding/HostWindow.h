#pragma once
// What the embedding tests draw on and look at: a window of the test's own that holds the
// control, a memory bitmap to draw into and read back, and the picture the control's
// painting must give.
#include <windows.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

// Rectangles compare and print in test expectations.
inline bool operator==(const RECT& a, const RECT& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
inline std::ostream& operator<<(std::ostream& out, const RECT& rect)
{
    return out << '{' << rect.left << ',' << rect.top << ',' << rect.right << ',' << rect.bottom << '}';
}

namespace tessel::testing {

struct Rgb {
    std::uint8_t red = 0, green = 0, blue = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};
std::ostream& operator<<(std::ostream& out, const Rgb& colour);

inline constexpr Rgb kWhite{255, 255, 255};
inline constexpr Rgb kBackdrop{12, 200, 34};  // a colour the control's picture does not use

// A shown top-level window of the given client size, destroyed with the object.
class HostWindow {
public:
    HostWindow(int width, int height);
    ~HostWindow();
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;
    HWND Handle() const { return window_; }

private:
    HWND window_ = nullptr;
};

// A 32-bit bitmap in memory, every pixel `fill` at first, with a device context.
class MemoryCanvas {
public:
    MemoryCanvas(int width, int height, Rgb fill);
    ~MemoryCanvas();
    MemoryCanvas(const MemoryCanvas&) = delete;
    MemoryCanvas& operator=(const MemoryCanvas&) = delete;
    HDC Dc() const { return dc_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    Rgb Pixel(int x, int y) const;

private:
    int width_, height_;
    HDC dc_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ previous_ = nullptr;
    std::uint32_t* pixels_ = nullptr;
};

// The control as it must look, 32 by 32 from the top left: white, with the bitmap
// TTESSELVISTAFOLD of the loaded library at (3, 3), that bitmap's lower-left colour
// left out.
std::vector<Rgb> ExpectedControlPicture();

// The pixels of `canvas` that differ from the control's picture drawn at `origin`,
// `scale` canvas pixels to one of the picture's, with `fill` everywhere else; as
// "x,y: got colour, want colour" lines, empty when they all agree.
std::vector<std::string> PictureDifferences(const MemoryCanvas& canvas, POINT origin, int scale, Rgb fill);

// A window's rectangle in its parent's client coordinates.
RECT RectInParent(HWND window);

// Dispatches what the thread's queue holds, without waiting.
void ProcessMessages();

} // namespace tessel::testing
