/*
 * Shows variables and items in two tables and lets a double-click edit one value. The data comes
 * through the callbacks of a TDebugSource, each tested before use, so a partly filled source works
 * too. Refresh takes a copy of the item list, while variables and owned counts are read from the
 * source whenever a table is filled. An edit runs from the double-click handler through Ask, is
 * parsed according to its type, is handed to the source, and the table is then filled again from
 * there, so it shows what the source now returns.
 */
#include "ui/debug_window.h"

#include "platform/message_box.h"
#include "ui/dialogs.h"
#include "ui/style.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>

namespace vesk::ui {

namespace {

const QString kNotInteger = QStringLiteral("E: 入力値は整数値ではありません。");
const QString kNotFloat = QStringLiteral("E: 入力値は浮動小数点値ではありません。");
const QString kNotEditable = QStringLiteral("E: 構造体・配列・ポインタは編集できません。");

// These groups decide both how a value is shown and how an answer is parsed. A new type code needs
// a group here as well as a name in DebugTypeName; without one its value cell stays empty and an
// edit is dropped without a message.
bool IsUnsignedCode(int c) { return c == 1 || c == 3 || c == 5; }
bool IsSignedCode(int c) { return c == 2 || c == 4 || c == 6; }
bool IsRealCode(int c) { return c >= 7 && c <= 9; }
bool IsStringCode(int c) { return c == 10 || c == 28; }

// The whole trimmed text has to be a decimal number that fits 64 bits: " 42 " gives 42, while an
// empty text, "1.5" and "0x10" give nullopt.
std::optional<qint64> ParseInt64(const QString& text)
{
    bool ok = false;
    const qint64 v = text.trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(v) : std::nullopt;
}

std::optional<double> ParseReal(const QString& text)
{
    bool ok = false;
    // The user's number format first; "." is always understood as well.
    double v = QLocale::system().toDouble(text.trimmed(), &ok);
    // The second format is tried only after the first has failed, so the user's own format wins
    // where both could read the text.
    if (!ok)
        v = QLocale::c().toDouble(text.trimmed(), &ok);
    return ok ? std::optional<double>(v) : std::nullopt;
}

QTableWidget* MakeGrid(QWidget* parent, const QStringList& columns, const QList<int>& widths)
{
    auto* g = new QTableWidget(0, static_cast<int>(columns.size()), parent);
    g->setHorizontalHeaderLabels(columns);
    g->verticalHeader()->setVisible(false);
    g->verticalHeader()->setDefaultSectionSize(21);
    // Cells cannot be edited in place; changes go through the double-click handlers, which parse
    // and check them.
    g->setEditTriggers(QAbstractItemView::NoEditTriggers);
    g->setSelectionBehavior(QAbstractItemView::SelectRows);
    g->setSelectionMode(QAbstractItemView::SingleSelection);
    // The widths list may be shorter than the columns, because the last column stretches over the
    // remaining space. The item table passes three widths for four columns.
    for (int i = 0; i < widths.size(); ++i)
        g->setColumnWidth(i, widths[i]);
    g->horizontalHeader()->setStretchLastSection(true);
    return g;
}

} // namespace

QString DebugTypeName(int code, bool asBool)
{
    switch (code) {
    // The flag changes only this name; every other code reads the same with or without it.
    case 1: return asBool ? QStringLiteral("bool") : QStringLiteral("unsigned char");
    case 2: return QStringLiteral("char");
    case 3: return QStringLiteral("unsigned short");
    case 4: return QStringLiteral("short");
    case 5: return QStringLiteral("unsigned long");
    case 6: return QStringLiteral("long");
    case 7: return QStringLiteral("float");
    case 8: return QStringLiteral("double");
    case 9: return QStringLiteral("long double");
    case 10:
    case 28: return QStringLiteral("string");
    case 11: return QStringLiteral("(struct)");
    case 12: return QStringLiteral("(array)");
    case 13: return QStringLiteral("void *");
    default: return {};
    }
}

TDebugWindow::TDebugWindow(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("DebugWindow"));
    setWindowTitle(QStringLiteral("デバッグツール"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    ApplyGameStyle(*this);
    resize(395, 601);

    auto* top = new QWidget(this);
    auto* tl = new QVBoxLayout(top);
    tl->setContentsMargins(0, 0, 0, 0);
    tl->addWidget(new QLabel(QStringLiteral("変数マネージャ"), top));
    CheckBox1 = new QCheckBox(QStringLiteral("\"unsigned char\" as bool"), top);
    tl->addWidget(CheckBox1);
    Grid1 = MakeGrid(top, {QStringLiteral("変数名"), QStringLiteral("型"), QStringLiteral("値")}, {100, 100, 150});
    Grid1->setObjectName(QStringLiteral("Grid1"));
    tl->addWidget(Grid1);

    auto* bottom = new QWidget(this);
    auto* bl = new QVBoxLayout(bottom);
    bl->setContentsMargins(0, 0, 0, 0);
    bl->addWidget(new QLabel(QStringLiteral("アイテムマネージャ"), bottom));
    Grid2 = MakeGrid(bottom,
                     {QStringLiteral("アイテム名"), QStringLiteral("アイコンファイル"), QStringLiteral("所持数"),
                      QStringLiteral("説明文")},
                     {90, 100, 50});
    Grid2->setObjectName(QStringLiteral("Grid2"));
    bl->addWidget(Grid2);

    auto* split = new QSplitter(Qt::Vertical, this);
    split->addWidget(top);
    split->addWidget(bottom);
    auto* main = new QVBoxLayout(this);
    main->setContentsMargins(6, 6, 6, 6);
    main->addWidget(split);

    // Both the type name and the value shown for code 1 depend on the box, so a toggle fills the
    // whole table again.
    connect(CheckBox1, &QCheckBox::toggled, this, [this] { FillGrid1(); });
    connect(Grid1, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
        LastRow = row;
        Grid1DblClick();
    });
    connect(Grid2, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
        LastRow2 = row;
        Grid2DblClick();
    });
}

