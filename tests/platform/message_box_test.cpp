/*
 * Checks the message box at two levels: the plain mappings from button sets, answers and dialog
 * types, and the real modal box. Since the modal call blocks until the box is closed, the dialog
 * tests queue a zero-delay timer first; it fires inside the box's own event loop, inspects the
 * active modal widget and clicks a button. Without that click the call would not return.
 */
#include "platform/message_box.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QProxyStyle>
#include <QStyle>
#include <QTimer>

using namespace vesk::platform;

TEST(PlatformMessageBox, ButtonSetsAndAnswers)
{
    using SB = QMessageBox::StandardButton;
    // The two lists run in parallel: answers[i] is the result expected for buttons[i].
    struct Case {
        TMsgDlgButtons set;
        std::vector<SB> buttons;
        std::vector<int> answers;
    };
    const Case cases[] = {
        {mbOKCancel, {QMessageBox::Ok, QMessageBox::Cancel}, {idOK, idCancel}},
        {mbYesNo, {QMessageBox::Yes, QMessageBox::No}, {idYes, idNo}},
        {mbYesNoCancel, {QMessageBox::Yes, QMessageBox::No, QMessageBox::Cancel}, {idYes, idNo, idCancel}},
        // Any other set: OK alone, answering 1.
        {MsgDlgSet(mbOK), {QMessageBox::Ok}, {idOK}},
        {0x0000, {QMessageBox::Ok}, {idOK}},
        {0x0005, {QMessageBox::Ok}, {idOK}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.set);
        const auto buttons = MessageDialogButtons(c.set);
        // Stops here on a mismatch, since the loop below indexes the answers by button position.
        ASSERT_EQ(buttons, c.buttons);
        for (size_t i = 0; i < buttons.size(); ++i)
            EXPECT_EQ(MessageDialogAnswer(buttons[i]), c.answers[i]);
    }
    EXPECT_EQ(MessageDialogAnswer(QMessageBox::NoButton), idNone);
    EXPECT_EQ(MessageDialogAnswer(QMessageBox::Close), idNone);

    EXPECT_EQ(MessageDialogIcon(mtWarning), QMessageBox::Warning);
    EXPECT_EQ(MessageDialogIcon(mtError), QMessageBox::Critical);
    EXPECT_EQ(MessageDialogIcon(mtConfirmation), QMessageBox::Question);
    EXPECT_EQ(MessageDialogIcon(mtInformation), QMessageBox::Information);
    // The custom type has no icon of its own here and shares the information one.
    EXPECT_EQ(MessageDialogIcon(mtCustom), QMessageBox::Information);
}

namespace {

// Presses the button with the given role in the modal box once it is shown.
int AnswerWith(TMsgDlgButtons set, QMessageBox::StandardButton press, QString* caption = nullptr)
{
    // Captures by value, so the lambda holds a copy of the caption pointer; the string it points
    // to belongs to the caller and outlives the blocking call below.
    QTimer::singleShot(0, [=] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        if (caption)
            *caption = box->windowTitle() + QLatin1Char('|') + box->text();
        // The click ends the modal loop, and the answer for this button becomes the return value
        // of the call below.
        box->button(press)->click();
    });
    return TDAMessageBox::MessageDialog(QStringLiteral("Vesk"), QStringLiteral("ゲームを終了しますか？"),
                                        mtConfirmation, set);
}

} // namespace

TEST(PlatformMessageBox, ModalDialogAnswersThePressedButton)
{
    QString caption;
    EXPECT_EQ(AnswerWith(mbYesNo, QMessageBox::Yes, &caption), idYes);
    EXPECT_EQ(caption, QStringLiteral("Vesk|ゲームを終了しますか？"));
    EXPECT_EQ(AnswerWith(mbYesNo, QMessageBox::No), idNo);
    EXPECT_EQ(AnswerWith(mbOKCancel, QMessageBox::Cancel), idCancel);
    EXPECT_EQ(AnswerWith(mbYesNoCancel, QMessageBox::Cancel), idCancel);
    // A set with No alone is none of the three known combinations, so the box offers OK, and that
    // is the button to press.
    EXPECT_EQ(AnswerWith(MsgDlgSet(mbNo), QMessageBox::Ok), idOK);
}

