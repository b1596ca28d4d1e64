/*
 * Builds the count phrases from CountText and PicturesWord; StoppedLine prefixes DoneOfTotal.
 */
#include "app/OutcomeTexts.h"

#include <QLocale>

namespace keldora {

QString CountText(size_t n) {
  // Built once, on first use.
  static const QLocale english(QLocale::English, QLocale::UnitedStates);
  return english.toString(static_cast<qulonglong>(n));
}

QString PicturesWord(size_t n) { return n == 1 ? QStringLiteral("picture") : QStringLiteral("pictures"); }

QString DoneOfTotal(size_t done, size_t total) {
  // The noun follows the total: "1 of 2 pictures done".
  return QStringLiteral("%1 of %2 %3 done").arg(CountText(done), CountText(total), PicturesWord(total));
}

QString StoppedLine(size_t done, size_t total) { return QStringLiteral("Stopped: ") + DoneOfTotal(done, total); }

}  // namespace keldora
