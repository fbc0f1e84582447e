#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <utility>
#include <vector>

namespace korvale::httpserver {

using TemplateTags = std::vector<std::pair<QByteArray, QByteArray>>;

// Replaces each tag "<#name>" or "<#name parameter>" by the value given for that name (names
// compared in upper case); a tag without a value is removed. A <#TABLE_ROWS ...> block up to
// its matching <#/TABLE_ROWS> (or </#TABLE_ROWS>) has no row source and produces nothing.
// Text outside tags is copied unchanged.
QByteArray fillTemplate(QByteArrayView text, const TemplateTags& tags);

}  // namespace korvale::httpserver
