// A file manager's window as far as a drag goes: a press on it starts a drag of the files and
// folders named on the command line, as file URLs. Run by the drag test under a real X server:
//   drag_source PATH...
// Once shown it prints the screen position of its middle ("x y"), where the test presses.
#include <QApplication>
#include <QDrag>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>
#include <QUrl>
#include <cstdio>

namespace {

class DragSource : public QLabel {
public:
    explicit DragSource(QList<QUrl> urls)
        : QLabel(QStringLiteral("drag me")), urls_(std::move(urls)) {
        setWindowTitle(QStringLiteral("drag source"));
        setAlignment(Qt::AlignCenter);
        resize(200, 120);
    }

protected:
    void mousePressEvent(QMouseEvent*) override {
        auto* mime = new QMimeData;
        mime->setUrls(urls_);
        auto* drag = new QDrag(this);
        drag->setMimeData(mime);
        drag->exec(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, Qt::CopyAction);
    }

private:
    QList<QUrl> urls_;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QList<QUrl> urls;
    for (int i = 1; i < argc; ++i) urls << QUrl::fromLocalFile(QString::fromLocal8Bit(argv[i]));
    DragSource source(urls);
    source.move(20, 20);
    source.show();
    // Told once the window manager has framed and placed it.
    QTimer::singleShot(800, [&] {
        const QPoint middle = source.mapToGlobal(source.rect().center());
        std::printf("%d %d\n", middle.x(), middle.y());
        std::fflush(stdout);
    });
    return app.exec();
}
