#pragma once

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

// Everything of one kind the service received, kept in memory and appended to
// a JSON-lines file in the state directory, so a restarted service still lists
// what came before.
class RecordStore
{
public:
    explicit RecordStore(const QString &filePath);

    // Loads earlier entries; damaged lines are skipped with a warning.
    void load();
    // Gives the entry the next "id" and stores it. Returns the id.
    int append(QJsonObject entry);
    QJsonArray entries() const { return _entries; }
    int nextId() const { return _nextId; }

private:
    QString _path;
    QJsonArray _entries;
    int _nextId = 1;
};
