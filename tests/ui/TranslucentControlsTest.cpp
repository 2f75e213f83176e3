// The translucent controls and the composed image, without a display: bar fill, bounds, button state images,
// visibility, label text and alignment.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ui/TranslucentButton.h"
#include "ui/TranslucentDialog.h"
#include "ui/TranslucentLabel.h"
#include "ui/TranslucentProgressBar.h"

namespace {

using platform::ControlClass;
using platform::Rect;

// Solid test pictures, each in its own colour, kept as PNG bytes in a resource module.
class PngResources {
public:
    // Paints the whole surface with one colour, splitting the ARGB value into bytes: for kNormal
    // 0xFF0000C0 that gives red 0, green 0, blue 0xC0/255 and alpha 0xFF/255 = 1, so every pixel
    // later reads back as exactly that value.
    void AddSolid(int id, int width, int height, std::uint32_t argb) {
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
        cairo_t* cr = cairo_create(s);
        cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0,
                              (argb >> 24) / 255.0);
        cairo_paint(cr);
        cairo_destroy(cr);
        Add(id, s);
    }
    // Opaque, except a fully transparent column at x = 0.
    void AddBackground(int id, int width, int height, std::uint32_t argb) {
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
        cairo_t* cr = cairo_create(s);
        cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0, 1);
        cairo_rectangle(cr, 1, 0, width - 1, height);
        cairo_fill(cr);
        cairo_destroy(cr);
        Add(id, s);
    }
    void AddBytes(int id, std::string bytes) { bytes_[id] = std::move(bytes); }
    // Rebuilds the entry table from bytes_ on every call, so images added afterwards (as in
    // MissingNormalImage) appear in it; the returned pointer is always &module_, so a dialog
    // holding it sees the rebuilt table, whose data pointers point into the strings of bytes_.
    const platform::ResourceModule* Module() {
        entries_.clear();
        for (const auto& [id, bytes] : bytes_)
            entries_.push_back({id, "PNG", reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
        module_ = {entries_.data(), entries_.size()};
        return &module_;
    }

private:
    void Add(int id, cairo_surface_t* s) {
        std::string bytes;
        // The lambda captures nothing, so it converts to the plain write function cairo expects;
        // each chunk is appended to the string passed as closure.
        cairo_surface_write_to_png_stream(
            s,
            [](void* closure, const unsigned char* data, unsigned int length) {
                static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
                return CAIRO_STATUS_SUCCESS;
            },
            &bytes);
        // The surface is no longer needed once its PNG bytes are kept, and storing by id replaces
        // any earlier picture with that id.
        cairo_surface_destroy(s);
        bytes_[id] = bytes;
    }
    std::map<int, std::string> bytes_;
    std::vector<platform::ResourceEntry> entries_;
    platform::ResourceModule module_{};
};

// All colours are opaque and differ from one another, so one sampled pixel tells which image was
// drawn there.
constexpr std::uint32_t kBackground = 0xFF202020;
constexpr std::uint32_t kNormal = 0xFF0000C0, kDisabled = 0xFF808080, kHover = 0xFF00C000, kPressed = 0xFFC00000,
                        kChecked = 0xFFC0C000;
constexpr std::uint32_t kBarEmpty = 0xFF000080, kBarFull = 0xFFFF8000, kHidden = 0xFFFF00FF;
constexpr std::uint32_t kText = 0xFFFFFFFF;

// Control ids in the dialog template; the images use separate resource ids (10 to 15, 20, 21 and
// 100).
enum : int { kButton = 1, kCheckBox = 2, kOnlyNormal = 3, kBar = 4, kLabel = 5, kHiddenButton = 6 };

// The rectangles do not overlap and all lie inside the 220 x 60 background, so each control's
// pixels can be checked alone.
const Rect kButtonRect = Rect::FromSize(10, 10, 20, 10);
const Rect kCheckRect = Rect::FromSize(40, 10, 20, 10);
const Rect kOnlyNormalRect = Rect::FromSize(70, 10, 20, 10);
const Rect kBarRect = Rect::FromSize(10, 30, 80, 6);
const Rect kLabelRect = Rect::FromSize(100, 10, 100, 40);
const Rect kHiddenRect = Rect::FromSize(10, 45, 20, 10);

class TestDialog : public ui::CTranslucentDialog {
public:
    explicit TestDialog(const platform::ResourceModule* module)
        : ui::CTranslucentDialog(Template(), 100, "PNG", module, nullptr), module_(module) {}

    // What the dialog's initialisation does, without a window.
    void Initialise() {
        DoDataExchange();
        SetupControls();
    }

    ui::CTranslucentButton button, checkBox, onlyNormal, hidden;
    ui::CTranslucentProgressBar bar;
    ui::CTranslucentLabel label;

protected:
    // The hidden button is the only control without kStyleVisible, and the third button has no
    // button kind style, only visibility.
    static platform::DialogTemplate Template() {
        platform::DialogTemplate t;
        t.width = 50;
        t.height = 50;
        const auto visible = platform::kStyleVisible;
        t.controls = {
            {kButton, ControlClass::Button, L"", visible | platform::kButtonPush, {}},
            {kCheckBox, ControlClass::Button, L"", visible | platform::kButtonAutoCheckBox, {}},
            {kOnlyNormal, ControlClass::Button, L"", visible, {}},
            {kBar, ControlClass::ProgressBar, L"", visible, {}},
            {kLabel, ControlClass::Static, L"", visible, {}},
            {kHiddenButton, ControlClass::Button, L"", platform::kButtonPush, {}},  // no visible style
        };
        return t;
    }
    void DoDataExchange() override {
        DataExchangeControl(kButton, button);
        DataExchangeControl(kCheckBox, checkBox);
        DataExchangeControl(kOnlyNormal, onlyNormal);
        DataExchangeControl(kBar, bar);
        DataExchangeControl(kLabel, label);
        DataExchangeControl(kHiddenButton, hidden);
    }
    // The tests need no companion dialog, so none is created.
    ui::CStandardDialog* CreateCompanionDialog() override { return nullptr; }
    void SetupControls() override {
        // Judging by the tests below, the ids are normal, disabled, hover, pressed and checked; 0
        // gives no image for that state, and those buttons then fall back to the normal one.
        EXPECT_TRUE(button.SetStateImages(10, 11, 12, 13, 14, "PNG", module_));
        EXPECT_TRUE(checkBox.SetStateImages(10, 11, 12, 13, 14, "PNG", module_));
        EXPECT_TRUE(onlyNormal.SetStateImages(10, 0, 0, 0, 0, "PNG", module_));
        EXPECT_TRUE(hidden.SetStateImages(15, 0, 0, 0, 0, "PNG", module_));
        EXPECT_TRUE(bar.SetBackgroundImage(20, "PNG", module_));
        EXPECT_TRUE(bar.SetForegroundImage(21, "PNG", module_));
        label.SetFont("Lucida Sans Unicode", 11.0f, ui::FontStyleRegular, ui::FontUnit::Pixel);
        label.SetTextColor(kText);
        for (ui::CTranslucentWnd* c : std::vector<ui::CTranslucentWnd*>{&button, &checkBox, &onlyNormal, &bar, &label, &hidden})
            RegisterControl(c);
        button.MoveWindow(kButtonRect);
        checkBox.MoveWindow(kCheckRect);
        onlyNormal.MoveWindow(kOnlyNormalRect);
        bar.MoveWindow(kBarRect);
        label.MoveWindow(kLabelRect);
        hidden.MoveWindow(kHiddenRect);
    }

private:
    const platform::ResourceModule* module_;
};

class TranslucentControls : public ::testing::Test {
protected:
    void SetUp() override {
        // Background 100 is 220 x 60; that size becomes the size of the composed image.
        pngs_.AddBackground(100, 220, 60, kBackground);
        // Button images are 20 x 10, the place they get is that size too.
        pngs_.AddSolid(10, 20, 10, kNormal);
        pngs_.AddSolid(11, 20, 10, kDisabled);
        pngs_.AddSolid(12, 20, 10, kHover);
        pngs_.AddSolid(13, 20, 10, kPressed);
        pngs_.AddSolid(14, 20, 10, kChecked);
        pngs_.AddSolid(15, 20, 10, kHidden);
        pngs_.AddSolid(20, 80, 6, kBarEmpty);
        pngs_.AddSolid(21, 80, 6, kBarFull);
        // The dialog is built only after every picture is added, because the module's table is
        // built from what pngs_ holds at this point.
        dialog_ = std::make_unique<TestDialog>(pngs_.Module());
        dialog_->Initialise();
    }
    std::unique_ptr<ui::Image> Compose() { return dialog_->ComposeImage(); }
    // Samples at offset (5, 3), which lies inside the 20 x 10 buttons and the 80 x 6 bar alike.
    static std::uint32_t At(const ui::Image& image, const Rect& r) { return image.Pixel(r.left + 5, r.top + 3); }
    // Text pixels: bright ones inside the rectangle, as their bounding box.
    static Rect TextBox(const ui::Image& image, const Rect& r) {
        Rect box{r.right, r.bottom, r.left, r.top};
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x)
                if (((image.Pixel(x, y) >> 8) & 0xFF) > 0x90) {
                    box.left = std::min(box.left, x);
                    box.top = std::min(box.top, y);
                    box.right = std::max(box.right, x + 1);
                    box.bottom = std::max(box.bottom, y + 1);
                }
        return box;
    }

    PngResources pngs_;
    std::unique_ptr<TestDialog> dialog_;
};

