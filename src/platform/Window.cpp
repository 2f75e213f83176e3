/*
 * Backs Dialog and ChildWindow with GTK. A top-level dialog owns a GtkWindow that holds a GtkFixed
 * layer. A dialog with a parent is a companion layer placed in the parent's layer, and it paints
 * on the parent's surface. Controls are not GTK widgets: Native hit-tests pointer events against
 * their rectangles, and a pressed button keeps the mouse captured. Calls from other threads are
 * queued as jobs that an idle source runs on the window thread. Shared sits behind a shared_ptr,
 * so pending sources outlive the Dialog, and StartClosing makes them do nothing.
 */
#include "platform/Window.h"

#include <gtk/gtk.h>

#include <condition_variable>
#include <deque>
#include <thread>

#include "platform/GtkMessageBox.h"

namespace platform {

// What outlives the dialog object for callbacks already queued on the window's thread.
struct Dialog::Shared {
    // One call from another thread. done is set under the mutex once call has returned or thrown,
    // and that is what the waiting caller checks.
    struct Job {
        std::function<void()> call;
        bool done = false;
    };
    // Guards jobs, closing and each job's done flag, and pairs with finished for the wait in
    // RunOnWindowThread.
    std::mutex mutex;
    std::condition_variable finished;
    std::deque<std::shared_ptr<Job>> jobs;
    bool closing = false;  // written on the window's thread only
    // StartClosing clears it, so sources that fire after the Dialog is gone find no owner to call.
    Dialog* owner = nullptr;
    GtkWidget* surface = nullptr;  // the top-level window that paints
    // Invalidate sets it and the queued draw clears it, so a burst of invalidations queues only
    // one redraw.
    std::atomic<bool> drawQueued{false};
    // Create records it. IsWindowThread compares against it, so before Create no thread counts as
    // the window thread.
    std::thread::id windowThread;
};

// GTK-side state, present from Create until destruction. The control pointers are not owned.
struct Dialog::Native {
    GtkWidget* window = nullptr;  // own top-level window; null for a companion layer
    GtkWidget* layer = nullptr;   // the container native children go into
    // The control that took button 1. It gets the moves and the release until it lets go.
    ChildWindow* captured = nullptr;
    ChildWindow* hot = nullptr;      // the control under the mouse
    ChildWindow* tracked = nullptr;  // asked for hover and leave
    // The last pointer position in dialog coordinates, used by the delayed hover notification.
    Point lastPoint;
    // The region last set as the window's input shape. It is kept to skip identical updates and is
    // freed by the destructor.
    cairo_region_t* inputShape = nullptr;

    // Walks up from widget to the first ancestor that Create tagged with a dialog. Returns null
    // when there is none, and also for a null widget.
    static Dialog* FromWidget(GtkWidget* widget) {
        for (; widget; widget = gtk_widget_get_parent(widget)) {
            if (auto* dialog = static_cast<Dialog*>(g_object_get_data(G_OBJECT(widget), "platform-dialog")))
                return dialog;
        }
        return nullptr;
    }

    // Searches attached_ from the end, so a control attached later wins where rectangles overlap.
    // Hidden and static controls are never hit.
    static ChildWindow* ControlAt(Dialog& dialog, Point p) {
        for (auto it = dialog.attached_.rbegin(); it != dialog.attached_.rend(); ++it) {
            ChildWindow* control = *it;
            if (!control->IsWindowVisible() || control->Class() == ControlClass::Static) continue;
            if (control->WindowRect().Contains(p)) return control;
        }
        return nullptr;
    }

    // Converts dialog coordinates to the control's own: the point (50,30) over a control at left
    // 40, top 20 becomes (10,10).
    static Point ToControl(ChildWindow& control, Point p) {
        const Rect r = control.WindowRect();
        return {p.x - r.left, p.y - r.top};
    }

