// The keys of what lies over the story: the drawer, the screens of the panel,
// the picture view of an item and the gallery. The topmost open layer owns
// the keyboard (cursor keys move, Enter chooses, Esc closes); the story
// beneath sees none of it.
#include "ui/env_panel.h"
#include "ui/gallery.h"
#include "ui/veskwin.h"

#include <QGraphicsProxyWidget>
#include <QListWidget>
#include <QScrollBar>

#include <algorithm>
#include <utility>

namespace vesk::ui {

namespace {

bool LayerChooseKey(int key) { return key == Qt::Key_Return || key == Qt::Key_Space; }

// Moves a list's current row by step (or to an end, for Home and End),
// passing over the rows that cannot be chosen (the slot list's heading).
bool MoveCurrentRow(QListWidget& list, int key)
{
    std::vector<int> rows;
    for (int i = 0; i < list.count(); ++i)
        if (list.item(i)->flags().testFlag(Qt::ItemIsEnabled))
            rows.push_back(i);
    if (rows.empty())
        return true;
    const auto at = std::find(rows.begin(), rows.end(), list.currentRow());
    const int here = at == rows.end() ? -1 : static_cast<int>(at - rows.begin());
    const int last = static_cast<int>(rows.size()) - 1;
    int next = here;
    switch (key) {
    case Qt::Key_Up:
        next = here < 0 ? last : std::max(0, here - 1);
        break;
    case Qt::Key_Down:
        next = here < 0 ? 0 : std::min(last, here + 1);
        break;
    case Qt::Key_Home:
        next = 0;
        break;
    case Qt::Key_End:
        next = last;
        break;
    default:
        return false;
    }
    list.setCurrentRow(rows[static_cast<size_t>(next)]);
    list.scrollToItem(list.currentItem());
    return true;
}

// Scrolls a list that only shows (the text log).
bool ScrollShownList(QListWidget& list, int key)
{
    static constexpr std::pair<int, QAbstractSlider::SliderAction> kScrolls[] = {
        {Qt::Key_Up, QAbstractSlider::SliderSingleStepSub},
        {Qt::Key_Down, QAbstractSlider::SliderSingleStepAdd},
        {Qt::Key_Home, QAbstractSlider::SliderToMinimum},
        {Qt::Key_End, QAbstractSlider::SliderToMaximum}};
    for (const auto& [k, action] : kScrolls)
        if (k == key) {
            list.verticalScrollBar()->triggerAction(action);
            return true;
        }
    return false;
}

bool ListShows(const QListWidget* list) { return list && list->graphicsProxyWidget()->isVisible(); }

} // namespace

TVeskWin::TKeyLayer TVeskWin::KeyLayer() const
{
    if (GalleryShown())
        return TKeyLayer::Gallery;
    if (Panel3->isVisible())
        return TKeyLayer::ItemPicture;
    if (Panel2->isVisible())
        return TKeyLayer::Screen;
    // The dimming panel shows while the drawer is open or opening.
    if (Panel1->isVisible())
        return TKeyLayer::Drawer;
    return TKeyLayer::Story;
}

bool TVeskWin::LayerKeyPress(TKeyLayer layer, int key)
{
    switch (layer) {
    case TKeyLayer::Story:
        return false;
    case TKeyLayer::Drawer:
        return DrawerKeyPress(key);
    case TKeyLayer::Screen:
        return ScreenKeyPress(key);
    case TKeyLayer::ItemPicture:
        if (key == Qt::Key_Escape || LayerChooseKey(key)) {
            Panel3->setVisible(false);
            return true;
        }
        return false;
    case TKeyLayer::Gallery:
        return FrameGallery1->KeyPress(key);
    }
    return false;
}

void TVeskWin::SetDrawerIndex(int index)
{
    FDrawerIndex = index;
    for (size_t i = 0; i < FDrawerEntries.size(); ++i)
        FDrawerEntries[i]->SetHighlighted(static_cast<int>(i) == index);
}

bool TVeskWin::DrawerKeyPress(int key)
{
    const int n = static_cast<int>(FDrawerEntries.size());
    switch (key) {
    case Qt::Key_Up:
        SetDrawerIndex(FDrawerIndex <= 0 ? n - 1 : FDrawerIndex - 1);
        return true;
    case Qt::Key_Down:
        SetDrawerIndex(FDrawerIndex < 0 || FDrawerIndex >= n - 1 ? 0 : FDrawerIndex + 1);
        return true;
    case Qt::Key_Return:
    case Qt::Key_Space:
        if (FDrawerIndex >= 0 && FDrawerIndex < n && FDrawerEntries[static_cast<size_t>(FDrawerIndex)]->OnClick)
            FDrawerEntries[static_cast<size_t>(FDrawerIndex)]->OnClick();
        return true;
    case Qt::Key_Escape:
    case Qt::Key_Left:
        Panel1Click();
        return true;
    default:
        return false;
    }
}

bool TVeskWin::ScreenKeyPress(int key)
{
    if (key == Qt::Key_Escape) {
        Panel1Click(); // as "≪ もどる"
        return true;
    }
    if (EnvPanelProxy && EnvPanelProxy->isVisible())
        return EnvPanel->KeyPress(key);
    if (ListShows(GameTextLog))
        return ScrollShownList(*GameTextLog, key);
    QListWidget* list = ListShows(GameDataBox) ? GameDataBox : ListShows(GameItemBox) ? GameItemBox : nullptr;
    if (!list)
        return false;
    if (LayerChooseKey(key)) {
        QListWidgetItem* item = list->currentItem();
        if (item && list == GameDataBox && FDataBoxClick && item->data(Qt::UserRole).isValid())
            FDataBoxClick(item);
        else if (item && list == GameItemBox)
            ViewItemItemDblClick(item);
        return true;
    }
    return MoveCurrentRow(*list, key);
}

} // namespace vesk::ui