// Counts the render requests of one control.
class RecordingListener : public ui::IRenderListener {
public:
    void RequestRender(ui::CTranslucentWnd*) override { ++requests; }
    int requests = 0;
};

// Expected fill is (position - lower) / (upper - lower) of the 80 columns: for -50..50 at 25 that
// is 75 / 100 * 80 = 60 columns; the empty range 7..7 gives no fill.
TEST_F(TranslucentControls, BarFillFollowsPositionWithinTheRange) {
    struct Case {
        std::int32_t lower, upper, position;
        int filledColumns;
    };
    const Case cases[] = {
        {0, 100, 50, 40}, {100, 200, 150, 40}, {0, 100, 0, 0}, {0, 100, 100, 80}, {-50, 50, 25, 60}, {7, 7, 7, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.lower << ".." << c.upper << " at " << c.position);
        dialog_->bar.SetRange(c.lower, c.upper);
        ASSERT_TRUE(dialog_->bar.SetPos(c.position));
        const auto image = Compose();
        for (int x = 0; x < kBarRect.Width(); ++x) {
            const std::uint32_t expected = x < c.filledColumns ? kBarFull : kBarEmpty;
            ASSERT_EQ(image->Pixel(kBarRect.left + x, kBarRect.top + 2), expected) << "column " << x;
        }
        // kBarRect.bottom is the first row outside the bar, which must still show the background.
        EXPECT_EQ(image->Pixel(kBarRect.left + 2, kBarRect.bottom), kBackground) << "drawn below the bar";
    }
}

