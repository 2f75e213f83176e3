// A caption-less dialog whose every pixel comes from a composed ARGB image: its background PNG with the
// registered translucent controls drawn over it. It moves by dragging its surface and can own a companion.
#pragma once

#include <memory>
#include <vector>

#include "platform/Window.h"
#include "ui/IRenderListener.h"
#include "ui/Image.h"
#include "ui/StandardDialog.h"
#include "ui/TranslucentWnd.h"

namespace ui {

class CTranslucentDialog : public platform::Dialog, public IRenderListener {
public:
    CTranslucentDialog(platform::DialogTemplate dialogTemplate, int imageId, const char* imageType,
                       const platform::ResourceModule* module, platform::Dialog* parent);
    ~CTranslucentDialog() override;

    // Draw order is registration order: a later control is drawn over an earlier one.
    void RegisterControl(CTranslucentWnd* control);
    void RequestRender(CTranslucentWnd* control) override;

    // The whole image as shown: background, then every visible control. Null without a background image.
    std::unique_ptr<Image> ComposeImage();
    // Composes the image and puts it on the window.
    void RenderWindow(cairo_t* cr);

    const Image* Background() const { return background_.get(); }
    CStandardDialog* Companion() const { return companion_.get(); }

protected:
    // A new, not yet created companion, or null for none.
    virtual CStandardDialog* CreateCompanionDialog() = 0;
    // Loads the controls' images, sets fonts and texts, registers and places them.
    virtual void SetupControls() = 0;

    int OnCreate(CreateParams& params) override;
    bool OnInitDialog() override;
    void OnPaint(cairo_t* cr) override;
    void OnLButtonDown(platform::Point point) override;
    void OnSize(int width, int height) override;

private:
    std::unique_ptr<Image> background_;
    bool draggable_ = true;
    bool centerOnCreate_ = true;
    std::unique_ptr<CStandardDialog> companion_;
    std::vector<CTranslucentWnd*> controls_;
};

}  // namespace ui
