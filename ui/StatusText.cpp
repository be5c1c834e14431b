/*
 * Turns the figures of a finished command, a folder check or one checked picture into Chinese text
 * for the window. StatusText takes a CommandReport, puts the command's name in front and either
 * gives the reason it did not run or hands over to DoneText, which builds on the small helpers for
 * measures, shape conditions, verdicts and grid origin. ColorMeasureWords and ShapeWords use the
 * same helpers without a report, and CheckDetailText joins the two for a tooltip. The functions
 * keep no state, so the text depends on the argument alone.
 */
#include "ui/StatusText.h"

#include <cstddef>
#include <string>

#include "imaging/Rules.h"
#include "ui/ReasonText.h"

namespace tarquel {

namespace {

QString CommandName(SessionCommand command) {
  // With no default case, a compiler can warn when a new command has no name here; a value outside
  // the enumerators falls through to the empty string.
  switch (command) {
    case SessionCommand::kDilate:
      return QStringLiteral("膨胀");
    case SessionCommand::kErode:
      return QStringLiteral("腐蚀");
    case SessionCommand::kColorRecognition:
      return QStringLiteral("颜色识别");
    case SessionCommand::kEdgeDetect:
      return QStringLiteral("边缘检测");
    case SessionCommand::kShapeRecognition:
      return QStringLiteral("形状识别");
    case SessionCommand::kCombinedRecognition:
      return QStringLiteral("综合识别");
  }
  return QString();
}

QString FromUtf8(const std::string& text) {
  // The size is passed along, so the text need not end in a zero byte; bytes that are not valid
  // UTF-8 become replacement characters.
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A bound with the digits that tell it from its neighbours: 259.5, 148.2857143, 519.
QString BoundText(double bound) {
  return QString::number(bound, 'g', 10);
}

QString Size(const CommandReport& report) {
  return QStringLiteral("%1×%2").arg(report.gridWidth).arg(report.gridHeight);
}

// "，掩码来自 candles.jpg" when the grid the command used was built from another picture.
QString Provenance(const CommandReport& report, const QString& grid) {
  if (!report.gridFromOtherPicture) {
    return QString();
  }
  const QString source =
      report.gridSource.empty() ? QStringLiteral("之前的图像") : FromUtf8(report.gridSource);
  // Both places are filled in one pass, so a "%1" inside a file name stays as text.
  return QStringLiteral("（%1来自 %2）").arg(grid, source);
}

// The colour measure against the threshold, as a true statement.
QString MeasureText(int32_t measure) {
  // The sign comes from ColorVerdict, not from a comparison made here, so in ColorMeasureWords the
  // sign and the verdict after it cannot disagree.
  return QStringLiteral("火焰色像素 %1 %2 %3")
      .arg(measure)
      .arg(ColorVerdict(measure) != 0 ? QStringLiteral(">") : QStringLiteral("≤"))
      .arg(kFirePixelThreshold);
}

// One condition as it compared: "上行首个边缘列 212 ≤ 259.5", "第 137 行没有边缘像素".
QString ConditionText(const ShapeEvidence& shape, ShapeCondition condition) {
  const ShapeCheck& check = shape.check(condition);
  struct Wording {
    const char* figure;
    const char* held;
    const char* failed;
  };
  // Indexed by the condition's numeric value, so the rows must stay in the order of the
  // ShapeCondition enumerators.
  static constexpr Wording kWordings[kShapeConditionCount] = {
      {"顶部边缘像素 %1，底部 %2", "<", "≥"}, {"上行首个边缘列 %1", ">", "≤"},
      {"上行边缘跨度 %1", ">", "≤"},          {"下行首个边缘列 %1", "<", "≥"},
      {"下行边缘跨度 %1", ">", "≤"},
  };
  const Wording& wording = kWordings[static_cast<std::size_t>(condition)];
  // Without a value there is nothing to compare, so the text names the empty row instead: the
  // upper one for the two upper-row conditions, else the lower one.
  if (!check.value) {
    const bool upper = condition == ShapeCondition::kUpperStartsRight ||
                       condition == ShapeCondition::kUpperSpansWide;
    return QStringLiteral("第 %1 行没有边缘像素").arg(upper ? shape.upper.row : shape.lower.row);
  }
  const qlonglong value = static_cast<qlonglong>(*check.value);
  const QString comparison = QString::fromUtf8(check.held ? wording.held : wording.failed);
  // The bound here is itself a pixel count, the bottom's, so it is printed as a whole number with
  // its own label.
  if (condition == ShapeCondition::kTopBelowBottom) {
    return QStringLiteral("顶部边缘像素 %1 %2 底部 %3")
        .arg(value)
        .arg(comparison)
        .arg(static_cast<qlonglong>(check.bound));
  }
  // For a value of 212 against a bound of 259.5 where "greater than" failed, the pieces join to
  // "上行首个边缘列 212 ≤ 259.5".
  return QString::fromUtf8(wording.figure).arg(value) + QLatin1Char(' ') + comparison +
         QLatin1Char(' ') + BoundText(check.bound);
}

QString ShapeText(const ShapeEvidence& shape) {
  // Tested before firstFailed, since an empty firstFailed is read below as all five conditions
  // holding.
  if (shape.tooShort) {
    return QStringLiteral("图像不足 %1 行，无法检验形状").arg(kFewestShapeRows);
  }
  if (!shape.firstFailed) {
    return QStringLiteral("五项条件均成立");
  }
  const ShapeCondition failed = *shape.firstFailed;
  return QStringLiteral("条件 %1 不成立（%2）")
      .arg(QString::fromLatin1(ShapeConditionName(failed).data(),
                               static_cast<qsizetype>(ShapeConditionName(failed).size())),
           ConditionText(shape, failed));
}

QString Verdict(bool fire) {
  return fire ? QStringLiteral("有火") : QStringLiteral("无火");
}

QString DoneText(const CommandReport& report) {
  // A count the report does not carry is shown as 0.
  const qlonglong marked = report.markedCells ? static_cast<qlonglong>(*report.markedCells) : 0;
  switch (report.command) {
    case SessionCommand::kDilate:
      return QStringLiteral("火焰色像素 %1 个，两次膨胀后 %2 个（%3）")
          .arg(report.ruleCells ? static_cast<qlonglong>(*report.ruleCells) : 0)
          .arg(marked)
          .arg(Size(report));
    case SessionCommand::kErode:
      return QStringLiteral("腐蚀后掩码像素 %1 个（%2）").arg(marked).arg(Size(report)) +
             Provenance(report, QStringLiteral("掩码"));
    case SessionCommand::kColorRecognition:
      // The verdict is the one the session reported; it is not worked out again from the measure.
      return MeasureText(report.colorMeasure.value_or(0)) + QStringLiteral("，") +
             Verdict(report.fire) + Provenance(report, QStringLiteral("掩码"));
    case SessionCommand::kEdgeDetect:
      return QStringLiteral("边缘像素 %1 个（%2）").arg(marked).arg(Size(report));
    case SessionCommand::kShapeRecognition:
      // Precondition: a done shape report carries its shape evidence.
      return ShapeText(*report.shape) + QStringLiteral("，") + Verdict(report.fire) +
             Provenance(report, QStringLiteral("边缘图"));
    case SessionCommand::kCombinedRecognition:
      // A missing colour measure is how the report tells that the shape half failed and the colour
      // half was not run. With a measure present the shape passed, and fire decides between the
      // two remaining texts, for example "形状通过；颜色通过：火焰色像素 419 > 90，有火".
      if (!report.colorMeasure) {
        return QStringLiteral("形状未通过：") + ShapeText(*report.shape) +
               QStringLiteral("；未做颜色识别，无火");
      }
      if (!report.fire) {
        return QStringLiteral("形状通过；颜色未通过：") + MeasureText(*report.colorMeasure) +
               QStringLiteral("，无火");
      }
      return QStringLiteral("形状通过；颜色通过：") + MeasureText(*report.colorMeasure) +
             QStringLiteral("，有火");
  }
  return QString();
}

}  // namespace

QString ColorMeasureWords(int32_t measure) {
  // There is no report to take the verdict from, so it is derived from the measure itself.
  return MeasureText(measure) + QStringLiteral("，") + Verdict(ColorVerdict(measure) != 0);
}

QString ShapeWords(const ShapeEvidence& shape) {
  return ShapeText(shape) + QStringLiteral("，") + Verdict(shape.Verdict() != 0);
}

QString CheckStatusText(const CheckProgress& progress) {
  const auto counts = [&] {
    return QStringLiteral("有火 %1 张，无火 %2 张，无法读取 %3 张")
        .arg(progress.fire)
        .arg(progress.noFire)
        .arg(progress.unreadable);
  };
  // The store's message, as it stands, after the line of the check.
  const QString store = progress.storeProblem.empty() ? QString()
                                                      : QStringLiteral("；结果库未能使用：") +
                                                            FromUtf8(progress.storeProblem);
  switch (progress.phase) {
    case CheckPhase::kIdle:
      // An empty text makes the dialog's SetStatusLine leave out the check's line.
      return QString();
    case CheckPhase::kRunning:
      // The arg calls bind to the literal before "+", so they fill only "%1/%2"; counts() arrives
      // already filled in. With 3 of 11 done it begins "全部检查：已检查 3/11 张，".
      return QStringLiteral("全部检查：已检查 %1/%2 张，")
                 .arg(progress.checked)
                 .arg(progress.total) +
             counts() + QStringLiteral("（Esc 取消）") + store;
    case CheckPhase::kFinished:
      return QStringLiteral("全部检查：%1 张图片，").arg(progress.total) + counts() +
             QStringLiteral("，用时 %1 秒").arg(progress.seconds, 0, 'f', 1) + store;
    case CheckPhase::kCancelled:
      return QStringLiteral("全部检查已取消：已检查 %1/%2 张，")
                 .arg(progress.checked)
                 .arg(progress.total) +
             counts() + store;
  }
  return QString();
}

// For display only: the dialog sorts the column by the stored verdict number, so rewording these
// does not change the order.
QString CheckVerdictText(CheckVerdict verdict) {
  switch (verdict) {
    case CheckVerdict::kFire:
      return QStringLiteral("有火");
    case CheckVerdict::kNoFire:
      return QStringLiteral("无火");
    case CheckVerdict::kUnreadable:
      return QStringLiteral("无法读取");
  }
  return QString();
}

QString CheckDetailText(const PictureCheck& check) {
  // An unreadable picture has a reason to show, so this returns before the analysis figures are
  // used.
  if (check.verdict == CheckVerdict::kUnreadable) {
    return ReasonText(check.reason);
  }
  // Each half ends in its own verdict, so one tooltip may say 有火 for the colour and 无火 for the
  // shape.
  return QStringLiteral("颜色：") + ColorMeasureWords(check.analysis.colorMeasure) +
         QStringLiteral("；形状：") + ShapeWords(check.analysis.shapeEvidence) +
         (check.cached ? QStringLiteral("（取自结果库）") : QString());
}

QString StatusText(const CommandReport& report) {
  QString text = CommandName(report.command) + QStringLiteral("：");
  switch (report.outcome) {
    case CommandOutcome::kDone:
      return text + DoneText(report);
    case CommandOutcome::kNoImage:
      return text + QStringLiteral("未执行，没有选择图像");
    case CommandOutcome::kNeedsGrid:
      // Names the command that builds the needed grid: shape recognition is sent to edge
      // detection, any other command to dilation. Erosion without a mask gives "腐蚀：未执行，请先执行“膨胀”".
      return text + (report.command == SessionCommand::kShapeRecognition
                         ? QStringLiteral("未执行，请先执行“边缘检测”")
                         : QStringLiteral("未执行，请先执行“膨胀”"));
    case CommandOutcome::kOutOfMemory:
      return text + QStringLiteral("未完成，内存不足");
  }
  // An outcome outside the enumerators leaves just the command's name and the colon.
  return text;
}

}  // namespace tarquel
