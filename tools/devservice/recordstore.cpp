#include "recordstore.h"

#include <QDebug>
#include <QJsonDocument>

RecordStore::RecordStore(const QString &filePath)
    : _path(filePath)
{
}

void RecordStore::load()
{
    QFile file(_path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    int lineNumber = 0;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        ++lineNumber;
        if (line.isEmpty())
            continue;
        const QJsonDocument doc = QJsonDocument::fromJson(line);
        if (!doc.isObject()) {
            qWarning().noquote() << QStringLiteral("%1:%2: damaged entry skipped").arg(_path).arg(lineNumber);
            continue;
        }
        _entries.append(doc.object());
        _nextId = qMax(_nextId, doc.object().value("id").toInt() + 1);
    }
}

int RecordStore::append(QJsonObject entry)
{
    const int id = _nextId++;
    entry.insert("id", id);
    _entries.append(entry);
    QFile file(_path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append) ||
        file.write(QJsonDocument(entry).toJson(QJsonDocument::Compact) + '\n') < 0 || !file.flush())
        qWarning().noquote() << QStringLiteral("cannot write %1: %2").arg(_path, file.errorString());
    return id;
}
