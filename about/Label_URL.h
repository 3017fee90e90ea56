#pragma once
#include <QLabel>
#include <QString>
#include <functional>

class QUrl;

// A text label that works as a link: blue, underlined, with the hand pointer. A click runs the
// label's OnClick handler when one is set; otherwise it asks the desktop to open email_URL (a web
// address, or a "mailto:" address for e-mail), or says that there is nothing to open.
class TLabel_URL_email : public QLabel {
    Q_OBJECT
    Q_PROPERTY(QString email_URL READ email_URL WRITE setEmail_URL)

public:
    // A click handler; it receives the label that was clicked.
    using TNotifyEvent = std::function<void(QObject* sender)>;
    // Hands a target to the desktop; the answer is not examined.
    using UrlOpener = std::function<bool(const QUrl& target)>;

    explicit TLabel_URL_email(QWidget* owner = nullptr);

    // The link target, kept exactly as given.
    QString email_URL() const { return m_email_URL; }
    void setEmail_URL(const QString& target) { m_email_URL = target; }

    // The handler that replaces the built-in click behaviour; empty by default.
    const TNotifyEvent& OnClick() const { return m_onClick; }
    void setOnClick(TNotifyEvent handler) { m_onClick = std::move(handler); }

    // Runs what a click of the label does.
    void Click();

    // Replaces the way every link label hands its target to the desktop (normally
    // QDesktopServices::openUrl) and returns the opener that was in place. An empty opener
    // restores the desktop's.
    static UrlOpener SetUrlOpener(UrlOpener opener);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString m_email_URL;
    TNotifyEvent m_onClick;
    bool m_pressed = false;  // a left press began on the label
};

// The title and text of the box shown for a link without a target.
inline constexpr char16_t NoTargetTitle[] = u"No e-mail nor URL specified in e_mail_URL";
inline constexpr char16_t NoTargetText[] = u"Data Error";