void TDebugWindow::Refresh(TDebugSource source)
{
    FSource = std::move(source);
    Refresh();
}

void TDebugWindow::Refresh()
{
    // The items have to be loaded before FillGrid2, which takes its row count and names from this
    // copy.
    FItems = FSource.Items ? FSource.Items() : std::vector<TDebugItem>{};
    FillGrid1();
    FillGrid2();
}

QString TDebugWindow::Grid1GetValue(int col, int row) const
{
    if (!FSource.VarCount || row < 0 || row >= FSource.VarCount())
        return {};
    if (col == 0)
        return FSource.VarName ? FSource.VarName(row) : QString();
    // Without a type callback the code is 0, which belongs to no group, so the type and value
    // cells both stay empty.
    const int code = FSource.VarType ? FSource.VarType(row) : 0;
    if (col == 1)
        return DebugTypeName(code, CheckBox1->isChecked());
    if (col != 2 || !FSource.GetVar)
        return {};
    const QVariant v = FSource.GetVar(row);
    // This test has to come before the unsigned group, which also contains code 1 and would print
    // the number. With the box checked 0 shows as False and 5 as True.
    if (code == 1 && CheckBox1->isChecked())
        return v.toUInt() != 0 ? QStringLiteral("True") : QStringLiteral("False");
    if (IsUnsignedCode(code))
        return QString::number(v.toUInt());
    if (IsSignedCode(code))
        return QString::number(v.toInt());
    // Fifteen significant digits hide binary rounding noise: a stored 0.1 shows as 0.1, not as
    // 0.10000000000000001.
    if (IsRealCode(code))
        return QString::number(v.toDouble(), 'g', 15);
    if (IsStringCode(code))
        return v.toString();
    return {};
}

QString TDebugWindow::Grid2GetValue(int col, int row) const
{
    if (row < 0 || row >= static_cast<int>(FItems.size()))
        return {};
    const TDebugItem& item = FItems[static_cast<size_t>(row)];
    switch (col) {
    case 0: return item.Name;
    case 1: return item.Icon;
    case 2: {
        // The count arrives as text; an empty answer, or no callback at all, shows as 0.
        const QString n = FSource.OwnedCount ? FSource.OwnedCount(item.Name) : QString();
        return n.isEmpty() ? QStringLiteral("0") : n;
    }
    case 3: return item.Description;
    default: return {};
    }
}

void TDebugWindow::FillGrid1()
{
    // The table owns its cell items and deletes those that are replaced or cut off, so filling it
    // repeatedly leaks nothing.
    const int rows = FSource.VarCount ? FSource.VarCount() : 0;
    Grid1->setRowCount(rows);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < 3; ++c)
            Grid1->setItem(r, c, new QTableWidgetItem(Grid1GetValue(c, r)));
}

