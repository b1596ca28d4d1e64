// The output folder the window proposes when an export file is picked.
#pragma once

#include <QString>

namespace keldora {

// The folder part of a path. Backslash, slash and colon all separate, so that
// paths written on Windows split as they would there. A separator that ends a
// folder name is dropped; one after a drive's colon or another separator stays.
QString DirectoryPart(const QString& path);

// DirectoryPart(chosenFile) joined with "output" by one slash (none is added
// when the folder part already ends with a slash, as "/" does).
QString DefaultOutputFolder(const QString& chosenFile);

}  // namespace keldora
