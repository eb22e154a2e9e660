// The main window's side of the gallery: the frame on the stage, code 19's
// hand-over and the three hidden actions that show a plain or bonus picture
// in its full view.
#include "ui/gallery.h"
#include "ui/veskwin.h"

#include <QAction>

namespace vesk::ui {

void TVeskWin::BuildGallery()
{
    FrameGallery1 = new TFrameGallery(RootLayout);
    FrameGallery1->setZValue(96); // over the ending frame, under the loading frame
    const struct {
        const char* name;
        QKeySequence key;
        TGalleryView view;
    } defs[] = {
        {"SHX_BRENLO", QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_S), TGalleryView::Bonus},
        {"SHX_GREENBACK", QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_G), TGalleryView::GreenBack},
        {"SHX_BLACKBACK", QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_B), TGalleryView::BlackBack},
    };
    for (const auto& d : defs) {
        auto* a = new QAction(this);
        a->setObjectName(QString::fromLatin1(d.name));
        a->setShortcut(d.key);
        a->setShortcutContext(Qt::WindowShortcut);
        const TGalleryView view = d.view;
        connect(a, &QAction::triggered, this, [this, view] { SHX_BRENLOExecute(view); });
        addAction(a);
        FActions.emplace_back(a);
    }
}

void TVeskWin::SHX_BRENLOExecute(TGalleryView view)
{
    if (FrameGallery1->isVisible() && !FrameGallery1->FullViewVisible() && FControl && FControl->GameReady())
        FrameGallery1->IMGClick(view);
}

void TVeskWin::ShowGallery(player::TGalleryData data)
{
    // An open drawer (and its panels) would stay open beneath the gallery.
    if (DrawerShown())
        Panel1Click();
    FrameGallery1->Open(std::move(data));
}

bool TVeskWin::GalleryShown() const { return FrameGallery1 && FrameGallery1->isVisible(); }

} // namespace vesk::ui