// Repeating a position still counts as accepted and asks for a render; refused values leave
// position, render count and every composed byte unchanged.
TEST_F(TranslucentControls, PositionOutsideTheBoundsIsRefusedAndChangesNothing) {
    RecordingListener listener;
    dialog_->bar.SetRenderListener(&listener);
    dialog_->bar.SetRange(0, 100);
    ASSERT_TRUE(dialog_->bar.SetPos(30));
    ASSERT_EQ(listener.requests, 1);
    ASSERT_TRUE(dialog_->bar.SetPos(30)) << "the same position is accepted again";
    EXPECT_EQ(listener.requests, 2) << "an accepted position always asks for a render";
    const auto before = Compose();
    for (std::int32_t refused : {-1, 101, INT32_MIN, INT32_MAX}) {
        EXPECT_FALSE(dialog_->bar.SetPos(refused)) << refused;
        EXPECT_EQ(dialog_->bar.GetPos(), 30);
    }
    EXPECT_EQ(listener.requests, 2);
    const auto after = Compose();
    // Compares stride * height bytes, covering every row including its padding.
    EXPECT_EQ(std::memcmp(cairo_image_surface_get_data(before->Surface()), cairo_image_surface_get_data(after->Surface()),
                          static_cast<std::size_t>(cairo_image_surface_get_stride(after->Surface())) * after->Height()),
              0);
}

// The full int range is set first so every positionBefore is accepted; e.g. SetRange(50, 0) with
// the bar at 150 becomes 0..50 and moves the position to 50, which asks for one render.
TEST_F(TranslucentControls, ReversedRangeIsSortedAndMovesAPositionLeftOutside) {
    RecordingListener listener;
    dialog_->bar.SetRenderListener(&listener);
    std::int32_t lower = 0, upper = 0;
    struct Case {
        std::int32_t first, second, positionBefore;
        std::int32_t lower, upper, positionAfter;
        int requests;  // a moved position asks for a render, an untouched one does not
    };
    const Case cases[] = {
        {200, 100, 100, 100, 200, 100, 0},  // position on the new lower bound stays
        {50, 0, 150, 0, 50, 50, 1},         // above: to the upper bound
        {300, 100, 20, 100, 300, 100, 1},   // below: to the lower bound
    };
    for (const Case& c : cases) {
        dialog_->bar.SetRange(INT32_MIN, INT32_MAX);
        ASSERT_TRUE(dialog_->bar.SetPos(c.positionBefore));
        listener.requests = 0;
        dialog_->bar.SetRange(c.first, c.second);
        dialog_->bar.GetRange(lower, upper);
        EXPECT_EQ(lower, c.lower);
        EXPECT_EQ(upper, c.upper);
        EXPECT_EQ(dialog_->bar.GetPos(), c.positionAfter);
        EXPECT_EQ(listener.requests, c.requests);
    }
}

