#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>

#include <QList>
#include <utility>

// JSON text of an object whose keys keep the order given (QJsonObject sorts its keys). Nested
// values are encoded compactly.
using JsonMembers = QList<std::pair<QString, QJsonValue>>;
QByteArray orderedJsonObject(const JsonMembers& members);