    // The old tracked control is untracked before OnMouseLeave runs, so a leave handler that arms
    // tracking again is not undone.
    static void SetHot(Dialog& dialog, ChildWindow* control) {
        Native& n = *dialog.native_;
        if (n.hot == control) return;
        n.hot = control;
        if (n.tracked && n.tracked != control) {
            ChildWindow* left = n.tracked;
            n.tracked = nullptr;
            left->OnMouseLeave();
        }
    }

    static gboolean OnMotion(GtkWidget* widget, GdkEventMotion* event, gpointer data) {
        auto& dialog = *static_cast<Dialog*>(data);
        // Events of child GDK windows (the native children) are left alone; only the dialog's own
        // window is hit-tested.
        if (event->window != gtk_widget_get_window(widget)) return FALSE;
        Native& n = *dialog.native_;
        const Point p{static_cast<int>(event->x), static_cast<int>(event->y)};
        n.lastPoint = p;
        // While the mouse is captured, moves go to the capturing control even outside it, and that
        // control is hot only while the pointer is inside it.
        if (n.captured) {
            SetHot(dialog, n.captured->WindowRect().Contains(p) ? n.captured : nullptr);
            n.captured->OnMouseMove(ToControl(*n.captured, p));
            return TRUE;
        }
        ChildWindow* control = ControlAt(dialog, p);
        SetHot(dialog, control);
        // A disabled control still becomes hot but gets no moves.
        if (control && control->IsWindowEnabled()) control->OnMouseMove(ToControl(*control, p));
        return TRUE;
    }

    static gboolean OnLeave(GtkWidget* widget, GdkEventCrossing* event, gpointer data) {
        auto& dialog = *static_cast<Dialog*>(data);
        // Moving into a child window does not count as leaving the dialog. While the mouse is
        // captured, the hot control is kept.
        if (event->window != gtk_widget_get_window(widget) || event->detail == GDK_NOTIFY_INFERIOR) return FALSE;
        if (!dialog.native_->captured) SetHot(dialog, nullptr);
        return FALSE;
    }

    static gboolean OnButtonPress(GtkWidget* widget, GdkEventButton* event, gpointer data) {
        auto& dialog = *static_cast<Dialog*>(data);
        if (event->window != gtk_widget_get_window(widget)) return FALSE;
        // Only single presses of button 1 are handled. Other buttons and double or triple press
        // events are swallowed.
        if (event->button != 1 || event->type != GDK_BUTTON_PRESS) return TRUE;
        const Point p{static_cast<int>(event->x), static_cast<int>(event->y)};
        ChildWindow* control = ControlAt(dialog, p);
        if (control) {
            // A disabled control takes the click and does nothing with it.
            if (control->IsWindowEnabled()) control->OnLButtonDown(ToControl(*control, p));
            return TRUE;
        }
        // A press that hits no control goes to the dialog itself.
        dialog.OnLButtonDown(p);
        return TRUE;
    }

    static gboolean OnButtonRelease(GtkWidget* widget, GdkEventButton* event, gpointer data) {
        auto& dialog = *static_cast<Dialog*>(data);
        if (event->window != gtk_widget_get_window(widget) || event->button != 1) return FALSE;
        const Point p{static_cast<int>(event->x), static_cast<int>(event->y)};
        // The release goes only to the capturing control, wherever the pointer is. With no capture
        // it is swallowed unused.
        if (ChildWindow* control = dialog.native_->captured) control->OnLButtonUp(ToControl(*control, p));
        return TRUE;
    }

    // Handles only Enter and Escape, mapping them to OnOK and OnCancel. Returning FALSE for other
    // keys lets GTK pass them on to the focused widget.
    static gboolean OnKeyPress(GtkWidget* widget, GdkEventKey* event, gpointer data) {
        auto* dialog = static_cast<Dialog*>(data);
        const bool enter = event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter;
        const bool escape = event->keyval == GDK_KEY_Escape;
        if (!enter && !escape) return FALSE;
        // The dialog whose layer holds the focus gets the key (the companion, when its page has the focus).
        if (Dialog* focused = FromWidget(gtk_window_get_focus(GTK_WINDOW(widget)))) dialog = focused;
        if (enter)
            dialog->OnOK();
        else
            dialog->OnCancel();
        return TRUE;
    }

