#include "app/DefaultFolder.h"

namespace keldora {

namespace {

bool IsSeparator(QChar c) { return c == u'\\' || c == u'/' || c == u':'; }

}  // namespace

QString DirectoryPart(const QString& path) {
  // i counts characters from 1, as the position of the last separator.
  qsizetype i = 0;
  for (qsizetype k = path.size(); k > 0; --k) {
    if (IsSeparator(path[k - 1])) {
      i = k;
      break;
    }
  }
  if (i > 1 && path[i - 1] != u':' && !IsSeparator(path[i - 2])) --i;
  return path.left(i);
}

QString DefaultOutputFolder(const QString& chosenFile) {
  const QString folder = DirectoryPart(chosenFile);
  return folder.endsWith(u'/') ? folder + QStringLiteral("output") : folder + QStringLiteral("/output");
}

}  // namespace keldora