// Walks the push button through disabled, hover, pressed and release, checking the composed pixel
// after each step.
TEST_F(TranslucentControls, ButtonShowsTheImageOfItsState) {
    auto& b = dialog_->button;
    auto shown = [&] { return At(*Compose(), kButtonRect); };
    EXPECT_EQ(shown(), kNormal);
    b.EnableWindow(false);
    EXPECT_EQ(shown(), kDisabled);
    b.EnableWindow(true);
    EXPECT_EQ(shown(), kNormal);
    b.OnMouseHover({5, 5});
    EXPECT_EQ(shown(), kHover);
    b.OnLButtonDown({5, 5});
    EXPECT_EQ(shown(), kPressed);
    b.OnLButtonUp({5, 5});
    EXPECT_EQ(shown(), kHover) << "a push button is never checked";
    EXPECT_FALSE(b.IsChecked());
    b.OnMouseLeave();
    EXPECT_EQ(shown(), kNormal);
    // Released outside: hover goes at once.
    b.OnMouseHover({5, 5});
    b.OnLButtonDown({5, 5});
    // (50, 5) lies outside the 20-wide button, so the release ends hover at once, without a leave
    // event.
    b.OnLButtonUp({50, 5});
    EXPECT_FALSE(b.IsHover());
    EXPECT_EQ(shown(), kNormal);
}

// Each release inside flips the checked state; the checked image shows only after the mouse
// leaves, as hover wins while it is over the box.
TEST_F(TranslucentControls, CheckBoxTogglesOnEveryReleaseInsideAndShowsCheckedWhileTheMouseIsAway) {
    auto& c = dialog_->checkBox;
    auto shown = [&] { return At(*Compose(), kCheckRect); };
    for (bool expectChecked : {true, false, true}) {
        c.OnMouseHover({1, 1});
        c.OnLButtonDown({1, 1});
        c.OnLButtonUp({1, 1});
        EXPECT_EQ(c.IsChecked(), expectChecked);
        EXPECT_EQ(shown(), kHover);
        c.OnMouseLeave();
        EXPECT_EQ(shown(), expectChecked ? kChecked : kNormal);
    }
}

// With only a normal image every state resolves to the same picture, so no step changes the image
// and none asks for a render.
TEST_F(TranslucentControls, ButtonWithOnlyANormalImageShowsItInEveryState) {
    auto& b = dialog_->onlyNormal;
    RecordingListener listener;
    b.SetRenderListener(&listener);
    std::vector<std::function<void()>> steps = {
        [&] { b.EnableWindow(false); }, [&] { b.OnMouseHover({1, 1}); }, [&] { b.OnLButtonDown({1, 1}); },
        [&] { b.OnLButtonUp({1, 1}); },  [&] { b.OnMouseLeave(); },      [&] { b.EnableWindow(true); },
    };
    for (auto& step : steps) {
        step();
        EXPECT_EQ(At(*Compose(), kOnlyNormalRect), kNormal);
    }
    EXPECT_EQ(listener.requests, 0) << "an unchanged image asks for no render";
}

// Id 0, an id missing from the module and bytes that are not a PNG are each refused, leaving the
// button with no image at all.
TEST_F(TranslucentControls, MissingNormalImageMakesAButtonDrawNothing) {
    auto& b = dialog_->button;
    EXPECT_FALSE(b.SetStateImages(0, 11, 12, 13, 14, "PNG", pngs_.Module()));
    EXPECT_FALSE(b.SetStateImages(99, 11, 12, 13, 14, "PNG", pngs_.Module()));
    pngs_.AddBytes(98, "not a PNG at all");
    // Module() is called again so the table includes id 98.
    EXPECT_FALSE(b.SetStateImages(98, 11, 12, 13, 14, "PNG", pngs_.Module()));
    EXPECT_EQ(b.CurrentImage(), nullptr);
    b.EnableWindow(false);
    // With no image the button's place keeps the background, even after a state change.
    EXPECT_EQ(At(*Compose(), kButtonRect), kBackground);
}