void TDebugWindow::FillGrid2()
{
    const int rows = static_cast<int>(FItems.size());
    Grid2->setRowCount(rows);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < 4; ++c)
            Grid2->setItem(r, c, new QTableWidgetItem(Grid2GetValue(c, r)));
}

std::optional<QString> TDebugWindow::Ask(const QString& caption, const QString& prompt, const QString& def)
{
    // An installed InputQuery takes the place of the dialog. In both cases nullopt means that
    // nothing is to be changed, which differs from an empty text.
    if (InputQuery)
        return InputQuery(caption, prompt, def);
    TFormInputQuery q(this);
    return q.Ask(caption, prompt, def);
}

void TDebugWindow::Tell(const QString& text)
{
    if (Message)
        Message(text);
    else
        platform::TDAMessageBox::MessageDialog(windowTitle(), text, platform::mtError,
                                               platform::MsgDlgSet(platform::mbOK), 0, this);
}

void TDebugWindow::Grid1DblClick()
{
    const int count = FSource.VarCount ? FSource.VarCount() : 0;
    if (LastRow < 0 || LastRow >= count || !FSource.SetVar)
        return;
    // The row is copied before the question is asked, so the answer is written to the row whose
    // value was shown even if LastRow changes meanwhile.
    const int row = LastRow;
    const QString current = Grid1GetValue(2, row);
    const QString name = FSource.VarName ? FSource.VarName(row) : QString();
    const std::optional<QString> answer = Ask(QStringLiteral("変数の編集"), name, current);
    if (!answer)
        return;
    const int code = FSource.VarType ? FSource.VarType(row) : 0;
    if (IsUnsignedCode(code) || IsSignedCode(code)) {
        QString text = *answer;
        // With the box checked the dialog offers "True" or "False" for code 1, so these words have
        // to be accepted back. They work for the other integer codes too, and plain numbers still
        // pass.
        if (CheckBox1->isChecked()) {
            if (text.trimmed().compare(QStringLiteral("true"), Qt::CaseInsensitive) == 0)
                text = QStringLiteral("1");
            else if (text.trimmed().compare(QStringLiteral("false"), Qt::CaseInsensitive) == 0)
                text = QStringLiteral("0");
        }
        // Parsing in 64 bits lets the full unsigned range through before the cut to 32 bits. An
        // answer of 4294967295 stays so for an unsigned code and becomes -1 for a signed one; -1
        // for an unsigned code becomes 4294967295.
        const auto v = ParseInt64(text);
        if (!v) {
            Tell(kNotInteger);
            return;
        }
        // The low 32 bits, as the variable holds them.
        if (IsUnsignedCode(code))
            FSource.SetVar(row, QVariant(static_cast<uint32_t>(static_cast<quint64>(*v))));
        else
            FSource.SetVar(row, QVariant(static_cast<int32_t>(static_cast<uint32_t>(static_cast<quint64>(*v)))));
    }
    else if (IsRealCode(code)) {
        const auto v = ParseReal(*answer);
        if (!v) {
            Tell(kNotFloat);
            return;
        }
        FSource.SetVar(row, QVariant(*v));
    }
    else if (IsStringCode(code))
        FSource.SetVar(row, QVariant(*answer));
    else if (code >= 11 && code <= 13) {
        // Returns without filling the table, since nothing was written.
        Tell(kNotEditable);
        return;
    }
    FillGrid1();
}

void TDebugWindow::Grid2DblClick()
{
    if (LastRow2 < 0 || LastRow2 >= static_cast<int>(FItems.size()) || !FSource.SetOwnedCount)
        return;
    // The name is copied out of FItems before the question, so the write does not depend on the
    // list or LastRow2 staying as they were.
    const QString name = FItems[static_cast<size_t>(LastRow2)].Name;
    const std::optional<QString> answer = Ask(QStringLiteral("アイテム所持数の編集"), name, Grid2GetValue(2, LastRow2));
    if (!answer)
        return;
    const auto v = ParseInt64(*answer);
    if (!v) {
        Tell(kNotInteger);
        return;
    }
    // The owned list keeps counts as 32-bit numbers.
    FSource.SetOwnedCount(name, static_cast<int32_t>(static_cast<uint32_t>(static_cast<quint64>(*v))));
    // Only the count can have changed, so FItems is not loaded again; Grid2GetValue asks the
    // source for the counts anew.
    FillGrid2();
}

} // namespace vesk::ui
