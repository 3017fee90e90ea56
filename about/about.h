#pragma once
#include <QDialog>

class QLabel;
class QPushButton;
class TLabel_URL_email;

// The About box: product name and version, the maker's badges and lines, and three links.
// It lives only while it is shown; ShowModal makes a fresh one for every showing.
class TfmAbout : public QDialog {
    Q_OBJECT

public:
    explicit TfmAbout(QWidget* owner = nullptr);

    // Creates a box owned by the main window, shows it modally over that window and destroys it
    // when it closes. This is what the main window's "关于..." button does.
    static void ShowModal(QWidget* mainWindow);

    QLabel* Image2;
    QLabel* Image1;
    QPushButton* bnOK;
    QLabel* Label1;
    QLabel* Image3;
    QLabel* Label5;
    TLabel_URL_email* Label_URL_email1;  // product homepage
    TLabel_URL_email* Label_URL_email3;  // maker's homepage
    TLabel_URL_email* Label_URL_email2;  // contact e-mail
    QLabel* Label2;                      // maker's lines
    QLabel* Label3;
    QLabel* Label4;

protected:
    void showEvent(QShowEvent* event) override;

private slots:
    void bnOKClick();
};