// State refreshes and enabling toggles do not make a control without the visible style appear.
TEST_F(TranslucentControls, ControlWithoutTheVisibleStyleIsNeverDrawn) {
    dialog_->hidden.RefreshState();
    dialog_->hidden.EnableWindow(false);
    dialog_->hidden.EnableWindow(true);
    const auto image = Compose();
    EXPECT_EQ(At(*image, kHiddenRect), kBackground);
    EXPECT_EQ(At(*image, kButtonRect), kNormal) << "the visible ones are drawn";
}

TEST_F(TranslucentControls, ComposedImageKeepsTransparentPixelsTransparentAndHasTheBackgroundSize) {
    const auto image = Compose();
    EXPECT_EQ(image->Width(), 220);
    EXPECT_EQ(image->Height(), 60);
    // Column 0 of the background is transparent and must stay so after composing.
    for (int y = 0; y < 60; ++y) EXPECT_EQ(image->Pixel(0, y) >> 24, 0u) << y;
    EXPECT_EQ(image->Pixel(1, 0), kBackground);
}

// Setting the label's text asks for no render, yet the next composition draws it.
TEST_F(TranslucentControls, LabelTextAppearsOnlyAtTheNextCompose) {
    RecordingListener listener;
    dialog_->label.SetRenderListener(&listener);
    const auto before = Compose();
    EXPECT_EQ(TextBox(*before, kLabelRect).right, kLabelRect.left) << "no text yet";
    dialog_->label.SetWindowText(L"Update completed.");
    EXPECT_EQ(listener.requests, 0) << "a new text alone asks for no render";
    const auto after = Compose();
    EXPECT_GT(TextBox(*after, kLabelRect).right, kLabelRect.left);
}

// Far / Center puts "Checking" against the right edge within 3 pixels and leaves more than 30
// pixels free on the left of the 100-wide label.
TEST_F(TranslucentControls, LabelAlignsItsTextAndBreaksLinesAtLineFeeds) {
    auto& label = dialog_->label;
    label.SetTextAlignment(ui::StringAlignment::Far, ui::StringAlignment::Center);
    label.SetWindowText(L"Checking");
    const Rect one = TextBox(*Compose(), kLabelRect);
    EXPECT_GE(one.right, kLabelRect.right - 3) << "right-aligned";
    EXPECT_GT(one.left, kLabelRect.left + 30);
    const int middle = (kLabelRect.top + kLabelRect.bottom) / 2;
    EXPECT_NEAR((one.top + one.bottom) / 2.0, middle, 3.0) << "centred vertically";

    label.SetWindowText(L"Checking\nChecking");
    const Rect two = TextBox(*Compose(), kLabelRect);
    // A line feed gives a second line, so the text box grows to well over one and a half line
    // heights while staying centred.
    EXPECT_GT(two.Height(), one.Height() * 3 / 2) << "two lines";
    EXPECT_NEAR((two.top + two.bottom) / 2.0, middle, 3.0);

    label.SetTextAlignment(ui::StringAlignment::Near, ui::StringAlignment::Near);
    const Rect near = TextBox(*Compose(), kLabelRect);
    EXPECT_LE(near.left, kLabelRect.left + 3);
    EXPECT_LE(near.top, kLabelRect.top + 4);
}

// At 50 of 0..100 the fill ends at column 40 of 80, and the long run of I's crosses that column,
// so bright pixels appear over both the filled and the empty part.
TEST_F(TranslucentControls, TextOnTheBarIsDrawnOverBothParts) {
    dialog_->bar.SetRange(0, 100);
    dialog_->bar.SetPos(50);
    dialog_->bar.SetTextColor(kText);
    dialog_->bar.SetFont("Lucida Sans Unicode", 10.11f, ui::FontStyleRegular, ui::FontUnit::Pixel);
    const auto plain = Compose();
    dialog_->bar.SetWindowText(L"IIIIIIIIIIIIIIIIIIIIIIIIIIIIII");
    const Rect box = TextBox(*Compose(), kBarRect);
    EXPECT_LT(box.left, kBarRect.left + 40);
    EXPECT_GT(box.right, kBarRect.left + 40);
    // Before any text is set the bar has no bright pixels, so the inverted box keeps right at the
    // bar's left.
    EXPECT_EQ(TextBox(*plain, kBarRect).right, kBarRect.left);
}

}  // namespace
