#pragma once
#include <cstdint>
#include <functional>
#include <optional>

namespace vistafold::platform {

// How a control orders its text and parts; the right-to-left modes only take effect
// where the system reads right to left.
enum class BiDiMode : std::uint8_t { LeftToRight, RightToLeft, RightToLeftNoAlign, RightToLeftReadingOnly };

// Cursor identifiers as hosts exchange them (16-bit, 0 is the default cursor).
using CursorId = std::int16_t;
constexpr CursorId kDefaultCursor = 0;
constexpr CursorId kNoCursor = -1;
constexpr CursorId kArrowCursor = -2;

// The text-drawing flag that asks for right-to-left reading order.
constexpr std::int32_t kRightToLeftReadingFlag = 0x20000;

// A control without a window or a user interface of its own: the properties a host
// form keeps for every control and the right-to-left queries. A host that draws it
// calls Paint; a host that restores its settings calls Loaded when it is done; a host
// that shows it in a window of its own follows OnShowChange.
class CustomControl {
public:
    CustomControl();
    virtual ~CustomControl();
    CustomControl(const CustomControl&) = delete;
    CustomControl& operator=(const CustomControl&) = delete;

    bool Visible() const { return visible_; }
    void SetVisible(bool value);
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool value);
    bool TabStop() const { return tab_stop_; }
    void SetTabStop(bool value) { tab_stop_ = value; }
    int Width() const { return width_; }
    void SetWidth(int value) { width_ = value; }
    int Height() const { return height_; }
    void SetHeight(int value) { height_ = value; }
    bool DoubleBuffered() const { return double_buffered_; }
    void SetDoubleBuffered(bool value) { double_buffered_ = value; }
    CursorId Cursor() const { return cursor_; }
    void SetCursor(CursorId value) { cursor_ = value; }
    platform::BiDiMode BiDiMode() const { return bidi_mode_; }
    void SetBiDiMode(platform::BiDiMode value) { bidi_mode_ = value; }

    // Controls docked into this one that are visible; nothing docks here.
    int VisibleDockClientCount() const { return 0; }
    bool IsRightToLeft() const;
    bool UseRightToLeftReading() const;
    bool UseRightToLeftAlignment() const;
    bool UseRightToLeftScrollBar() const;
    // kRightToLeftReadingFlag when text reads right to left, otherwise 0.
    std::int32_t DrawTextBiDiModeFlagsReadingOnly() const;

    // Whether the system reads right to left: from the locale's language unless a host
    // has said otherwise; nullopt goes back to the locale.
    static bool SystemReadsRightToLeft();
    static void SetSystemReadsRightToLeft(std::optional<bool> value);

    virtual void Paint() {}
    virtual void Loaded() {}

    // Called after Visible or Enabled has changed, whoever changed it.
    std::function<void()> OnShowChange;

private:
    bool visible_ = true;
    bool enabled_ = true;
    bool tab_stop_ = false;
    int width_ = 0;
    int height_ = 0;
    bool double_buffered_ = false;
    CursorId cursor_ = kDefaultCursor;
    platform::BiDiMode bidi_mode_ = BiDiMode::LeftToRight;
};

} // namespace vistafold::platform
