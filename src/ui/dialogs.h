#pragma once
// The small windows around the main window: the font dialog, the one-line
// input, the version window and the keyboard shortcut list. Each is built on
// first use (nothing of them is needed to reach the first line).
#include <QDialog>
#include <QFont>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSlider;
class QTableWidget;

namespace vesk::ui {

// The installed families offered by the font dialog: families that can write
// Japanese, without the vertical "@" variants, sorted, no duplicates.
QStringList GetFontList();

class TFontChangeDlg : public QDialog {
    Q_OBJECT
public:
    explicit TFontChangeDlg(QWidget* parent = nullptr);
    // Fills ListBox1 (again after the private fonts are registered).
    void Scanning();
    void Scanning(const QStringList& families);
    // The dialog's state is the sample's font; the size goes in pixels.
    QFont SampleFont() const;
    void SetSampleFont(const QFont& f);
    // The text label's size over the speaker label's, negated (the caller's).
    int DiffTag = 0;

    QListWidget* ListBox1;
    QLabel* Label4;
    QSlider* TrackBar1; // size in half pixels, 16 to 30
    QCheckBox* CheckBox1;
    QPushButton* Button1;
    QPushButton* Button2;
    QTimer Timer1;
    // Selects the sample's family and scrolls it to the fourth visible row.
    void Timer1Timer();

protected:
    void showEvent(QShowEvent* e) override;
};

class TFormInputQuery : public QDialog {
    Q_OBJECT
public:
    explicit TFormInputQuery(QWidget* parent = nullptr);
    // Modal; the edited text after OK, else `def` unchanged.
    QString ShowDialog(const QString& caption, const QString& prompt, const QString& def);
    // The same question; nullopt when the window was closed without OK.
    std::optional<QString> Ask(const QString& caption, const QString& prompt, const QString& def);
    QLabel* Label1;
    QLineEdit* Edit1;
    QPushButton* Button2;
    static constexpr int MaxLength = 512;
};

// The texts of the configuration record that the version window shows.
struct TVersionTexts {
    QString GameTitle, Edition, SubVersion, MakerName, WebSite;
};
// The first line of the version window.
QString VersionLine();

class TFormVersion : public QDialog {
    Q_OBJECT
public:
    explicit TFormVersion(QWidget* parent = nullptr);
    void SetTexts(const TVersionTexts& t);
    QLabel *Label1, *Label3, *Label5, *Label6, *Label7;

protected:
    void mouseReleaseEvent(QMouseEvent* e) override;
};

struct TShortCutRow {
    QString Keys, Description;
};
// The rows of the shortcut list, keys named for this platform.
QList<TShortCutRow> ShortCutRows();

class TViewShortCuts : public QDialog {
    Q_OBJECT
public:
    explicit TViewShortCuts(QWidget* parent = nullptr);
    QTableWidget* StringGrid1;
};

// Places a dialog over the middle of its owner.
void CentreOn(QWidget& dialog, const QWidget* owner);

} // namespace vesk::ui
