// The base of the controls that draw themselves into a translucent dialog's image.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "platform/Window.h"
#include "ui/IRenderListener.h"
#include "ui/Image.h"

typedef struct _cairo cairo_t;

namespace ui {

class CTranslucentWnd : public platform::ChildWindow {
public:
    explicit CTranslucentWnd(std::size_t imageSlots);
    ~CTranslucentWnd() override = default;

    // Draws the control on the dialog's composed image, at its place in the dialog.
    virtual void Render(cairo_t* cr) = 0;
    // Brings the look up to date; the base asks the dialog to compose again.
    virtual void RefreshState();

    void SetRenderListener(IRenderListener* listener) { listener_ = listener; }
    IRenderListener* RenderListener() const { return listener_; }
    bool IsDisabled() const { return disabled_; }
    // Taken from the style when the control was attached; never updated afterwards.
    bool IsVisible() const { return visible_; }

    void PreSubclassWindow() override;
    void OnEnable(bool enabled) override;

protected:
    void RequestRender() {
        if (IRenderListener* listener = listener_) listener->RequestRender(this);
    }
    std::vector<std::unique_ptr<Image>> images_;
    std::atomic<bool> disabled_{false};

private:
    std::atomic<IRenderListener*> listener_{nullptr};
    bool visible_ = true;
};

}  // namespace ui