    static gboolean OnDraw(GtkWidget*, cairo_t* cr, gpointer data) {
        static_cast<Dialog*>(data)->OnPaint(cr);
        return FALSE;  // the native children are drawn over it
    }

    // Reports the position first, then the size, on each configure event. FALSE lets GTK handle
    // the new size as well.
    static gboolean OnConfigure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
        auto& dialog = *static_cast<Dialog*>(data);
        dialog.OnMove(event->x, event->y);
        dialog.OnSize(event->width, event->height);
        return FALSE;
    }

    // Closing from the window manager becomes OnClose. TRUE keeps GTK from destroying the window
    // itself.
    static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer data) {
        static_cast<Dialog*>(data)->OnClose();
        return TRUE;
    }

    // Swaps the whole queue out under the lock and runs the jobs without holding it, so a job may
    // queue further calls. Once closing is set, the remaining jobs are dropped undone, and their
    // waiters wake through closing instead.
    static gboolean RunJobs(gpointer data) {
        auto& shared = **static_cast<std::shared_ptr<Shared>*>(data);
        std::deque<std::shared_ptr<Shared::Job>> jobs;
        {
            std::lock_guard<std::mutex> lock(shared.mutex);
            jobs.swap(shared.jobs);
        }
        for (auto& job : jobs) {
            if (shared.closing) break;
            try {
                job->call();
            } catch (...) {
                // A window call must not end the loop.
            }
            // done is set under the lock so the waiter's predicate reads it consistently. The
            // notify_all after the batch wakes every waiter.
            std::lock_guard<std::mutex> lock(shared.mutex);
            job->done = true;
        }
        shared.finished.notify_all();
        return G_SOURCE_REMOVE;
    }

    // drawQueued is cleared before the draw is requested, so an Invalidate during painting queues
    // another pass.
    static gboolean QueueDraw(gpointer data) {
        auto& shared = **static_cast<std::shared_ptr<Shared>*>(data);
        shared.drawQueued = false;
        if (!shared.closing && shared.surface) gtk_widget_queue_draw(shared.surface);
        return G_SOURCE_REMOVE;
    }

    // Runs OnClose on the window thread for PostClose, unless the dialog has already begun
    // closing.
    static gboolean Close(gpointer data) {
        auto& shared = **static_cast<std::shared_ptr<Shared>*>(data);
        if (!shared.closing && shared.owner) shared.owner->OnClose();
        return G_SOURCE_REMOVE;
    }

    // Fires one millisecond after ArmHover, and only when the tracked control is still the one
    // under the mouse.
    static gboolean Hover(gpointer data) {
        auto& shared = **static_cast<std::shared_ptr<Shared>*>(data);
        Dialog* dialog = shared.closing ? nullptr : shared.owner;
        if (!dialog || !dialog->native_) return G_SOURCE_REMOVE;
        Native& n = *dialog->native_;
        if (n.tracked && n.tracked == n.hot) n.tracked->OnMouseHover(ToControl(*n.tracked, n.lastPoint));
        return G_SOURCE_REMOVE;
    }

    // Each source holds its own copy of the shared_ptr, which the destroy notify frees after the
    // source has run. This keeps Shared alive after the Dialog while sources are pending.
    static void Invoke(const std::shared_ptr<Shared>& shared, GSourceFunc function, guint delayMs = 0) {
        auto* keep = new std::shared_ptr<Shared>(shared);
        auto release = [](gpointer data) { delete static_cast<std::shared_ptr<Shared>*>(data); };
        // Always through a source of the default context, so that only the thread running the window's loop
        // runs it (an invoke could run it right here when no loop holds the context).
        if (delayMs > 0)
            g_timeout_add_full(G_PRIORITY_DEFAULT, delayMs, function, keep, release);
        else
            g_idle_add_full(G_PRIORITY_DEFAULT, function, keep, release);
    }
};

// ---- ChildWindow ----