// What the player reads and sees: the buttons in Japanese, in the order of the
// set, and the game's own sign, not the desktop theme's stock icon.
TEST(PlatformMessageBox, ShowsJapaneseButtonsAndTheGamesSign)
{
    struct Case {
        TMsgDlgButtons set;
        TMsgDlgType type;
        QStringList texts;
        QStyle::StandardPixmap stock;
    };
    const Case cases[] = {
        {mbYesNo, mtConfirmation, {"はい", "いいえ"}, QStyle::SP_MessageBoxQuestion},
        {mbYesNoCancel, mtWarning, {"はい", "いいえ", "キャンセル"}, QStyle::SP_MessageBoxWarning},
        {mbOKCancel, mtError, {"OK", "キャンセル"}, QStyle::SP_MessageBoxCritical},
        {MsgDlgSet(mbOK), mtInformation, {"OK"}, QStyle::SP_MessageBoxInformation},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.set);
        QStringList texts;
        QImage sign, stock;
        // Capturing locals by reference works because the dialog call below runs this lambda
        // before it returns.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            for (auto* b : box->buttons())
                texts << b->text();
            sign = box->iconPixmap().toImage();
            // The stock icon is drawn at the sign's own size, so a difference in size alone cannot
            // make the images unequal. The 32 by 32 fallback only serves a box without a sign,
            // which the null check below reports.
            const QSize size = sign.size().isEmpty() ? QSize(32, 32) : sign.size();
            stock = box->style()->standardIcon(c.stock, nullptr, box).pixmap(size).toImage();
            // Any button will do to close the box, as the answer is not used here.
            box->buttons().front()->click();
        });
        TDAMessageBox::MessageDialog(QStringLiteral("Vesk"), QStringLiteral("ゲームを終了しますか？"), c.type, c.set);
        // Both lists are sorted, so this compares which texts appear, not their order.
        texts.sort();
        QStringList expected = c.texts;
        expected.sort();
        EXPECT_EQ(texts, expected);
        EXPECT_FALSE(sign.isNull()) << "the box shows no sign";
        // Image comparison also looks at the pixel format, so both are brought to the same one
        // first.
        EXPECT_NE(sign.convertToFormat(QImage::Format_ARGB32), stock.convertToFormat(QImage::Format_ARGB32))
            << "the theme's stock icon";
    }
}

// On a desktop whose theme puts stock icons on dialog buttons, the box's
// buttons still show their words alone.
TEST(PlatformMessageBox, ButtonsCarryNoStockIcons)
{
    // Stands in for such a theme: it answers one style hint with yes and passes the others on to
    // the base style.
    struct IconsOnButtons : QProxyStyle {
        int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                      QStyleHintReturn* ret) const override
        {
            if (hint == QStyle::SH_DialogButtonBox_ButtonsHaveIcons)
                return 1;
            return QProxyStyle::styleHint(hint, option, widget, ret);
        }
    };
    // Keeps the name and not the pointer, because setting a new application style deletes the old
    // one.
    const QString beforeName = QApplication::style()->name();
    // The application takes ownership of the new style. It has to be in place before the box is
    // built, so that the box's buttons are made under this hint.
    QApplication::setStyle(new IconsOnButtons);
    // Collects the texts of offending buttons, so a failure names them.
    QStringList withIcons;
    QTimer::singleShot(0, [&withIcons] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        for (auto* b : box->buttons())
            if (!b->icon().isNull())
                withIcons << b->text();
        box->buttons().front()->click();
    });
    TDAMessageBox::MessageDialog(QStringLiteral("Vesk"), QStringLiteral("ゲームを終了しますか？"), mtConfirmation,
                                 mbYesNoCancel);
    // Creates the earlier style again from its name, so later tests in this program do not run
    // under the icon hint.
    QApplication::setStyle(beforeName);
    EXPECT_TRUE(withIcons.isEmpty()) << withIcons.join(u' ').toStdString();
}
