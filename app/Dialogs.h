#pragma once
#include <QFileDialog>
#include <QString>

// The main window's file-open dialog, shared by adding sources and reading a progress file.
// Several files may be chosen, and a typed name need not exist.
class OpenFileDialog : public QFileDialog {
    Q_OBJECT

public:
    explicit OpenFileDialog(QWidget* parent = nullptr);

    // Shows every file, under the filter name "*.*".
    void useAllFilesFilter();
    // Shows the progress files of `folder`, "Velmora 进度文件(*.scd)", with no name proposed.
    void useProgressFilter(const QString& folder);

public slots:
    void accept() override;
};

// The folder dialog of "选择目标": it returns the folder shown or chosen, or whatever path was
// typed, also one that does not exist (a run then takes it as a target file).
class FolderDialog : public QFileDialog {
    Q_OBJECT

public:
    explicit FolderDialog(QWidget* parent = nullptr);

    // The accepted path: a typed absolute path as typed, a typed relative name taken inside the
    // folder the dialog shows, or the highlighted (or shown) folder when nothing was typed.
    QString chosenPath() const { return chosen_; }

public slots:
    void accept() override;

private:
    QString chosen_;
};

// Asks for one line of at most 255 characters, starting with `value` selected. OK returns the
// line as it stands (possibly empty); Cancel returns `value` unchanged.
QString InputBox(QWidget* parent, const QString& title, const QString& prompt,
                 const QString& value);