void ChildWindow::Subclass(Dialog* parent, const ControlTemplate& control) {
    // Binds the control to its dialog and copies its fields from the template. Text and rectangle
    // are copied under the mutex because other threads read them.
    parent_ = parent;
    id_ = control.id;
    class_ = control.controlClass;
    style_ = control.style;
    enabled_ = (control.style & kStyleDisabled) == 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        text_ = control.text;
        rect_ = control.rect;
    }
    // Called last, once every field has been set from the template.
    PreSubclassWindow();
}

std::wstring ChildWindow::GetWindowText() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
}

// On a created dialog called from another thread, the text is set on the window thread and this
// call waits for it. Without a parent it is set here.
void ChildWindow::SetWindowText(const std::wstring& text) {
    auto set = [&] {
        std::lock_guard<std::mutex> lock(mutex_);
        text_ = text;
    };
    if (parent_)
        parent_->RunOnWindowThread(set);
    else
        set();
}

// Does nothing when the state is unchanged, so OnEnable runs only on a real change. enabled_ and
// the disabled style bit are kept in step.
void ChildWindow::EnableWindow(bool enable) {
    auto apply = [&] {
        if (enabled_ == enable) return;
        enabled_ = enable;
        if (enable)
            style_ &= ~kStyleDisabled;
        else
            style_ |= kStyleDisabled;
        OnEnable(enable);
    };
    if (parent_)
        parent_->RunOnWindowThread(apply);
    else
        apply();
}

Rect ChildWindow::WindowRect() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return rect_;
}

// Only the stored rectangle changes. With repaint, the whole dialog is invalidated, not just this
// control.
void ChildWindow::MoveWindow(const Rect& rect, bool repaint) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        rect_ = rect;
    }
    if (repaint && parent_) parent_->Invalidate();
}

// Keeps the top-left corner: a control at (10,20) given 100 by 30 ends at (110,50). No repaint is
// requested.
void ChildWindow::SetSize(int width, int height) {
    std::lock_guard<std::mutex> lock(mutex_);
    rect_.right = rect_.left + width;
    rect_.bottom = rect_.top + height;
}

// Returns false until the parent is created. Otherwise it arms one delayed hover notification for
// this control.
bool ChildWindow::TrackMouseEvent() {
    if (!parent_ || !parent_->native_) return false;
    parent_->ArmHover(this);
    return true;
}

// Only buttons capture the mouse on a press; other classes take no default action.
void ChildWindow::DefaultLButtonDown(Point) {
    if (parent_ && class_ == ControlClass::Button) parent_->CaptureMouse(this);
}

// A click is reported only when this button had the capture, the release falls inside it and it is
// enabled. Inside is tested in control coordinates: with a width of 80, x 79 is inside and x 80 is
// not. The capture is released either way.
void ChildWindow::DefaultLButtonUp(Point point) {
    if (!parent_) return;
    const bool captured = parent_->native_ && parent_->native_->captured == this;
    parent_->ReleaseMouse(this);
    const Rect r = WindowRect();
    const bool inside = point.x >= 0 && point.y >= 0 && point.x < r.Width() && point.y < r.Height();
    if (captured && inside && class_ == ControlClass::Button && IsWindowEnabled()) parent_->ReportClick(this);
}

// ---- Dialog ----

Dialog::Dialog(DialogTemplate dialogTemplate, Dialog* parent)
    : template_(std::move(dialogTemplate)), parent_(parent), style_(template_.style),
      shared_(std::make_shared<Shared>()) {
    // Lets queued sources reach the dialog until StartClosing clears it.
    shared_->owner = this;
}

// Closing is marked first, so sources still pending do nothing. Handlers that have this dialog as
// data are disconnected before the widget is destroyed, so none of them reaches this object during
// teardown.
Dialog::~Dialog() {
    StartClosing();
    if (native_) {
        if (native_->inputShape) cairo_region_destroy(native_->inputShape);
        GtkWidget* own = native_->window ? native_->window : native_->layer;
        if (own) {
            g_signal_handlers_disconnect_matched(own, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
            gtk_widget_destroy(own);
        }
        native_.reset();
    }
}

// Wakes every thread waiting in RunOnWindowThread. Each returns false unless its job had already
// run.
void Dialog::StartClosing() {
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->closing = true;
        shared_->owner = nullptr;
    }
    shared_->finished.notify_all();
}

