/*
 * A dialog drawn as a background PNG with its registered translucent controls painted on top. Each
 * paint composes a new ARGB32 image: the background first, then each visible control in the order
 * it was registered. That image replaces the window's pixels, and only its non-transparent pixels
 * take the mouse. OnCreate sizes the window to the background, can centre it, and puts a companion
 * dialog over the same area. Controls trigger a repaint through RequestRender.
 */
#include "ui/TranslucentDialog.h"

#include <cairo.h>

namespace ui {

CTranslucentDialog::CTranslucentDialog(platform::DialogTemplate dialogTemplate, int imageId, const char* imageType,
                                       const platform::ResourceModule* module, platform::Dialog* parent)
    : platform::Dialog(std::move(dialogTemplate), parent),
      background_(LoadResourceImage(imageId, imageType, module)) {}

CTranslucentDialog::~CTranslucentDialog() {
    // The companion goes before the background. The control pointers are not owned, so clearing
    // them destroys no control.
    companion_.reset();
    background_.reset();
    controls_.clear();
}

void CTranslucentDialog::RegisterControl(CTranslucentWnd* control) {
    // Registration order is drawing order, so later controls paint over earlier ones.
    control->SetRenderListener(this);
    controls_.push_back(control);
}

// Any control's request repaints the whole window, and the next paint composes everything again.
void CTranslucentDialog::RequestRender(CTranslucentWnd*) { Invalidate(); }

std::unique_ptr<Image> CTranslucentDialog::ComposeImage() {
    // Without a background nothing is composed, and the paint leaves the window untouched.
    if (!background_) return nullptr;
    const int width = background_->Width();
    const int height = background_->Height();
    auto image = std::make_unique<Image>(width, height);  // starts fully transparent
    cairo_t* cr = cairo_create(image->Surface());
    cairo_set_source_surface(cr, background_->Surface(), 0, 0);
    cairo_paint(cr);
    for (CTranslucentWnd* control : controls_) {
        if (control->IsVisible()) control->Render(cr);
    }
    cairo_destroy(cr);
    cairo_surface_flush(image->Surface());
    return image;
}

void CTranslucentDialog::RenderWindow(cairo_t* cr) {
    std::unique_ptr<Image> image = ComposeImage();
    if (!image) return;
    cairo_save(cr);
    // The SOURCE operator copies alpha too, so transparent parts of the image stay transparent
    // instead of blending over the old content.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, image->Surface(), 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
    // The mouse shape is built from the same composed pixels, so it follows exactly what was
    // drawn, controls included.
    SetInputShapeFromAlpha(cairo_image_surface_get_data(image->Surface()), image->Width(), image->Height(),
                           cairo_image_surface_get_stride(image->Surface()));
}

int CTranslucentDialog::OnCreate(CreateParams& params) {
    // Without a background, the template's size is used instead.
    const int width = background_ ? background_->Width() : Template().width;
    const int height = background_ ? background_->Height() : Template().height;
    if (centerOnCreate_) {
        const platform::Rect area = WorkArea();
        // Centring example: a work area at left 0 and 1920 wide with a 400-wide window gives x =
        // 760.
        params.x = area.left + (area.Width() - width) / 2;
        params.y = area.top + (area.Height() - height) / 2;
    }
    if (platform::Dialog::OnCreate(params) == -1) return -1;
    // A null companion is allowed, and the steps below then skip it.
    companion_.reset(CreateCompanionDialog());
    if (companion_ && companion_->Create()) companion_->ShowWindow();
    ModifyStyle(platform::kStyleCaption, platform::kStylePopup);
    MoveWindow(platform::Rect::FromSize(params.x, params.y, width, height));
    if (companion_) companion_->MoveWindow(platform::Rect::FromSize(params.x, params.y, width, height));
    return 0;
}

bool CTranslucentDialog::OnInitDialog() {
    // Controls are set up before the first paint is requested, so that paint already includes
    // them.
    platform::Dialog::OnInitDialog();
    SetupControls();
    Invalidate();
    return true;
}

void CTranslucentDialog::OnPaint(cairo_t* cr) { RenderWindow(cr); }

void CTranslucentDialog::OnLButtonDown(platform::Point) {
    // A press on the dialog itself rather than on a control starts a window move, but only when
    // draggable_ is set.
    if (draggable_) BeginMoveDrag();
}

void CTranslucentDialog::OnSize(int width, int height) {
    // On each resize the companion is placed at (0, 0) and given the dialog's full size.
    if (companion_) companion_->MoveWindow(platform::Rect::FromSize(0, 0, width, height));
}

}  // namespace ui
