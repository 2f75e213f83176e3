// Our small window layer on GTK 3: dialogs built from templates, and child controls that hold text, state and mouse.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

typedef struct _cairo cairo_t;
typedef struct _GtkWidget GtkWidget;

namespace platform {

struct Point {
    int x = 0;
    int y = 0;
};

struct Rect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool Contains(Point p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
    static Rect FromSize(int left, int top, int width, int height) { return {left, top, left + width, top + height}; }
};

// Window style bits; the low byte of a button's style is its kind.
inline constexpr std::uint32_t kStyleVisible = 0x10000000;
inline constexpr std::uint32_t kStyleDisabled = 0x08000000;
inline constexpr std::uint32_t kStyleCaption = 0x00C00000;
inline constexpr std::uint32_t kStylePopup = 0x80000000;
inline constexpr std::uint32_t kButtonPush = 0;
inline constexpr std::uint32_t kButtonCheckBox = 2;
inline constexpr std::uint32_t kButtonAutoCheckBox = 3;
inline constexpr std::uint32_t kButtonRadio = 4;
inline constexpr std::uint32_t kButtonAutoRadio = 9;

// What the system does with a control: buttons click, static texts let the mouse through to the dialog.
enum class ControlClass { Button, ProgressBar, Static };

struct ControlTemplate {
    int id = 0;
    ControlClass controlClass = ControlClass::Static;
    std::wstring text;
    std::uint32_t style = kStyleVisible;
    Rect rect;
};

struct DialogTemplate {
    int width = 0;
    int height = 0;
    std::uint32_t style = kStyleVisible;
    std::vector<ControlTemplate> controls;
};

class Dialog;

// A child control of a dialog. Its text and enabled state are window operations: from another thread they
// run on the dialog's thread while the caller waits. The message handlers are the control's window messages.
class ChildWindow {
public:
    ChildWindow() = default;
    virtual ~ChildWindow() = default;
    ChildWindow(const ChildWindow&) = delete;
    ChildWindow& operator=(const ChildWindow&) = delete;

    // Attaches this object to a control of the dialog (subclassing); runs PreSubclassWindow.
    void Subclass(Dialog* parent, const ControlTemplate& control);
    bool IsAttached() const { return parent_ != nullptr; }
    int Id() const { return id_; }
    Dialog* Parent() const { return parent_; }
    ControlClass Class() const { return class_; }
    std::uint32_t Style() const { return style_; }

    std::wstring GetWindowText() const;
    void SetWindowText(const std::wstring& text);
    bool IsWindowEnabled() const { return enabled_; }
    void EnableWindow(bool enable);
    bool IsWindowVisible() const { return (style_ & kStyleVisible) != 0; }

    // Place in the dialog's client area.
    Rect WindowRect() const;
    void MoveWindow(const Rect& rect, bool repaint = true);
    // Changes the size only: no move, no redraw.
    void SetSize(int width, int height);

    // Asks for one hover and one leave notification (hover after 1 ms). False without a dialog.
    bool TrackMouseEvent();

    // Window messages; points are in the control's client coordinates.
    virtual void PreSubclassWindow() {}
    virtual void OnEnable(bool /*enabled*/) {}
    virtual void OnMouseMove(Point /*point*/) {}
    virtual void OnMouseHover(Point /*point*/) {}
    virtual void OnMouseLeave() {}
    virtual void OnLButtonDown(Point point) { DefaultLButtonDown(point); }
    virtual void OnLButtonUp(Point point) { DefaultLButtonUp(point); }

protected:
    // The system's own handling: a button takes the mouse on press and reports a click on release inside.
    void DefaultLButtonDown(Point point);
    void DefaultLButtonUp(Point point);

private:
    friend class Dialog;
    Dialog* parent_ = nullptr;
    int id_ = 0;
    ControlClass class_ = ControlClass::Static;
    std::uint32_t style_ = kStyleVisible;
    std::atomic<bool> enabled_{true};
    mutable std::mutex mutex_;  // text and place: read at paint, written from the dialog's thread
    std::wstring text_;
    Rect rect_;
};

// A dialog: a top-level GTK window (or, for a companion, a layer inside its parent's window) whose
// surface the subclass paints. Without a display the object still works as a container of controls.
class Dialog {
public:
    Dialog(DialogTemplate dialogTemplate, Dialog* parent);
    virtual ~Dialog();
    Dialog(const Dialog&) = delete;
    Dialog& operator=(const Dialog&) = delete;