bool Dialog::IsWindowThread() const { return std::this_thread::get_id() == shared_->windowThread; }

// Returns true at once when already created. Fails without a display, or when the parent is not
// yet created, because a companion layer goes into the parent's layer. The calling thread becomes
// the window thread.
bool Dialog::Create() {
    if (created_) return true;
    if (!GuiAvailable()) return false;
    if (parent_ && !parent_->created_) return false;
    native_ = std::make_unique<Native>();
    shared_->windowThread = std::this_thread::get_id();
    CreateParams params;
    // A dialog with a parent is a companion: a layer over the parent's surface that moves with it.
    if (!parent_) {
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        native_->window = window;
        GdkScreen* screen = gtk_widget_get_screen(window);
        // Per-pixel alpha needs the 32-bit visual; without it the alpha lands on black.
        if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window, rgba);
        // The dialog paints the whole window itself in OnDraw, instead of GTK filling a
        // background.
        gtk_widget_set_app_paintable(window, TRUE);
        gtk_window_set_default_size(GTK_WINDOW(window), template_.width, template_.height);
        // Without these masks the window gets none of the pointer, key or configure events the
        // handlers below expect.
        gtk_widget_add_events(window, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                          GDK_LEAVE_NOTIFY_MASK | GDK_KEY_PRESS_MASK | GDK_STRUCTURE_MASK);
        native_->layer = gtk_fixed_new();
        gtk_container_add(GTK_CONTAINER(window), native_->layer);
        // Tags the layer so that FromWidget can map a focused native child back to this dialog.
        g_object_set_data(G_OBJECT(native_->layer), "platform-dialog", this);
        g_signal_connect(window, "draw", G_CALLBACK(Native::OnDraw), this);
        g_signal_connect(window, "motion-notify-event", G_CALLBACK(Native::OnMotion), this);
        g_signal_connect(window, "leave-notify-event", G_CALLBACK(Native::OnLeave), this);
        g_signal_connect(window, "button-press-event", G_CALLBACK(Native::OnButtonPress), this);
        g_signal_connect(window, "button-release-event", G_CALLBACK(Native::OnButtonRelease), this);
        g_signal_connect(window, "key-press-event", G_CALLBACK(Native::OnKeyPress), this);
        g_signal_connect(window, "configure-event", G_CALLBACK(Native::OnConfigure), this);
        g_signal_connect(window, "delete-event", G_CALLBACK(Native::OnDelete), this);
        shared_->surface = window;
    } else {
        native_->layer = gtk_fixed_new();
        g_object_set_data(G_OBJECT(native_->layer), "platform-dialog", this);
        gtk_widget_set_size_request(native_->layer, template_.width, template_.height);
        gtk_fixed_put(GTK_FIXED(parent_->native_->layer), native_->layer, 0, 0);
        // Shares the parent's surface, so Invalidate on this dialog redraws the parent's window.
        shared_->surface = parent_->shared_->surface;
    }
    // Set before OnCreate, so calls made from OnCreate see a created dialog. A result of -1 tears
    // the native side down again.
    created_ = true;
    if (OnCreate(params) == -1) {
        DestroyWindow();
        return false;
    }
    // Decoration follows the caption bit of style_ as it stands after OnCreate.
    if (native_->window) gtk_window_set_decorated(GTK_WINDOW(native_->window), (style_ & kStyleCaption) != 0);
    OnInitDialog();
    return true;
}

int Dialog::OnCreate(CreateParams&) { return 0; }

bool Dialog::OnInitDialog() {
    DoDataExchange();
    return true;
}

