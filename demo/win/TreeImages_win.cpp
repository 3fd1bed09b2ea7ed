#include "demo/win/TreeImages.h"

#include <initializer_list>
#include <stdexcept>
#include <utility>

namespace vistafold::demo::win {
namespace {

// Not a colour of any picture: where it is left, the tree's background shows.
constexpr COLORREF kTransparent = RGB(255, 0, 255);
constexpr COLORREF kOutline = RGB(90, 70, 20);
constexpr COLORREF kFolderBack = RGB(222, 176, 64);
constexpr COLORREF kFolderFront = RGB(248, 210, 100);

// One picture's drawing: a 16 x 16 bitmap selected into a memory device context, with
// the pen and brush changed as the picture needs and put back when it is done.
class Canvas {
public:
    explicit Canvas(HDC screen) : dc_(::CreateCompatibleDC(screen)), bitmap_(::CreateCompatibleBitmap(screen, 16, 16))
    {
        if (!dc_ || !bitmap_)
            throw std::runtime_error("cannot draw the tree's pictures");
        old_bitmap_ = ::SelectObject(dc_, bitmap_);
        old_pen_ = ::SelectObject(dc_, ::GetStockObject(DC_PEN));
        old_brush_ = ::SelectObject(dc_, ::GetStockObject(DC_BRUSH));
        const RECT all{0, 0, 16, 16};
        ::SetDCBrushColor(dc_, kTransparent);
        ::FillRect(dc_, &all, static_cast<HBRUSH>(::GetStockObject(DC_BRUSH)));
    }
    ~Canvas()
    {
        ::SelectObject(dc_, old_brush_);
        ::SelectObject(dc_, old_pen_);
        if (old_bitmap_)
            ::SelectObject(dc_, old_bitmap_);
        ::DeleteDC(dc_);
        if (bitmap_)
            ::DeleteObject(bitmap_);
    }
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    void Pen(COLORREF colour) { ::SetDCPenColor(dc_, colour); }
    void Brush(COLORREF colour) { ::SetDCBrushColor(dc_, colour); }
    // Outlined and filled; the points are pixel centres, as the outline passes them.
    void Polygon(std::initializer_list<POINT> points)
    {
        ::Polygon(dc_, points.begin(), static_cast<int>(points.size()));
    }
    void Line(int x1, int y1, int x2, int y2)
    {
        const POINT points[] = {{x1, y1}, {x2, y2}};
        ::Polyline(dc_, points, 2);
        ::SetPixel(dc_, x2, y2, ::GetDCPenColor(dc_));  // a line leaves its last point out
    }
    // Outline from (x, y) to (x + width, y + height) inclusive, filled inside.
    void Rectangle(int x, int y, int width, int height) { ::Rectangle(dc_, x, y, x + width + 1, y + height + 1); }
    void RoundRectangle(int x, int y, int width, int height, int corner)
    {
        ::RoundRect(dc_, x, y, x + width + 1, y + height + 1, corner * 2, corner * 2);
    }
    void Fill(int x, int y, int width, int height)
    {
        const RECT area{x, y, x + width, y + height};
        ::FillRect(dc_, &area, static_cast<HBRUSH>(::GetStockObject(DC_BRUSH)));
    }

    // The finished picture; the canvas lets go of it.
    HBITMAP Take()
    {
        ::SelectObject(dc_, std::exchange(old_bitmap_, nullptr));
        return std::exchange(bitmap_, nullptr);
    }

private:
    HDC dc_;
    HBITMAP bitmap_;
    HGDIOBJ old_bitmap_ = nullptr;
    HGDIOBJ old_pen_ = nullptr;
    HGDIOBJ old_brush_ = nullptr;
};

void ClosedFolder(Canvas& c)
{
    c.Pen(kOutline);
    c.Brush(kFolderBack);
    c.Polygon({{1, 3}, {6, 3}, {7, 5}, {14, 5}, {14, 13}, {1, 13}});
    c.Brush(kFolderFront);
    c.Rectangle(1, 6, 13, 7);
}

void File(Canvas& c)
{
    c.Pen(RGB(70, 70, 90));
    c.Brush(RGB(255, 255, 255));
    c.Polygon({{3, 1}, {10, 1}, {13, 4}, {13, 14}, {3, 14}});
    c.Line(10, 1, 10, 4);
    c.Line(10, 4, 13, 4);
    c.Pen(RGB(120, 140, 200));
    for (int y = 6; y <= 12; y += 2)
        c.Line(5, y, 11, y);
}

void OpenFolder(Canvas& c)
{
    c.Pen(kOutline);
    c.Brush(kFolderBack);
    c.Polygon({{1, 3}, {6, 3}, {7, 5}, {13, 5}, {13, 7}, {1, 13}});
    c.Brush(kFolderFront);
    c.Polygon({{4, 7}, {15, 7}, {12, 13}, {1, 13}});
}

// The gallery's root: a phone with a picture on its screen.
void GalleryRoot(Canvas& c)
{
    c.Pen(RGB(30, 40, 60));
    c.Brush(RGB(60, 80, 120));
    c.RoundRectangle(3, 0, 10, 15, 2);
    c.Brush(RGB(170, 220, 170));
    c.Rectangle(5, 2, 6, 5);
    c.Pen(RGB(30, 110, 40));
    c.Line(6, 6, 8, 4);
    c.Line(8, 4, 10, 6);
    c.Brush(RGB(220, 220, 230));
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            c.Fill(5 + column * 2, 9 + row * 2, 1, 1);
}

} // namespace

HIMAGELIST MakeTreeImages()
{
    HIMAGELIST list = ImageList_Create(16, 16, ILC_COLOR24 | ILC_MASK, 4, 0);
    if (!list)
        throw std::runtime_error("cannot make the tree's image list");
    HDC screen = ::GetDC(nullptr);
    try {
        for (void (*draw)(Canvas&) : {&ClosedFolder, &File, &OpenFolder, &GalleryRoot}) {
            Canvas canvas(screen);
            draw(canvas);
            HBITMAP picture = canvas.Take();
            const int added = ImageList_AddMasked(list, picture, kTransparent);
            ::DeleteObject(picture);
            if (added < 0)
                throw std::runtime_error("cannot make the tree's image list");
        }
    } catch (...) {
        ::ReleaseDC(nullptr, screen);
        ImageList_Destroy(list);
        throw;
    }
    ::ReleaseDC(nullptr, screen);
    return list;
}

} // namespace vistafold::demo::win
