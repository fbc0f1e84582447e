#pragma once

#include <QString>
#include <QStringView>

namespace korvale {

// `dir` + "/" + `name`, with exactly one "/" between them (none added to an empty `dir`).
QString joinPath(QStringView dir, QStringView name);
// `folder` ending in "/" (an empty folder stays empty).
QString withTrailingSlash(const QString& folder);

}  // namespace korvale