// Attaches control to the first template entry with this id. An id that is not in the template
// leaves the control unattached and out of hit-testing.
void Dialog::DataExchangeControl(int id, ChildWindow& control) {
    for (const auto& entry : template_.controls) {
        if (entry.id != id) continue;
        control.Subclass(this, entry);
        attached_.push_back(&control);
        return;
    }
}

void Dialog::ShowWindow() {
    if (!native_) return;
    if (native_->window)
        gtk_widget_show_all(native_->window);
    else
        gtk_widget_show_all(native_->layer);
}

// Runs a nested GTK main loop until EndDialog quits it; returns -1 when the dialog cannot be
// created. Closing is marked after the loop, so sources still queued do nothing.
int Dialog::DoModal() {
    if (!Create()) return -1;
    ShowWindow();
    modal_ = true;
    gtk_main();
    modal_ = false;
    StartClosing();
    return result_;
}

// A modal dialog stops its loop and a modeless companion is hidden. A modeless top-level window
// stays shown, with only result_ recorded.
void Dialog::EndDialog(int result) {
    result_ = result;
    if (modal_) {
        modal_ = false;
        gtk_main_quit();
    } else if (native_ && !native_->window) {
        gtk_widget_hide(native_->layer);
    }
}

// Before Create, OnClose runs at once. Afterwards it is queued on the window thread, so any thread
// may call this.
void Dialog::PostClose() {
    if (!created_) {
        OnClose();
        return;
    }
    Native::Invoke(shared_, Native::Close);
}

// Clears the widget pointers and the surface, so QueueDraw no longer redraws. native_ itself stays
// until destruction.
void Dialog::DestroyWindow() {
    StartClosing();
    if (!native_) return;
    GtkWidget* own = native_->window ? native_->window : native_->layer;
    if (own) {
        g_signal_handlers_disconnect_matched(own, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
        gtk_widget_destroy(own);
    }
    native_->window = native_->layer = nullptr;
    shared_->surface = nullptr;
}

// exchange lets only the first caller since the last draw queue a source; later callers return at
// once.
void Dialog::Invalidate() {
    if (!created_) return;
    if (shared_->drawQueued.exchange(true)) return;
    Native::Invoke(shared_, Native::QueueDraw);
}

// Runs call directly on the window thread or before Create. Otherwise it queues the call, posts
// RunJobs and blocks until the call has run. Returns false when the dialog starts closing before
// or during the wait, in which case call may never run.
bool Dialog::RunOnWindowThread(const std::function<void()>& call) {
    if (!created_ || IsWindowThread()) {
        call();
        return true;
    }
    auto job = std::make_shared<Shared::Job>();
    job->call = call;
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        if (shared_->closing) return false;
        shared_->jobs.push_back(job);
    }
    Native::Invoke(shared_, Native::RunJobs);
    std::unique_lock<std::mutex> lock(shared_->mutex);
    // Waking on closing as well keeps the caller from waiting forever once the window thread stops
    // running jobs.
    shared_->finished.wait(lock, [&] { return job->done || shared_->closing; });
    return job->done;
}

// Before Create this is the template's size at (0,0). A top-level window reports GTK's position
// and size. A companion takes its parent's corner and its own allocated size.
Rect Dialog::WindowRect() const {
    if (!native_) return Rect::FromSize(0, 0, template_.width, template_.height);
    if (native_->window) {
        int x = 0, y = 0, w = 0, h = 0;
        gtk_window_get_position(GTK_WINDOW(native_->window), &x, &y);
        gtk_window_get_size(GTK_WINDOW(native_->window), &w, &h);
        return Rect::FromSize(x, y, w, h);
    }
    GtkAllocation a;
    gtk_widget_get_allocation(native_->layer, &a);
    return parent_ ? Rect::FromSize(parent_->WindowRect().left, parent_->WindowRect().top, a.width, a.height)
                   : Rect::FromSize(0, 0, a.width, a.height);
}

