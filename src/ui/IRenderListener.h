// The request a translucent control makes to its dialog when its look changed: compose the window's image again.
#pragma once

namespace ui {

class CTranslucentWnd;

class IRenderListener {
public:
    virtual ~IRenderListener() = default;
    virtual void RequestRender(CTranslucentWnd* control) = 0;
};

}  // namespace ui
