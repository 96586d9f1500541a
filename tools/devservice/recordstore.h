#pragma once

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

// Everything of one kind the service received, kept in memory and appended to
// a JSON-lines file in the state directory, so a restarted service still lists
// what came before. Entries marked "accepted": false can be held to the newest
// few; the file is compacted once it holds twice as many of them.
class RecordStore
{
public:
    explicit RecordStore(const QString &filePath);

    // Keeps only the newest `count` rejected entries (0: keep all).
    void setMaxRejected(int count);

    // Loads earlier entries; damaged lines are skipped with a warning.
    void load();
    // Gives the entry the next "id" and stores it. Returns the id.
    int append(QJsonObject entry);
    QJsonArray entries() const { return _entries; }
    int nextId() const { return _nextId; }

private:
    static bool isRejected(const QJsonObject &entry);
    // Drops the oldest rejected entries beyond the limit from memory, and
    // rewrites the file when it holds too many of them.
    void trim();
    void rewrite();

    QString _path;
    QJsonArray _entries;
    int _nextId = 1;
    int _maxRejected = 0;
    int _rejectedKept = 0;   // rejected entries in _entries
    int _rejectedInFile = 0; // rejected lines in the file
};
