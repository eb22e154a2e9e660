// The parts of the reading surface around the text: the quick menu's hint
// bubble, the novel view's quick-menu labels and its peek button, the text
// log's fade-in and the items list's picture view.
#include "ui/veskwin.h"
#include "ui/view_geometry.h"

#include <QGraphicsProxyWidget>
#include <QGraphicsSceneMouseEvent>
#include <QListWidget>
#include <QPainter>

#include <algorithm>

namespace vesk::ui {

namespace {

// The novel view's round peek button: held down, the text gives way to the picture.
class TPeekButton : public QGraphicsObject {
public:
    TPeekButton(const QString& name, QGraphicsItem* parent) : QGraphicsObject(parent)
    {
        setObjectName(name);
        setAcceptHoverEvents(true);
        setAcceptedMouseButtons(Qt::LeftButton);
    }
    QRectF boundingRect() const override { return QRectF(0, 0, 36, 36); }
    void paint(QPainter* p, const QStyleOptionGraphicsItem*, QWidget*) override
    {
        p->setRenderHint(QPainter::Antialiasing);
        p->setPen(QPen(QColor(255, 255, 255, 200), 2));
        p->setBrush(QColor(40, 50, 90, 180));
        p->drawEllipse(boundingRect().adjusted(2, 2, -2, -2));
        p->setBrush(QColor(255, 255, 255, 200));
        p->drawEllipse(QPointF(18, 18), 5, 5);
    }
    std::function<void()> OnEnter, OnLeave, OnDown, OnUp;

protected:
    void hoverEnterEvent(QGraphicsSceneHoverEvent*) override
    {
        if (OnEnter)
            OnEnter();
    }
    void hoverLeaveEvent(QGraphicsSceneHoverEvent*) override
    {
        if (OnLeave)
            OnLeave();
    }
    void mousePressEvent(QGraphicsSceneMouseEvent* e) override
    {
        // Accepting the press keeps the release here, wherever the pointer goes.
        e->accept();
        if (OnDown)
            OnDown();
    }
    void mouseReleaseEvent(QGraphicsSceneMouseEvent*) override
    {
        if (OnUp)
            OnUp();
    }
};

} // namespace

void TVeskWin::BuildViewExtras()
{
    // Hint bubble over the quick menu.
    CalloutPanel2 = new TStageRect(QStringLiteral("CalloutPanel2"), QColor(0, 0, 0, 200), Image2);
    CalloutPanel2->Radius = 6;
    CalloutPanel2->SetSize(110, 24);
    CalloutPanel2->setZValue(5);
    CalloutPanel2->setVisible(false);
    UIPopLabel = new TStageLabel(QStringLiteral("UIPopLabel"), CalloutPanel2);
    UIPopLabel->SetSize(110, 24);
    UIPopLabel->SetAlignType(0);
    QFont f = UIPopLabel->Font();
    f.setPixelSize(13);
    UIPopLabel->SetFont(f);
    FloatAnimation11.Duration = 0.2;
    FloatAnimation11.StartValue = 0;
    FloatAnimation11.StopValue = 1;
    FloatAnimation11.Setter = [this](double v) { CalloutPanel2->setOpacity(v); };
    FloatAnimation11.OnFinish = [this] {
        if (CalloutPanel2->opacity() == 0) {
            CalloutPanel2->setVisible(false);
            CalloutPanel2->setOpacity(0);
        }
    };
    static const char* const names[] = {"ImageQSAVE", "ImageQLOAD", "ImageSAVE", "ImageLOAD", "ImageASKIP", "ImageWayback"};
    for (const char* n : names) {
        auto* img = static_cast<TStageImage*>(FindComponent(QString::fromLatin1(n)));
        if (!img)
            continue;
        img->setToolTip(QString());
        img->OnMouseEnter = [this, img] { GenericOnMouseOver(img); };
        img->OnMouseLeave = [this, img] { GenericOnMouseLeave(img); };
        img->UpdateMouse();
    }

    // The novel view's quick menu (the same handlers as the text window's images).
    struct QuickLabel {
        const char* name;
        const char* text;
        int index;
    };
    const QuickLabel labels[] = {{"LabelQSave", "Q-SAVE", 0},
                                 {"LabelQLoad", "Q-LOAD", 1},
                                 {"LabelSave", "SAVE", 2},
                                 {"LabelLoad", "LOAD", 3},
                                 {"LabelAutoSkip", "AUTOSKIP", 4}};
    double x = 300;
    for (const auto& l : labels) {
        auto* b = new TStageButton(QString::fromLatin1(l.name), QString::fromLatin1(l.text), VLStyleLayout);
        b->SetSize(84, 24);
        b->SetFontSize(8.5);
        b->Fill = QColor(0, 0, 0, 90);
        b->setPos(x, 562);
        b->setZValue(2);
        x += 90;
        b->OnClick = [this, i = l.index] {
            if (FPlayThread || FControl)
                QuickMenuClick(i);
        };
    }

    // Peek button: hover dims the text, a held button hides it.
    auto* peek = new TPeekButton(QStringLiteral("Circle1"), VLStyleLayout);
    peek->setPos(kStageWidth - 46, kStageHeight - 76);
    peek->setZValue(2);
    Circle1 = peek;
    FloatAnimationShowVNov.Duration = 0.3;
    FloatAnimationShowVNov.StartValue = 1;
    FloatAnimationShowVNov.StopValue = 0.3;
    FloatAnimationShowVNov.Setter = [this](double v) { VLStyleLayout->setOpacity(v); };
    peek->OnEnter = [this] {
        FloatAnimationShowVNov.StopAtCurrent();
        FloatAnimationShowVNov.Inverse = false;
        FloatAnimationShowVNov.Enabled = true;
        FloatAnimationShowVNov.Start();
    };
    peek->OnLeave = [this] {
        FloatAnimationShowVNov.StopAtCurrent();
        FloatAnimationShowVNov.Inverse = true;
        FloatAnimationShowVNov.Enabled = true;
        FloatAnimationShowVNov.Start();
    };
    peek->OnDown = [this] { VLStyleLayout->setOpacity(0); };
    peek->OnUp = [this] { VLStyleLayout->setOpacity(FloatAnimationShowVNov.StopValue); };

    // The text log fades in.
    FloatAnimation15.Duration = 0.8;
    FloatAnimation15.StartValue = 0;
    FloatAnimation15.StopValue = 1;
    FloatAnimation15.Setter = [this](double v) { GameTextLog->graphicsProxyWidget()->setOpacity(v); };

    // The items list's picture view.
    Panel3 = new TStageRect(QStringLiteral("Panel3"), QColor(0, 0, 0, 200), RootLayout);
    Panel3->SetSize(kStageWidth, kStageHeight);
    Panel3->setZValue(95);
    Panel3->setVisible(false);
    Panel3->OnClick = [this] { Panel3->setVisible(false); };
    // The view takes every click while it shows: one closes it, none reaches the screens under it.
    Panel3->setAcceptedMouseButtons(Qt::LeftButton);
    Image6 = new TStageImage(QStringLiteral("Image6"), Panel3);
    Image6->SetSize(kStageWidth - 40, kStageHeight - 40);
    Image6->setPos(20, 20);
    connect(GameItemBox, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem* item) { ViewItemItemDblClick(item); });
}

