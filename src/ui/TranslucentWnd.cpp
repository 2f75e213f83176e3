/*
 * Keeps a control's disabled and visible flags and asks the registered listener to compose the
 * dialog's image again whenever the control's look changes.
 */
#include "ui/TranslucentWnd.h"

namespace ui {

CTranslucentWnd::CTranslucentWnd(std::size_t imageSlots) : images_(imageSlots) {}

// The base has no look of its own to bring up to date; subclasses that override this can still end
// in RequestRender.
void CTranslucentWnd::RefreshState() { RequestRender(); }

// Both flags are read once from the window style, as the control is attached.
void CTranslucentWnd::PreSubclassWindow() {
    disabled_ = (Style() & platform::kStyleDisabled) != 0;
    visible_ = (Style() & platform::kStyleVisible) != 0;
}

void CTranslucentWnd::OnEnable(bool enabled) {
    // An unchanged state returns early, so enabling an enabled control asks for no render.
    if (disabled_ == !enabled) return;
    disabled_ = !enabled;
    RefreshState();
}

}  // namespace ui