    // Runs the dialog until EndDialog; answers EndDialog's result.
    int DoModal();
    // Creates the window without a loop of its own (a companion is a layer of its parent's window).
    bool Create();
    void ShowWindow();
    void DestroyWindow();
    void EndDialog(int result);
    // Closes the dialog as the close message does (OnCancel by default); from any thread.
    void PostClose();

    bool IsCreated() const { return created_; }
    Dialog* Parent() const { return parent_; }
    const DialogTemplate& Template() const { return template_; }
    const std::vector<ControlTemplate>& Controls() const { return template_.controls; }

    // Asks for a paint; from any thread. Without a window there is nothing to paint.
    void Invalidate();

    // Runs the call on the window's thread and waits for it; runs it here when this is that thread or there is
    // no window. Once the window is closing the call is dropped (false) so no caller waits forever.
    bool RunOnWindowThread(const std::function<void()>& call);
    bool IsWindowThread() const;

    // Screen place of the window; MoveWindow also sizes it.
    Rect WindowRect() const;
    void MoveWindow(const Rect& rect);
    std::uint32_t Style() const { return style_; }
    void ModifyStyle(std::uint32_t remove, std::uint32_t add) { style_ = (style_ & ~remove) | add; }
    // Starts the system's move of the window with the mouse (as a drag on a caption does).
    void BeginMoveDrag();
    // Only points with alpha > 0 in this ARGB32 image take the mouse.
    void SetInputShapeFromAlpha(const unsigned char* pixels, int width, int height, int stride);
    // The screen's work area (the whole screen without panels).
    static Rect WorkArea();

    // Puts a native widget (e.g. a web view) into this dialog's surface at a place in its client area.
    void PutNativeChild(GtkWidget* widget, const Rect& rect);
    void MoveNativeChild(GtkWidget* widget, const Rect& rect);

protected:
    struct CreateParams {
        int x = 0;
        int y = 0;
    };
    // Window messages.
    virtual int OnCreate(CreateParams& params);
    virtual bool OnInitDialog();
    virtual void DoDataExchange() {}
    virtual void OnPaint(cairo_t* /*cr*/) {}
    virtual void OnLButtonDown(Point /*point*/) {}
    virtual void OnMove(int /*x*/, int /*y*/) {}
    virtual void OnSize(int /*width*/, int /*height*/) {}
    virtual void OnCommand(int /*id*/) {}
    virtual void OnOK() { EndDialog(1); }
    virtual void OnCancel() { EndDialog(2); }
    virtual void OnClose() { OnCancel(); }
    virtual void OnDestroy() {}

    // Attaches a control object to the template's control of that id.
    void DataExchangeControl(int id, ChildWindow& control);

private:
    struct Shared;
    struct Native;
    friend class ChildWindow;
    friend struct Native;

    void CaptureMouse(ChildWindow* control);
    void ReleaseMouse(ChildWindow* control);
    void ArmHover(ChildWindow* control);
    void ReportClick(ChildWindow* control);
    void StartClosing();

    DialogTemplate template_;
    Dialog* parent_;
    std::uint32_t style_;
    std::atomic<bool> created_{false};
    bool modal_ = false;
    int result_ = 0;
    std::vector<ChildWindow*> attached_;
    std::shared_ptr<Shared> shared_;
    std::unique_ptr<Native> native_;
};

}  // namespace platform