void TVeskWin::GenericOnMouseOver(TStageImage* sender)
{
    PlaySystemSound(QStringLiteral("OnMouseOver"));
    static const QStringList names{QStringLiteral("ImageQSave"), QStringLiteral("ImageQLoad"),
                                   QStringLiteral("ImageSave"),  QStringLiteral("ImageLoad"),
                                   QStringLiteral("ImageASkip"), QStringLiteral("ImageWayback")};
    static const char* const texts[] = {"クイックセーブ", "クイックロード", "通常セーブ", "通常ロード", "オートスキップ", "タイムマシン"};
    qsizetype index = -1;
    for (qsizetype i = 0; i < names.size(); ++i)
        if (names[i].compare(sender->objectName(), Qt::CaseInsensitive) == 0)
            index = i;
    if (index < 0)
        return;
    // Over the button, its middle at the button's left edge, as the layout
    // gave it; moved sideways as far as needed to stay on the stage (the
    // last button's bubble would run past the right edge).
    constexpr double CalloutLength = 6;
    const QPointF at(sender->x() - sender->Width() / 2, sender->y() - sender->Height() - CalloutLength);
    const double left = Image2->mapToScene(at).x();
    const double kept = std::clamp(left, 0.0, kStageWidth - CalloutPanel2->Width());
    CalloutPanel2->setPos(at.x() + kept - left, at.y());
    UIPopLabel->SetText(QString::fromUtf8(texts[index]));
    if (CalloutPanel2->opacity() == 1)
        CalloutPanel2->setOpacity(0);
    CalloutPanel2->setVisible(true);
    FloatAnimation11.StopAtCurrent();
    FloatAnimation11.Inverse = false;
    FloatAnimation11.Enabled = true;
    FloatAnimation11.Start();
}

void TVeskWin::GenericOnMouseLeave(TStageImage* sender)
{
    static const QStringList names{QStringLiteral("ImageQSave"), QStringLiteral("ImageQLoad"),
                                   QStringLiteral("ImageSave"),  QStringLiteral("ImageLoad"),
                                   QStringLiteral("ImageASkip"), QStringLiteral("ImageWayback")};
    if (!names.contains(sender->objectName(), Qt::CaseInsensitive))
        return;
    UIPopLabel->SetText(QString());
    FloatAnimation11.StopAtCurrent();
    CalloutPanel2->setVisible(false);
    CalloutPanel2->setOpacity(0);
}

void TVeskWin::ViewItemItemDblClick(QListWidgetItem* item)
{
    const QImage icon = item ? item->data(Qt::UserRole + 1).value<QImage>() : QImage();
    if (icon.isNull())
        return;
    Image6->SetBitmap(icon);
    Panel3->setPos(0, 0);
    Panel3->setVisible(true);
}

} // namespace vesk::ui
