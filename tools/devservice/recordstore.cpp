/*
 * Keeps records as one JSON object per line, both in an append-only file and in memory. load()
 * reads the file, append() numbers each new record and appends it, and records with "accepted":
 * false are counted so that trim() can drop the oldest of them from memory once more than the
 * limit are kept. The file is rewritten from memory only when it holds more than twice the limit
 * of such records.
 */
#include "recordstore.h"

#include <QDebug>
#include <QJsonDocument>
#include <QSaveFile>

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
        // Ids continue after the highest one seen, so lines with ids 1, 7 and 3 make the next id
        // 8; a record without an id counts as 0.
        _nextId = qMax(_nextId, doc.object().value("id").toInt() + 1);
        if (isRejected(doc.object())) {
            ++_rejectedKept;
            ++_rejectedInFile;
        }
    }
    trim();
}

int RecordStore::append(QJsonObject entry)
{
    const int id = _nextId++;
    entry.insert("id", id);
    _entries.append(entry);
    QFile file(_path);
    // A failed write is only logged; the record stays in memory and keeps its id.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append) ||
        file.write(QJsonDocument(entry).toJson(QJsonDocument::Compact) + '\n') < 0 || !file.flush())
        qWarning().noquote() << QStringLiteral("cannot write %1: %2").arg(_path, file.errorString());
    if (isRejected(entry)) {
        ++_rejectedKept;
        ++_rejectedInFile;
        trim();
    }
    return id;
}

void RecordStore::setMaxRejected(int count)
{
    _maxRejected = count;
    trim();
}

bool RecordStore::isRejected(const QJsonObject &entry)
{
    // Only an explicit false counts; a missing or non-boolean value does not.
    return entry.value("accepted") == QJsonValue(false);
}

void RecordStore::trim()
{
    // A limit of zero or below turns off both trimming and compaction.
    if (_maxRejected <= 0)
        return;
    // Removes rejected records from the front, oldest first, until at most the limit remain, and
    // accepted ones are never dropped: with limit 2 and rejected ids 1, 4 and 6, only id 1 goes.
    for (qsizetype i = 0; i < _entries.size() && _rejectedKept > _maxRejected;) {
        if (isRejected(_entries.at(i).toObject())) {
            _entries.removeAt(i);
            --_rejectedKept;
        } else {
            ++i;
        }
    }
    // Compaction waits until the file holds more than twice the limit, for example 21 rejected
    // lines with a limit of 10, so the file is not rewritten on every append.
    if (_rejectedInFile > 2 * _maxRejected)
        rewrite();
}

void RecordStore::rewrite()
{
    // QSaveFile writes to a temporary file and replaces the old one only on commit, so a failed
    // rewrite leaves the previous file in place.
    QSaveFile file(_path);
    bool ok = file.open(QIODevice::WriteOnly);
    for (qsizetype i = 0; ok && i < _entries.size(); ++i)
        ok = file.write(QJsonDocument(_entries.at(i).toObject()).toJson(QJsonDocument::Compact) + '\n') >= 0;
    if (!ok || !file.commit()) {
        qWarning().noquote() << QStringLiteral("cannot compact %1: %2").arg(_path, file.errorString());
        return;
    }
    // After a rewrite the file holds exactly the records kept in memory, so its count matches
    // again.
    _rejectedInFile = _rejectedKept;
}
