// A drag source for the tests in a real X window: a small window that, when the mouse is
// pressed in it and moved, starts a drag of the files named on its command line (as
// text/uri-list, the bytes of each path percent-encoded, so a name that is not UTF-8 arrives
// as it is spelt), as a file manager would. It prints how each drag ended and runs until it
// is ended.
//
//   tarquel_drag_source FILE...

#include <cstdio>

#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QUrl>
#include <QWidget>

namespace {

class DragSource : public QWidget {
 public:
  explicit DragSource(QList<QUrl> urls) : m_urls(std::move(urls)) {
    setWindowTitle(QStringLiteral("drag source"));
    resize(160, 100);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(40, 90, 160));
    painter.setPen(Qt::white);
    painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("drag me"));
  }
  void mousePressEvent(QMouseEvent* event) override { m_pressedAt = event->position().toPoint(); }
  void mouseMoveEvent(QMouseEvent* event) override {
    if (!(event->buttons() & Qt::LeftButton) ||
        (event->position().toPoint() - m_pressedAt).manhattanLength() < 4) {
      return;
    }
    auto* data = new QMimeData;
    data->setUrls(m_urls);
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    const Qt::DropAction action = drag->exec(Qt::CopyAction);
    std::printf("drag ended: %s\n", action == Qt::CopyAction ? "copied" : "refused");
    std::fflush(stdout);
  }

 private:
  QList<QUrl> m_urls;
  QPoint m_pressedAt;
};

}  // namespace

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  QList<QUrl> urls;
  for (int i = 1; i < argc; ++i) {
    urls.append(
        QUrl::fromEncoded(QByteArray("file://") + QByteArray(argv[i]).toPercentEncoding("/")));
  }
  DragSource source(urls);
  source.show();
  return application.exec();
}
