// Measures the window's folder check on a folder: how long "全部检查" takes from the command to
// its last result, and how long the window's thread went without a frame meanwhile. A probe
// window repaints itself as fast as the event loop lets it; the longest gap between two of
// its frames is how long the window would have been frozen. Prints one JSON object per run
// and then each picture's verdict as the list shows it, for scripts/folder-check-timing.sh.
//
//   tarquel_check_timing FOLDER [RUNS]
//
// Runs on whatever platform Qt is given (offscreen by default, or a real X display).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QTest>
#include <QTreeWidget>
#include <QWidget>

#include "ui/TarquelDlg.h"

namespace {

class FrameProbe : public QWidget {
 public:
  FrameProbe() {
    setWindowTitle(QStringLiteral("frame probe"));
    resize(64, 64);
  }
  void Start() {
    m_gaps.clear();
    m_clock.start();
    m_last = 0;
    m_running = true;
    update();
  }
  void Stop() { m_running = false; }
  qint64 LongestGapMicroseconds() const {
    return m_gaps.empty() ? 0 : *std::max_element(m_gaps.begin(), m_gaps.end());
  }
  std::size_t frames() const { return m_gaps.size(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), (m_gaps.size() % 2) != 0 ? Qt::darkGray : Qt::lightGray);
    if (!m_running) {
      return;
    }
    const qint64 now = m_clock.nsecsElapsed() / 1000;
    m_gaps.push_back(now - m_last);
    m_last = now;
    update();  // the next frame as soon as the event loop comes round again
  }

 private:
  QElapsedTimer m_clock;
  qint64 m_last = 0;
  bool m_running = false;
  std::vector<qint64> m_gaps;
};

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: tarquel_check_timing FOLDER [RUNS]\n");
    return 2;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  const std::string folder = argv[1];
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Tarquel check timing"));

  tarquel::CTarquelDlg dialog;
  dialog.SetMessageSink([](tarquel::MessageOwner, const QString&, const QString& text) {
    std::fprintf(stderr, "message: %s\n", text.toLocal8Bit().constData());
  });
  dialog.show();
  FrameProbe probe;
  probe.show();
  if (!QTest::qWaitForWindowExposed(&dialog) || !QTest::qWaitForWindowExposed(&probe)) {
    std::fprintf(stderr, "tarquel_check_timing: the windows did not show\n");
    return 1;
  }
  dialog.Start(folder);

  for (int run = 0; run < runs; ++run) {
    QTest::qWait(200);  // settled
    probe.Start();
    QElapsedTimer clock;
    clock.start();
    dialog.OnCheckAll();
    while (dialog.CheckRunning()) {
      QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    probe.Stop();
    std::printf(
        "{\"run\":%d,\"pictures\":%zu,\"seconds\":%.3f,\"frames\":%zu,"
        "\"longest_frame_gap_ms\":%.1f}\n",
        run, dialog.checkProgress().checked, seconds, probe.frames(),
        static_cast<double>(probe.LongestGapMicroseconds()) / 1000.0);
  }
  auto* list = dialog.findChild<QTreeWidget*>(QStringLiteral("IDC_IMAGE_LIST"));
  for (int i = 0; i < list->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* item = list->topLevelItem(i);
    std::printf("%s\t%s\n", item->data(0, Qt::UserRole).toByteArray().constData(),
                item->text(1).toUtf8().constData());
  }
  return 0;
}