void Dialog::MoveWindow(const Rect& rect) {
    if (!native_) return;
    // A top-level window is moved, resized and redrawn to the rectangle.
    if (native_->window) {
        gtk_window_move(GTK_WINDOW(native_->window), rect.left, rect.top);
        gtk_window_resize(GTK_WINDOW(native_->window), rect.Width(), rect.Height());
        gtk_widget_queue_draw(native_->window);
    } else {
        // A companion layer always covers its parent from the parent's corner; only its size follows.
        gtk_widget_set_size_request(native_->layer, rect.Width(), rect.Height());
    }
}

// Starts a window-manager move from the pointer's current root position, as if button 1 were held.
// Companions and dialogs that are not created ignore it.
void Dialog::BeginMoveDrag() {
    if (!native_ || !native_->window) return;
    GdkDisplay* display = gtk_widget_get_display(native_->window);
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(native_->window), 1, x, y, gtk_get_current_event_time());
}

// Builds the input shape from the top byte of 32-bit pixels. Each row is scanned for runs of
// non-zero alpha, and each run is added as a rectangle one pixel high. For a row whose alphas are
// 0,0,255,255,0, the span at x 2 with width 2 is added. Pointer input on fully transparent pixels
// then passes through the window.
void Dialog::SetInputShapeFromAlpha(const unsigned char* pixels, int width, int height, int stride) {
    if (!native_ || !native_->window) return;
    cairo_region_t* region = cairo_region_create();
    for (int y = 0; y < height; ++y) {
        // stride is in bytes, so each row starts stride bytes after the previous one, whatever
        // padding follows its pixels.
        const auto* row = reinterpret_cast<const std::uint32_t*>(pixels + static_cast<std::ptrdiff_t>(y) * stride);
        int x = 0;
        while (x < width) {
            while (x < width && (row[x] >> 24) == 0) ++x;
            const int start = x;
            while (x < width && (row[x] >> 24) != 0) ++x;
            if (x > start) {
                const cairo_rectangle_int_t span{start, y, x - start, 1};
                cairo_region_union_rectangle(region, &span);
            }
        }
    }
    // An unchanged region is thrown away, so the window's input shape is not set again.
    if (native_->inputShape && cairo_region_equal(region, native_->inputShape)) {
        cairo_region_destroy(region);
        return;
    }
    if (native_->inputShape) cairo_region_destroy(native_->inputShape);
    native_->inputShape = region;
    gtk_widget_input_shape_combine_region(native_->window, region);
}

// The work area of the primary monitor, or of the first monitor when none is primary. An empty
// rectangle without a display or monitor.
Rect Dialog::WorkArea() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return {};
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return {};
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    return Rect::FromSize(area.x, area.y, area.width, area.height);
}

// rect is in the layer's coordinates, and the widget is fixed to its size.
void Dialog::PutNativeChild(GtkWidget* widget, const Rect& rect) {
    if (!native_ || !native_->layer) return;
    gtk_widget_set_size_request(widget, rect.Width(), rect.Height());
    gtk_fixed_put(GTK_FIXED(native_->layer), widget, rect.left, rect.top);
}

void Dialog::MoveNativeChild(GtkWidget* widget, const Rect& rect) {
    if (!native_ || !native_->layer) return;
    gtk_widget_set_size_request(widget, rect.Width(), rect.Height());
    gtk_fixed_move(GTK_FIXED(native_->layer), widget, rect.left, rect.top);
}

void Dialog::CaptureMouse(ChildWindow* control) {
    if (native_) native_->captured = control;
}

// Only the capturing control can release, so a release from another control leaves the capture
// alone.
void Dialog::ReleaseMouse(ChildWindow* control) {
    if (native_ && native_->captured == control) native_->captured = nullptr;
}

// Replaces any earlier tracked control and schedules Hover 1 ms later on the window thread.
void Dialog::ArmHover(ChildWindow* control) {
    native_->tracked = control;
    Native::Invoke(shared_, Native::Hover, 1);
}

// A click becomes OnCommand with the control's id.
void Dialog::ReportClick(ChildWindow* control) { OnCommand(control->Id()); }

}  // namespace platform
