#pragma once
// The developer's window ("デバッグツール"): the script's global variables with
// type and value, and the defined items with their counts; a double click
// edits a value. It reads and writes through a source the window wiring
// fills from the running story (the script host locks the variables).
#include <QDialog>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>
#include <vector>

class QCheckBox;
class QTableWidget;

namespace vesk::ui {

struct TDebugItem {
    QString Name, Icon, Description;
};

struct TDebugSource {
    std::function<int()> VarCount;
    std::function<QString(int)> VarName;
    std::function<int(int)> VarType; // the base type code of the runtime
    std::function<QVariant(int)> GetVar;
    std::function<void(int, const QVariant&)> SetVar;
    std::function<std::vector<TDebugItem>()> Items;
    // The owned count of an item as the owned list holds it ("" when none).
    std::function<QString(const QString&)> OwnedCount;
    std::function<void(const QString&, int)> SetOwnedCount;
};

// The type column of a base type code ("bool" for 1 while `asBool`).
QString DebugTypeName(int code, bool asBool);

class TDebugWindow : public QDialog {
    Q_OBJECT
public:
    explicit TDebugWindow(QWidget* parent = nullptr);
    // Sync code 18: takes the story's variables and items and fills both grids.
    void Refresh(TDebugSource source);
    void Refresh();

    QString Grid1GetValue(int col, int row) const;
    QString Grid2GetValue(int col, int row) const;
    void Grid1DblClick();
    void Grid2DblClick();
    int LastRow = -1, LastRow2 = -1;

    // The question (caption, prompt, default): nullopt on cancel; and the
    // error notice. Tests answer them; default: the input dialog and a box.
    std::function<std::optional<QString>(const QString&, const QString&, const QString&)> InputQuery;
    std::function<void(const QString&)> Message;

    QTableWidget* Grid1;
    QTableWidget* Grid2;
    QCheckBox* CheckBox1;

private:
    void FillGrid1();
    void FillGrid2();
    std::optional<QString> Ask(const QString& caption, const QString& prompt, const QString& def);
    void Tell(const QString& text);
    TDebugSource FSource;
    std::vector<TDebugItem> FItems;
};

} // namespace vesk::ui
